/*
 * Edits files on running FTP and SSH servers, from the listing through the local save to the
 * upload, and compares the result with the file in the server's own folder. The servers are shared
 * by the tests of the suite, while the pool, queue, cache and editor are new for each test. A test
 * drives the editor by calling its poll, and runs the event loop while it waits for an upload to
 * end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "Support/HeldTransferClock.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ServerFolder.h"

using namespace Kestrova;
using namespace KestrovaTest;
using State = EditSession::State;

namespace {

// Runs the event loop in turns of 5 ms, because the transfers need it to get on; a plain sleep
// would hold them up. The condition is checked before the first turn, and after 30 seconds the
// wait gives up and returns false.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > 30000)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void setModified(const QString& path, std::int64_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// The marker keeps a file that can't be opened from passing for an empty one.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// One server of each kind for the whole suite; each test edits files of its own names.
class EditOnServer : public testing::TestWithParam<ServerFolderKind> {
protected:
    // Ends the servers at the close of the suite instead of leaving them to the destruction of
    // statics at exit.
    static void TearDownTestSuite() { servers().clear(); }

    void SetUp() override
    {
        // The first test of a kind starts its server and later ones find it in the slot. The
        // problem is checked each time, so a server that failed to start fails each of its tests,
        // not just the first.
        auto& slot = servers()[GetParam()];
        if (!slot)
            slot = std::make_unique<ServerFolder>(GetParam());
        server = slot.get();
        ASSERT_TRUE(server->problem().isEmpty()) << server->problem().toStdString();
        pool = server->makePool();
        // The provider holds its own share of the pool and ignores the config it is given, so
        // uploads use the same pool as the listings. TearDown clears the provider to let that
        // share go.
        auto lent = pool;
        queue.setPoolProvider([lent](ServerConfig) -> QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> {
            co_return lent;
        });
        server->makeFolder(QStringLiteral("edit"));
    }

    // The order matters: sessions end and jobs are cancelled before the pool they use is closed.
    // This also runs when SetUp stopped at a server problem, and then the pool is still null.
    void TearDown() override
    {
        // This relies on end() taking the session out of the list; otherwise the loop would not
        // finish.
        while (!editor.sessions().empty())
            editor.end(*editor.sessions().front());
        queue.cancelAll();
        queue.setPoolProvider({});
        if (pool)
            runTask(pool->closeAll());
        pool.reset();
        // The condition holds on its fifth check, so the event loop gets four turns, about 20 ms,
        // to finish cancelled work before the members are destroyed.
        int turns = 0;
        waitUntil([&] { return ++turns > 4; });
    }

    // The listing's item, as the browser window hands it over.
    RemoteItem listed(const QString& name)
    {
        auto items = runTask(pool->withConnection([folder = server->remote(QStringLiteral("edit"))](
                                                      std::shared_ptr<RemoteFileSystem> connection) {
            return connection->list(folder);
        }));
        EXPECT_TRUE(items.has_value()) << (items ? "" : items.error().errorDescription().toStdString());
        if (items) {
            for (const auto& item : *items) {
                if (item.name == name)
                    return item;
            }
        }
        // A missing name is recorded as a failure, yet the test goes on with an empty item, since
        // ASSERT can't be used in a function that returns a value.
        ADD_FAILURE() << name.toStdString() << " is not listed";
        return {};
    }

    // The file is closed on return, so the contents are written out before the next poll looks at
    // them.
    void save(const EditSession& session, const QByteArray& contents)
    {
        QFile file(session.localURL());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    // Runs the passes until the session's upload has ended and been recorded.
    void uploadSave(EditSession& session)
    {
        // The first poll finds the save and starts the upload.
        runTask(editor.poll());
        ASSERT_EQ(session.state(), State::uploading());
        ASSERT_TRUE(waitUntil([&] { return session.pendingJob()->state().isFinished(); }));
        EXPECT_EQ(session.pendingJob()->state(), TransferJob::State::completed())
            << session.pendingJob()->state().failureText().toStdString();
        // The job has ended, but the session takes note of it only in this second poll. Without it
        // the session would not be back to watching for the next save.
        runTask(editor.poll());
    }

    static std::map<ServerFolderKind, std::unique_ptr<ServerFolder>>& servers()
    {
        static std::map<ServerFolderKind, std::unique_ptr<ServerFolder>> running;
        return running;
    }

    ServerFolder* server = nullptr;
    std::shared_ptr<ConnectionPool> pool;
    TransferQueue queue{AppSettings{}};
    QTemporaryDir cache;
    // The editor is built from the queue and the cache path, so it must be declared after both; it
    // is then also destroyed before them.
    ExternalEditor editor{queue, cache.path(), std::make_shared<KestrovaTest::HeldTransferClock>(),
        [] { return std::chrono::system_clock::now(); }};
};

} // namespace

TEST_P(EditOnServer, TwoSavesLeaveTheServersCopyByteEqualToTheLocalOne)
{
    const QString relative = QStringLiteral("edit/two-saves.txt");
    server->writeFile(relative, "the server's version, fairly long\n");
    // The old date is set before the listing is read, so it becomes the baseline. The upload gives
    // the file another date, and the second save passes only if the baseline has moved along with
    // it.
    setModified(server->local(relative), 1'700'000'000);
    auto begun = runTask(editor.begin(listed(QStringLiteral("two-saves.txt")), server->config(), pool));
    ASSERT_TRUE(begun.has_value()) << begun.error();
    auto& session = **begun;
    EXPECT_EQ(contentsOf(session.localURL()), "the server's version, fairly long\n");

    save(session, "first save, longer than what the server had\n");
    uploadSave(session);
    EXPECT_EQ(session.state(), State::watching());
    EXPECT_EQ(contentsOf(server->local(relative)), contentsOf(session.localURL()));

    // Shorter than the server's copy: the upload replaces it whole.
    save(session, "second\n");
    uploadSave(session);
    EXPECT_EQ(session.state(), State::watching());
    EXPECT_EQ(session.uploads(), 2);
    EXPECT_EQ(contentsOf(server->local(relative)), "second\n");
}

TEST_P(EditOnServer, AChangeOnTheServerMeanwhileIsAConflictAndOverwriteThenWins)
{
    const QString relative = QStringLiteral("edit/conflict.txt");
    server->writeFile(relative, "original\n");
    setModified(server->local(relative), 1'700'000'000);
    auto begun = runTask(editor.begin(listed(QStringLiteral("conflict.txt")), server->config(), pool));
    ASSERT_TRUE(begun.has_value()) << begun.error();
    auto& session = **begun;

    server->writeFile(relative, "changed by someone else\n");
    // The date comes after the write, which would otherwise reset it. It lies 600 seconds past the
    // baseline, and the size differs as well, 24 bytes against 9.
    setModified(server->local(relative), 1'700'000'600);
    save(session, "mine\n");
    runTask(editor.poll());
    EXPECT_EQ(session.state(), State::conflict(QDateTime::fromSecsSinceEpoch(1'700'000'600, Qt::UTC)));
    EXPECT_EQ(contentsOf(server->local(relative)), "changed by someone else\n");

    // The true chooses to overwrite. The upload starts at once, without a poll, so uploadSave with
    // its opening poll doesn't fit here.
    editor.resolveConflict(session, true);
    EXPECT_EQ(session.state(), State::uploading());
    ASSERT_TRUE(waitUntil([&] { return session.pendingJob()->state().isFinished(); }));
    runTask(editor.poll());
    EXPECT_EQ(session.state(), State::watching());
    EXPECT_EQ(contentsOf(server->local(relative)), "mine\n");

    // The baseline is the overwritten copy now: the next save goes without a conflict.
    save(session, "mine, once more\n");
    uploadSave(session);
    EXPECT_EQ(session.state(), State::watching());
    EXPECT_EQ(contentsOf(server->local(relative)), "mine, once more\n");
}

TEST_P(EditOnServer, ALinkToAFileIsRefusedRatherThanGivingFalseConflicts)
{
    server->writeFile(QStringLiteral("edit/target.txt"), "behind the link\n");
    server->makeLink(QStringLiteral("edit/link.txt"), QStringLiteral("target.txt"));
    const RemoteItem link = listed(QStringLiteral("link.txt"));
    if (link.kind != RemoteItem::Kind::symlink)
        GTEST_SKIP() << "this server lists the link as the file it leads to, which edits like any file";
    const auto begun = runTask(editor.begin(link, server->config(), pool));
    ASSERT_FALSE(begun.has_value());
    EXPECT_EQ(begun.error().errorDescription(), "“link.txt” is a link. Open the file it leads to for editing instead.");
    // The refusal has to come before a session folder is made, so the cache stays empty.
    EXPECT_TRUE(QDir(cache.path()).isEmpty());
}

// FTPS adds nothing the editor sees (TLS lies below the client's operations), and against
// ProFTPD here each of its data connections takes about five seconds to close.
INSTANTIATE_TEST_SUITE_P(Servers, EditOnServer, testing::Values(ServerFolderKind::proftpdFtp, ServerFolderKind::openSsh),
    [](const testing::TestParamInfo<ServerFolderKind>& info) { return serverFolderKindName(info.param); });
