#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransfersWindow.h"
#include "Support/FakeRemoteFileSystem.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"

using namespace Kestrova;
using Kind = TransferJob::State::Kind;

namespace {

// A queue whose every connection reaches one in-memory server, downloading into a temporary
// folder.
struct QueueFixture {
    QTemporaryDir local;
    std::shared_ptr<KestrovaTest::FakeRemoteFileSystem> server = KestrovaTest::FakeRemoteFileSystem::create();
    ServerConfig config;
    std::shared_ptr<ConnectionPool> pool;
    std::unique_ptr<TransferQueue> queueOwner;
    TransferQueue& queue;

    explicit QueueFixture(int connectionsPerServer = 3)
        : queueOwner(std::make_unique<TransferQueue>(settings(connectionsPerServer))), queue(*queueOwner)
    {
        config.id = QUuid::createUuid();
        config.name = "Web";
        config.host = "h.example";
        config.username = "ann";
        // Plain lambdas that call coroutines: GCC 12 mishandles coroutine lambdas held in a
        // std::function.
        pool = ConnectionPool::create(config, {},
            [server = server](ServerConfig, Credentials, std::shared_ptr<Transcript>, std::stop_token) {
                return connection(server);
            },
            std::make_shared<Transcript>(100), connectionsPerServer);
        queue.setPoolProvider([pool = pool](ServerConfig) { return lend(pool); });
        server->addFolder("/site");
    }

    // The pool's idle connections are closed while the event loop still runs, so no close is
    // left half done when the test ends.
    // The queue's refresh loop ends on a later turn of the event loop after the queue is gone.
    ~QueueFixture()
    {
        KestrovaTest::runTask(pool->closeAll());
        queueOwner.reset();
        QTest::qWait(50);
    }

    static QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> connection(
        std::shared_ptr<KestrovaTest::FakeRemoteFileSystem> server)
    {
        co_return std::shared_ptr<RemoteFileSystem>(server);
    }

    static QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> lend(std::shared_ptr<ConnectionPool> pool)
    {
        co_return pool;
    }

    static AppSettings settings(int connectionsPerServer)
    {
        AppSettings value;
        value.connectionsPerServer = connectionsPerServer;
        value.automaticRetries = 0;
        return value;
    }

    // A server file whose local copy already exists: its download waits for an answer.
    std::shared_ptr<TransferJob> conflictingDownload(const QString& name)
    {
        server->addFile("/site/" + name, QByteArray(10, 'n'));
        QFile existing(local.filePath(name));
        existing.open(QIODevice::WriteOnly);
        existing.write("old");
        existing.close();
        return queue.enqueueFile(TransferJob::Direction::download, config, "/site/" + name, local.filePath(name), 10,
            std::nullopt, std::nullopt);
    }

    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
};

void click(TransfersWindow& window, int row, TransferRowDelegate::Control control)
{
    const QRect area = window.controlRect(row, control);
    ASSERT_FALSE(area.isEmpty()) << "the control is not shown";
    QTest::mouseClick(window.table()->viewport(), Qt::LeftButton, {}, area.center());
}

} // namespace

TEST(TransfersWindow, ConflictPromptAnswersOneJobOrAll)
{
    QueueFixture fixture;
    TransfersWindow window(fixture.queue);
    window.resize(680, 600);
    window.show();
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_FALSE(window.stopAllAction()->isEnabled());
    EXPECT_FALSE(window.clearFinishedAction()->isEnabled());

    const auto first = fixture.conflictingDownload("a.txt");
    const auto second = fixture.conflictingDownload("b.txt");
    const auto third = fixture.conflictingDownload("c.txt");
    ASSERT_TRUE(fixture.waitFor([&] {
        return first->state().kind() == Kind::waitingForDecision && second->state().kind() == Kind::waitingForDecision
            && third->state().kind() == Kind::waitingForDecision;
    }));
    EXPECT_FALSE(window.showsEmptyState());
    EXPECT_TRUE(window.stopAllAction()->isEnabled()) << "a job waiting for an answer is unfinished";
    EXPECT_GT(window.table()->rowHeight(0), TransferRowDelegate::standardHeight()) << "room for the prompt";
    EXPECT_TRUE(window.controlRect(0, TransferRowDelegate::Control::resume).isNull()) << "a download never resumes";

    // Without "Apply to all" only this job is answered.
    click(window, 0, TransferRowDelegate::Control::keepBoth);
    ASSERT_TRUE(fixture.waitFor([&] { return first->state().kind() == Kind::completed; }));
    EXPECT_EQ(second->state().kind(), Kind::waitingForDecision);
    EXPECT_EQ(third->state().kind(), Kind::waitingForDecision);
    EXPECT_TRUE(QFile::exists(fixture.local.filePath("a 2.txt")));
    ASSERT_TRUE(fixture.waitFor([&] { return window.table()->rowHeight(0) == TransferRowDelegate::standardHeight(); }));

    click(window, 1, TransferRowDelegate::Control::applyToAll);
    EXPECT_TRUE(window.model()->applyToAll(*second));
    click(window, 1, TransferRowDelegate::Control::skip);
    ASSERT_TRUE(fixture.waitFor(
        [&] { return second->state().kind() == Kind::skipped && third->state().kind() == Kind::skipped; }));
    EXPECT_TRUE(window.model()->applyToAll(*second)) << "the checkbox keeps its value";
    QFile untouched(fixture.local.filePath("c.txt"));
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), "old");
}

TEST(TransfersWindow, StopAllThenClearFinishedEmptiesTheList)
{
    QueueFixture fixture(1);
    TransfersWindow window(fixture.queue);
    window.show();
    std::vector<std::shared_ptr<TransferJob>> jobs;
    for (int index = 0; index < 4; ++index) {
        const QString name = QStringLiteral("f%1").arg(index);
        fixture.server->addFile("/site/" + name, QByteArray(4, 'x'));
        jobs.push_back(fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config, "/site/" + name,
            fixture.local.filePath(name), 4, std::nullopt, ConflictPolicy::replace));
    }
    fixture.conflictingDownload("waiting.txt");
    ASSERT_TRUE(fixture.waitFor([&] { return window.stopAllAction()->isEnabled(); }));
    ASSERT_TRUE(fixture.waitFor([&] { return jobs[0]->state().isFinished(); }));
    ASSERT_TRUE(fixture.waitFor([&] { return window.clearFinishedAction()->isEnabled(); }));

    window.stopAllAction()->trigger();
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.queue.hasUnfinishedJobs(); }));
    QFile untouched(fixture.local.filePath("waiting.txt"));
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), "old") << "a waiting job is answered with skip";
    ASSERT_TRUE(fixture.waitFor([&] { return !window.stopAllAction()->isEnabled(); }));
    EXPECT_TRUE(window.clearFinishedAction()->isEnabled());

    window.clearFinishedAction()->trigger();
    EXPECT_TRUE(fixture.queue.jobs().empty());
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_FALSE(window.clearFinishedAction()->isEnabled());
}

TEST(TransfersWindow, RowButtonsRetryCancelledJobsAndRevealDownloads)
{
    QueueFixture fixture;
    TransfersWindow window(fixture.queue);
    QStringList revealed;
    window.setRevealer([&](const QString& path) { revealed << path; });
    window.resize(680, 400);
    window.show();

    fixture.server->addFile("/site/done.txt", "done");
    const auto done = fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config, "/site/done.txt",
        fixture.local.filePath("done.txt"), 4, std::nullopt, std::nullopt);
    ASSERT_TRUE(fixture.waitFor([&] { return done->state().kind() == Kind::completed; }));
    click(window, 0, TransferRowDelegate::Control::rowButton);
    EXPECT_EQ(revealed, QStringList{fixture.local.filePath("done.txt")});

    const auto missing = fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config,
        "/site/missing.txt", fixture.local.filePath("missing.txt"), 4, std::nullopt, std::nullopt);
    ASSERT_TRUE(fixture.waitFor([&] { return missing->state().kind() == Kind::failed; }));
    fixture.server->addFile("/site/missing.txt", "here");
    click(window, 1, TransferRowDelegate::Control::rowButton);
    ASSERT_TRUE(fixture.waitFor([&] { return missing->state().kind() == Kind::completed; }));
}
