#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransfersWindow.h"
#include "Support/QtPrinters.h"
#include "QueueTestFixture.h"

using namespace Kestrova;
using Kind = TransferJob::State::Kind;
using KestrovaTest::QueueFixture;

namespace {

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
    TransfersWindow window(fixture.queue, nullptr);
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
    TransfersWindow window(fixture.queue, nullptr);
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
    TransfersWindow window(fixture.queue, nullptr);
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

TEST(TransfersWindow, EditSessionRowsComeFirstAndAnswerTheirButtons)
{
    QueueFixture fixture;
    QTemporaryDir cache;
    ExternalEditor editor(fixture.queue, cache.path());
    TransfersWindow window(fixture.queue, &editor);
    window.resize(680, 500);
    window.show();

    fixture.server->addFile("/site/index.html", "<html>");
    RemoteItem item;
    item.name = "index.html";
    item.path = "/site/index.html";
    item.size = 6;
    auto begun = KestrovaTest::runTask(editor.begin(item, fixture.config, fixture.pool));
    ASSERT_TRUE(begun.has_value()) << begun.error().errorDescription().toStdString();
    EXPECT_FALSE(window.showsEmptyState());
    ASSERT_EQ(window.model()->rowCount(), 2);
    EXPECT_EQ(window.model()->data(window.model()->index(0), Qt::DisplayRole).toString(), "Editing");
    EXPECT_FALSE(window.stopAllAction()->isEnabled()) << "sessions are not transfers";
    EXPECT_TRUE(window.controlRect(1, TransferRowDelegate::Control::uploadMineAnyway).isNull());

    fixture.server->addFile("/site/other.txt", "x");
    fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config, "/site/other.txt",
        fixture.local.filePath("other.txt"), 1, std::nullopt, std::nullopt);
    ASSERT_EQ(window.model()->rowCount(), 4);
    EXPECT_EQ(window.model()->data(window.model()->index(2), Qt::DisplayRole).toString(), "Transfers");
    EXPECT_NE(window.model()->job(3), nullptr);

    click(window, 1, TransferRowDelegate::Control::stopEditing);
    EXPECT_TRUE(editor.sessions().empty());
    ASSERT_EQ(window.model()->rowCount(), 1) << "the job rows stand alone again";
    EXPECT_NE(window.model()->job(0), nullptr);
}

namespace {

bool showsWholeRow(const TransfersWindow& window, const TransferJob& job)
{
    const auto row = window.model()->rowOf(job);
    return row && window.table()->viewport()->rect().contains(window.table()->visualRect(window.model()->index(*row)));
}

} // namespace

// Neither a question nor a new transfer hides below a long list of finished rows.
TEST(TransfersWindow, BringsAQuestionAndANewTransferIntoView)
{
    QueueFixture fixture;
    TransfersWindow window(fixture.queue, nullptr);
    window.resize(680, 300);
    window.show();
    std::vector<std::shared_ptr<TransferJob>> finished;
    for (int index = 0; index < 30; ++index) {
        const QString name = QStringLiteral("done%1.txt").arg(index);
        fixture.server->addFile("/site/" + name, "x");
        finished.push_back(fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config, "/site/" + name,
            fixture.local.filePath(name), 1, std::nullopt, ConflictPolicy::replace));
    }
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.queue.hasUnfinishedJobs(); }));
    // Opened again: the list starts from what came since.
    window.hide();
    window.show();
    QTest::qWait(20);
    window.table()->scrollToTop();
    ASSERT_FALSE(showsWholeRow(window, *finished.back()));

    const auto asking = fixture.conflictingDownload(QStringLiteral("asking.txt"));
    ASSERT_TRUE(fixture.waitFor([&] { return asking->state().kind() == Kind::waitingForDecision; }));
    EXPECT_TRUE(fixture.waitFor([&] { return showsWholeRow(window, *asking); })) << "the question, with its prompt";

    // Queued while the window was closed: in view when it opens.
    fixture.queue.resolve(*asking, ConflictPolicy::skip, false);
    window.hide();
    window.table()->scrollToTop();
    std::vector<std::shared_ptr<TransferJob>> fresh;
    for (const QString& name : {QStringLiteral("new1.txt"), QStringLiteral("new2.txt")}) {
        fixture.server->addFile("/site/" + name, "y");
        fresh.push_back(fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config, "/site/" + name,
            fixture.local.filePath(name), 1, std::nullopt, std::nullopt));
    }
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.queue.hasUnfinishedJobs(); }));
    window.show();
    EXPECT_TRUE(fixture.waitFor([&] { return showsWholeRow(window, *fresh.front()) && showsWholeRow(window, *fresh.back()); }));
    EXPECT_FALSE(showsWholeRow(window, *finished.front())) << "scrolled, not merely shown";
}
