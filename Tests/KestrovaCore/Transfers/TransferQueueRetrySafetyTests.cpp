// What a retry, a dropped pool or a second job must never do to the user's files.
#include <gtest/gtest.h>

#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Transfers/TransferQueueSteps.h"
#include "Support/QtPrinters.h"
#include "Support/TransferQueueHarness.h"

using namespace Kestrova;
using namespace KestrovaTest;
using namespace std::chrono_literals;
using Kind = TransferJob::State::Kind;
using State = TransferJob::State;

namespace {

class RetrySafety : public TransferQueueHarness {
protected:
    // Runs the job to its end, letting every back-off pass.
    bool finishesWithRetries(const TransferJob& job)
    {
        return spinUntil([&] {
            if (job.state().kind() == Kind::retrying)
                clock->advance(8s);
            return job.state().isFinished();
        });
    }
};

} // namespace

// An upload whose first attempt fails before a byte is sent must not continue the user's older
// copy on the retry: over FTP the "resume" appends the new file's tail onto it, the sizes then
// match and the corruption would end "completed".
TEST_F(RetrySafety, ARetryNeverContinuesAFileThisRunHasNotWritten)
{
    struct Case {
        const char* name;
        bool appends;
        const char* failingCall;
        std::optional<ConflictPolicy> decision;
    };
    const Case cases[] = {
        {"ftp, dead connection at the stat", true, "stat", ConflictPolicy::replace},
        {"ftp, refused before sending", true, "upload", ConflictPolicy::replace},
        {"sftp, refused before sending", false, "upload", ConflictPolicy::replace},
        {"ftp, no decision, policy replace", true, "upload", std::nullopt},
    };
    auto changed = settings;
    changed.conflictPolicy = ConflictPolicy::replace;
    queue->setSettings(changed);
    for (const auto& test : cases) {
        const auto server = newServer(test.appends);
        servers[server.id]->addFile(QStringLiteral("/a.txt"), "OLD-COPY");
        writeLocal(QStringLiteral("a.txt"), "a newer and longer file");
        servers[server.id]->failCall(QString::fromLatin1(test.failingCall), RemoteError::connectionFailed(QStringLiteral("Reset.")));
        auto job = queue->enqueueFile(TransferJob::Direction::upload, server, QStringLiteral("/a.txt"),
            localPath(QStringLiteral("a.txt")), std::nullopt, std::nullopt, test.decision);
        ASSERT_TRUE(finishesWithRetries(*job)) << test.name;
        EXPECT_EQ(job->state(), State::completed()) << test.name;
        EXPECT_EQ(servers[server.id]->content(QStringLiteral("/a.txt")), QByteArray("a newer and longer file"))
            << test.name;
        EXPECT_EQ(job->decision(), test.decision) << test.name;
    }
}

TEST_F(RetrySafety, ARetryContinuesWhatThisRunSent)
{
    for (const bool appends : {false, true}) {
        const auto server = newServer(appends);
        const auto content = bytesOf(1000);
        writeLocal(QStringLiteral("big"), content);
        servers[server.id]->failCall(QStringLiteral("upload"), RemoteError::disconnected(), 0, 300);
        auto job = queue->enqueueFile(TransferJob::Direction::upload, server, QStringLiteral("/big"),
            localPath(QStringLiteral("big")), std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(finishesWithRetries(*job));
        EXPECT_EQ(job->state(), State::completed());
        EXPECT_EQ(servers[server.id]->content(QStringLiteral("/big")), content) << appends;
        EXPECT_EQ(job->decision(), ConflictPolicy::resume);
        // Two upload calls: the cut one and the rest.
        EXPECT_EQ(servers[server.id]->callCount(QStringLiteral("upload")), 2);
    }
}

// A retry continues only bytes this job put on the server. A server that stores uploads under a
// temporary name (ProFTPD's HiddenStores) leaves the user's older copy untouched after a cut;
// a file another writer put there meanwhile is no more the job's own. Either way the retry sends
// the file again whole instead of appending the new file's tail onto someone else's head.
TEST_F(RetrySafety, ARetryNeverContinuesAFileTheCutUploadDidNotChange)
{
    struct Case {
        const char* name;
        bool appends;
        bool storesUnderTemporaryName;
        // Written over the destination while the job waits for its retry.
        std::optional<QByteArray> meanwhile;
    };
    const Case cases[] = {
        {"sftp, old copy kept by a temporary-name store", false, true, std::nullopt},
        {"ftp, old copy kept by a temporary-name store", true, true, std::nullopt},
        {"ftp, a longer file than was sent put there meanwhile", true, false, bytesOf(900, 'x')},
        {"sftp, a longer file than was sent put there meanwhile", false, false, bytesOf(900, 'x')},
    };
    const auto oldDate = QDateTime(QDate(2024, 3, 1), QTime(9, 30), Qt::UTC);
    for (const auto& test : cases) {
        const auto server = newServer(test.appends);
        auto& fake = *servers[server.id];
        fake.storesUnderTemporaryName = test.storesUnderTemporaryName;
        fake.addFile(QStringLiteral("/report"), bytesOf(400, 'o'), oldDate);
        const auto content = bytesOf(1000, 'n');
        writeLocal(QStringLiteral("report"), content);
        fake.failCall(QStringLiteral("upload"), RemoteError::disconnected(), 0, 600);
        auto job = queue->enqueueFile(TransferJob::Direction::upload, server, QStringLiteral("/report"),
            localPath(QStringLiteral("report")), std::nullopt, std::nullopt, ConflictPolicy::replace);
        ASSERT_TRUE(spinUntil([&] { return job->state().kind() == Kind::retrying; })) << test.name;
        if (test.meanwhile)
            fake.addFile(QStringLiteral("/report"), *test.meanwhile, oldDate);
        ASSERT_TRUE(finishesWithRetries(*job)) << test.name;
        EXPECT_EQ(job->state(), State::completed()) << test.name;
        EXPECT_EQ(fake.content(QStringLiteral("/report")), content) << test.name;
        EXPECT_EQ(fake.callCount(QStringLiteral("upload")), 2) << test.name;
    }
}

TEST_F(RetrySafety, AReplacingDownloadRetriedBeforeItsFirstByteStartsItsPartialFileOver)
{
    const auto server = newServer();
    servers[server.id]->addFile(QStringLiteral("/f"), bytesOf(100, 'n'));
    writeLocal(QStringLiteral("f"), "old");
    // A partial file of an older version of the file, left by an earlier run.
    writeLocal(QStringLiteral("f") + LocalPathSafety::partialSuffix(), bytesOf(60, 'o'));
    servers[server.id]->failCall(QStringLiteral("download"), RemoteError::timedOut());
    auto job = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/f"),
        localPath(QStringLiteral("f")), 100, std::nullopt, ConflictPolicy::replace);
    ASSERT_TRUE(finishesWithRetries(*job));
    EXPECT_EQ(job->state(), State::completed());
    EXPECT_EQ(readLocal(QStringLiteral("f")), bytesOf(100, 'n'));
}

TEST_F(RetrySafety, AFolderJobsDecisionIsNotRewrittenByARetry)
{
    const auto server = newServer();
    servers[server.id]->addFile(QStringLiteral("/dir/a"), "new a");
    writeLocal(QStringLiteral("dir/a"), "old");
    servers[server.id]->failCall(QStringLiteral("list"), RemoteError::timedOut());
    RemoteItem folder{QStringLiteral("dir"), QStringLiteral("/dir"), RemoteItem::Kind::directory};
    ASSERT_TRUE(queue->enqueueDownloads({folder}, server, local.path()));
    auto folderJob = queue->jobs().front();
    ASSERT_TRUE(finishesWithRetries(*folderJob));
    EXPECT_EQ(folderJob->state(), State::completed());
    EXPECT_EQ(folderJob->attempts(), 1);
    EXPECT_FALSE(folderJob->decision());
    ASSERT_EQ(queue->jobs().size(), 2u);
    auto child = queue->jobs().back();
    EXPECT_FALSE(child->decision());
    // The child follows the policy (ask) instead of a retry's resume.
    ASSERT_TRUE(spinUntil([&] { return child->state().kind() == Kind::waitingForDecision; }));
    queue->cancel(*child);
    ASSERT_TRUE(finishes(*child));
}

// The root model drops a server's pool after a save or a new key: a job waiting for one of its
// connections is not cancelled by the user and goes on with the new pool.
TEST_F(RetrySafety, AJobWaitingOnADroppedPoolGoesOnWithTheNewOne)
{
    settings.connectionsPerServer = 1;
    const auto server = newServer();
    servers[server.id]->addFile(QStringLiteral("/f"), bytesOf(50));
    writeLocal(QStringLiteral("f") + LocalPathSafety::partialSuffix(), bytesOf(20));
    auto pool = poolFor(server);
    // Someone else (a browser's drag-out, say) holds the pool's one connection.
    auto hold = servers[server.id]->holdCall(QStringLiteral("stat"));
    auto outside = pool->withConnection(
        [](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<std::optional<RemoteItem>>> {
            co_return co_await connection->stat(QStringLiteral("/f"));
        });
    ASSERT_TRUE(spinUntil([&] { return hold->reached(); }));
    auto job = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/f"),
        localPath(QStringLiteral("f")), 50, std::nullopt, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return pool->waiterCount() == 1; }));

    dropPool(server);
    ASSERT_TRUE(spinUntil([&] { return job->state().kind() == Kind::retrying; }));
    EXPECT_EQ(job->detail(), QStringLiteral("The connection to the server was lost. Retrying (1 of 3)…"));
    // The partial file is kept for the new attempt.
    EXPECT_TRUE(localExists(QStringLiteral("f") + LocalPathSafety::partialSuffix()));
    clock->advance(1s);
    ASSERT_TRUE(finishes(*job));
    EXPECT_EQ(job->state(), State::completed());
    EXPECT_EQ(readLocal(QStringLiteral("f")), bytesOf(50));
    EXPECT_NE(pools.at(server.id), pool);
    hold->release();
    settle();
}

// Two jobs never write one file at once: two "index.html" downloads into one folder would
// splice into one partial file, and cancelling one would delete the other's.
TEST_F(RetrySafety, AJobWritingTheSameDestinationAsARunningJobWaits)
{
    const auto server = newServer();
    servers[server.id]->addFile(QStringLiteral("/a/index.html"), bytesOf(30, 'a'));
    servers[server.id]->addFile(QStringLiteral("/b/index.html"), bytesOf(30, 'b'));
    auto hold = servers[server.id]->holdCall(QStringLiteral("download"));
    const std::vector<RemoteItem> first{{QStringLiteral("index.html"), QStringLiteral("/a/index.html"), RemoteItem::Kind::file, 30}};
    const std::vector<RemoteItem> second{{QStringLiteral("index.html"), QStringLiteral("/b/index.html"), RemoteItem::Kind::file, 30}};
    ASSERT_TRUE(queue->enqueueDownloads(first, server, local.path()));
    ASSERT_TRUE(queue->enqueueDownloads(second, server, local.path()));
    auto a = queue->jobs().at(0);
    auto b = queue->jobs().at(1);
    ASSERT_TRUE(spinUntil([&] { return hold->reached(); }));
    EXPECT_EQ(a->state(), State::running());
    EXPECT_EQ(b->state(), State::queued());

    queue->cancel(*b);
    settle();
    EXPECT_EQ(b->state(), State::cancelled());
    EXPECT_TRUE(localExists(QStringLiteral("index.html") + LocalPathSafety::partialSuffix()));
    hold->release();
    ASSERT_TRUE(finishes(*a));
    EXPECT_EQ(readLocal(QStringLiteral("index.html")), bytesOf(30, 'a'));

    // Uploads to one remote path take turns as well.
    writeLocal(QStringLiteral("one/x"), "first");
    writeLocal(QStringLiteral("two/x"), "second");
    auto sending = servers[server.id]->holdCall(QStringLiteral("upload"));
    auto up1 = queue->enqueueFile(TransferJob::Direction::upload, server, QStringLiteral("/x"), localPath(QStringLiteral("one/x")),
        5, std::nullopt, ConflictPolicy::replace);
    auto up2 = queue->enqueueFile(TransferJob::Direction::upload, server, QStringLiteral("/x"), localPath(QStringLiteral("two/x")),
        6, std::nullopt, ConflictPolicy::replace);
    ASSERT_TRUE(spinUntil([&] { return sending->reached(); }));
    EXPECT_EQ(up2->state(), State::queued());
    sending->release();
    ASSERT_TRUE(finishes(*up2));
    EXPECT_EQ(servers[server.id]->content(QStringLiteral("/x")), QByteArray("second"));
}

TEST_F(RetrySafety, KeepBothNamesOfTwoRunningJobsNeverCoincide)
{
    const auto server = newServer();
    servers[server.id]->addFile(QStringLiteral("/x/a.txt"), "from x");
    servers[server.id]->addFile(QStringLiteral("/y/a.txt"), "from y");
    writeLocal(QStringLiteral("a.txt"), "mine");
    auto hold = servers[server.id]->holdCall(QStringLiteral("download"));
    auto x = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/x/a.txt"),
        localPath(QStringLiteral("a.txt")), 6, std::nullopt, ConflictPolicy::keepBoth);
    ASSERT_TRUE(spinUntil([&] { return hold->reached(); }));
    EXPECT_EQ(x->localURL(), localPath(QStringLiteral("a 2.txt")));
    auto y = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/y/a.txt"),
        localPath(QStringLiteral("a.txt")), 6, std::nullopt, ConflictPolicy::keepBoth);
    ASSERT_TRUE(finishes(*y));
    EXPECT_EQ(y->localURL(), localPath(QStringLiteral("a 3.txt")));
    hold->release();
    ASSERT_TRUE(finishes(*x));
    EXPECT_EQ(readLocal(QStringLiteral("a.txt")), QByteArray("mine"));
    EXPECT_EQ(readLocal(QStringLiteral("a 2.txt")), QByteArray("from x"));
    EXPECT_EQ(readLocal(QStringLiteral("a 3.txt")), QByteArray("from y"));
}
