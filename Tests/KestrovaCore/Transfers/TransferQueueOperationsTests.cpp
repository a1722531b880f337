/*
 * Exercises the transfer queue through its public operations: enqueueing, cancelling, retrying,
 * clearing, changing settings and destroying it. Most tests set one connection per server, so that
 * one job runs while the others wait, and hold or fail a call on the fake server to keep that job
 * in a known state. Changes made directly by a call are checked right after it, while those that
 * need a running task are awaited by spinning the event loop. Tests that start jobs usually end
 * them as well, by cancelling or by releasing the hold.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>

#include "KestrovaCore/Transfers/TransferQueueSteps.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/TransferQueueHarness.h"

using namespace Kestrova;
using namespace KestrovaTest;
using Kind = TransferJob::State::Kind;
using State = TransferJob::State;

namespace {

// Gives each test one server, as the configuration that the queue is handed and as the fake behind
// it, which the test scripts with files, holds and failures.
class QueueOperations : public TransferQueueHarness {
protected:
    void SetUp() override
    {
        // The base set-up must come first, because the server is created from what it prepares.
        TransferQueueHarness::SetUp();
        server = newServer();
        fake = servers[server.id];
    }

    ServerConfig server;
    std::shared_ptr<FakeTransferServer> fake;
};

// Makes an item directly under the remote root. The name is not checked, so ".." gives the path
// "/.." and can be used to provoke a refusal. Date and link target stay at their defaults until
// the caller sets them.
RemoteItem item(const QString& name, RemoteItem::Kind kind, std::optional<std::uint64_t> size = std::nullopt)
{
    RemoteItem made;
    made.name = name;
    made.path = QLatin1Char('/') + name;
    made.kind = kind;
    made.size = size;
    return made;
}

} // namespace

TEST_F(QueueOperations, PoolComesFromTheProvider)
{
    EXPECT_EQ(*runTask(queue->pool(server)), poolFor(server));
    // An empty function stands for having no provider. Asking for a pool must then return an
    // error, not call the empty function, which would throw.
    queue->setPoolProvider({});
    const auto none = runTask(queue->pool(server));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), RemoteError::invalidConfiguration(QStringLiteral("No connection available.")));
    // The provider's own error has to arrive unchanged, not be replaced by the general one above.
    // The lambda captures nothing, so its coroutine can't be left with dangling captures.
    queue->setPoolProvider([](ServerConfig) -> QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> {
        co_return fail(RemoteError::authenticationFailed());
    });
    EXPECT_EQ(runTask(queue->pool(server)).error(), RemoteError::authenticationFailed());
}

TEST_F(QueueOperations, EnqueueDownloadsMakesOneJobPerItemInOrder)
{
    QDateTime date = QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC);
    auto file = item(QStringLiteral("a.txt"), RemoteItem::Kind::file, 5);
    file.modified = date;
    auto folder = item(QStringLiteral("dir"), RemoteItem::Kind::directory);
    auto link = item(QStringLiteral("link"), RemoteItem::Kind::symlink, 9);
    // Even a link known to lead to a directory becomes a file job, so it is never expanded as a
    // folder. The check on the third job depends on this flag being set.
    link.linkPointsToDirectory = true;
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    fake->holdCall(QStringLiteral("open"));
    ASSERT_TRUE(queue->enqueueDownloads({file, folder, link}, server, local.path()));
    ASSERT_EQ(queue->jobs().size(), 3u);
    const auto& first = queue->jobs()[0];
    EXPECT_EQ(first->localURL(), localPath(QStringLiteral("a.txt")));
    EXPECT_EQ(first->totalBytes(), 5u);
    EXPECT_EQ(first->remoteModified(), date);
    EXPECT_FALSE(first->isFolder());
    EXPECT_TRUE(queue->jobs()[1]->isFolder());
    // The folder item was made without a size, and the job keeps it unknown instead of showing 0.
    EXPECT_FALSE(queue->jobs()[1]->totalBytes());
    EXPECT_FALSE(queue->jobs()[2]->isFolder());
    queue->cancelAll();
}

TEST_F(QueueOperations, AnUnsafeNameStopsEnqueueingButEarlierJobsStart)
{
    // Items are taken in order: "a" is queued, ".." ends the call with an error, and "c" is never
    // reached. The list therefore holds one job, not zero or two.
    const auto result = queue->enqueueDownloads({item(QStringLiteral("a"), RemoteItem::Kind::file, 1),
                                                    item(QStringLiteral(".."), RemoteItem::Kind::file, 1),
                                                    item(QStringLiteral("c"), RemoteItem::Kind::file, 1)},
        server, local.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteError::invalidName(QStringLiteral("..")));
    ASSERT_EQ(queue->jobs().size(), 1u);
    // Checked without returning to the event loop: the call starts what it had queued even though
    // it reports a failure.
    EXPECT_EQ(queue->jobs()[0]->state(), State::running());
    queue->cancelAll();
}

TEST_F(QueueOperations, EnqueueUploadsJoinsTheRemoteFolderAndChecksTheItems)
{
    writeLocal(QStringLiteral("a.txt"), "12345");
    // The three forms cover the root, a trailing slash and no trailing slash. Each must give
    // exactly one slash before the name, so "/srv/" and "/srv" lead to the same path.
    const std::pair<const char*, const char*> folders[] = {{"/", "/a.txt"}, {"/srv/", "/srv/a.txt"}, {"/srv", "/srv/a.txt"}};
    for (const auto& [folder, expected] : folders) {
        ASSERT_TRUE(queue->enqueueUploads({localPath(QStringLiteral("a.txt"))}, QString::fromLatin1(folder), server));
        EXPECT_EQ(queue->jobs().back()->remotePath(), QString::fromLatin1(expected));
        // The size is read from disk while enqueueing: "12345" is 5 bytes.
        EXPECT_EQ(queue->jobs().back()->totalBytes(), 5u);
        EXPECT_FALSE(queue->jobs().back()->remoteModified());
    }
    queue->cancelAll();
    settle();

    const auto gone = queue->enqueueUploads({localPath(QStringLiteral("gone.txt"))}, QStringLiteral("/"), server);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), RemoteError::localFile(QStringLiteral("“gone.txt” no longer exists.")));
    // The name is checked first, even for an item that is gone.
    const auto bad = queue->enqueueUploads({localPath(QStringLiteral("bad\nname"))}, QStringLiteral("/"), server);
    ASSERT_FALSE(bad);
    // This path has a line break and doesn't exist either, so both errors would apply. Getting
    // invalidName instead of localFile shows which check ran first.
    EXPECT_EQ(bad.error().kind(), RemoteError::Kind::invalidName);

    // An empty list is a success that adds nothing, so callers needn't test for it themselves.
    const auto before = queue->jobs().size();
    EXPECT_TRUE(queue->enqueueUploads({}, QStringLiteral("/"), server));
    EXPECT_TRUE(queue->enqueueDownloads({}, server, local.path()));
    EXPECT_EQ(queue->jobs().size(), before);
}

// A named pipe, socket or device cannot be sent (reading a pipe waits for a writer): dropped
// on its own, or through a link, it is refused as it is queued and no job is made for it.
TEST_F(QueueOperations, AnItemThatIsNotAFileOrAFolderIsRefused)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(localPath(QStringLiteral("pipe"))).constData(), 0600), 0);
    // The link has another name than its target, so the expected text shows that the message names
    // the item the user chose, not what it leads to.
    ASSERT_TRUE(QFile::link(localPath(QStringLiteral("pipe")), localPath(QStringLiteral("to pipe"))));
    // A socket file, as a local server leaves one.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);
    // A fatal assertion returns from the test early, and the guard closes the descriptor on that
    // path too. Closing doesn't remove the socket file, which stays where it was bound.
    const auto closeSocket = qScopeGuard([socket] { ::close(socket); });
    // Zeroed because the path is copied below without its terminator. The strict length check
    // leaves at least one zero byte after it: with a 108-byte field, 107 bytes fit and 108 are
    // rejected.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(localPath(QStringLiteral("socket")));
    ASSERT_LT(static_cast<size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    // Binding is what creates the socket file on disk. Without it there would be no item to
    // refuse.
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::pair<QString, const char*> cases[] = {
        {localPath(QStringLiteral("pipe")), "“pipe” isn't a file or a folder."},
        {localPath(QStringLiteral("to pipe")), "“to pipe” isn't a file or a folder."},
        {localPath(QStringLiteral("socket")), "“socket” isn't a file or a folder."},
        {QStringLiteral("/dev/null"), "“null” isn't a file or a folder."},
    };
    for (const auto& [path, text] : cases) {
        // Counted anew for each case, so a job wrongly made for one item is reported against that
        // item alone.
        const auto before = queue->jobs().size();
        const auto refused = queue->enqueueUploads({path}, QStringLiteral("/"), server);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error(), RemoteError::localFile(QString::fromUtf8(text)));
        EXPECT_EQ(queue->jobs().size(), before) << text;
    }
}

TEST_F(QueueOperations, CancelRetryAndRemoveFinished)
{
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    fake->addFile(QStringLiteral("/a"), "a");
    auto hold = fake->holdCall(QStringLiteral("download"));
    auto running = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("a")), 1, std::nullopt, ConflictPolicy::replace);
    // Both jobs read the same remote file but write to different local ones. With one connection
    // this one has to wait behind the first.
    auto queued = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("b")), 1, std::nullopt, std::nullopt);
    // The download must really be under way before the cancels. Otherwise the test would not show
    // how stopping a running job differs from stopping a queued one.
    ASSERT_TRUE(spinUntil([&] { return hold->reached(); }));
    EXPECT_EQ(queue->activeCount(), 1);

    // A queued job ends at once; a running one only when its task notices.
    queue->cancel(*queued);
    EXPECT_EQ(queued->state(), State::cancelled());
    queue->cancel(*running);
    EXPECT_EQ(running->state(), State::running());
    ASSERT_TRUE(finishes(*running));
    EXPECT_EQ(running->state(), State::cancelled());
    EXPECT_EQ(running->bytesPerSecond(), 0);
    EXPECT_FALSE(queue->hasUnfinishedJobs());

    // Retry queues a cancelled or failed job again, keeping its decision.
    running->setAttempts(3);
    running->setDetail(QStringLiteral("notice"));
    queue->retry(*running);
    EXPECT_EQ(running->attempts(), 0);
    EXPECT_EQ(running->detail(), QString());
    EXPECT_EQ(running->decision(), ConflictPolicy::replace);
    ASSERT_TRUE(finishes(*running));
    EXPECT_EQ(running->state(), State::completed());
    // Neither retry nor cancel may touch a completed job. Retrying it would transfer the file
    // again, and cancelling would hide that it had succeeded.
    queue->retry(*running);
    EXPECT_EQ(running->state(), State::completed());
    queue->cancel(*running);
    EXPECT_EQ(running->state(), State::completed());

    // The earlier hold caught just the first download, as the retry went through without a
    // release. A new one is needed to keep the next job running.
    hold = fake->holdCall(QStringLiteral("download"));
    auto active = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("c")), 1, std::nullopt, std::nullopt);
    auto waiting = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("d")), 1, std::nullopt, std::nullopt);
    int removed = 0;
    QObject::connect(queue.get(), &TransferQueue::jobsRemoved, [&] { ++removed; });
    queue->removeFinished();
    // Two jobs leave the list, the completed one and the cancelled one, but observers are told
    // once.
    EXPECT_EQ(removed, 1);
    ASSERT_EQ(queue->jobs().size(), 2u);
    EXPECT_EQ(queue->jobs()[0], active);
    EXPECT_EQ(queue->jobs()[1], waiting);
    // Rows close up after a removal: this job moves from 3 to 1. A removed job has no row, so the
    // lookup below returns an empty optional.
    EXPECT_EQ(queue->indexOf(*waiting), 1);
    EXPECT_FALSE(queue->indexOf(*queued));
    // The queue lets go of the removed jobs, later, from the event loop.
    const std::weak_ptr<TransferJob> removedJob = queued;
    // Drops the test's own reference, so that the weak pointer expires once the queue lets go. The
    // lookup above had to come first, as it still needs the job.
    queued.reset();
    ASSERT_TRUE(spinUntil([&] { return removedJob.expired(); }));
    hold->release();
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));
}

TEST_F(QueueOperations, StopAllSurvivesAnObserverThatClearsFinishedJobs)
{
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    fake->addFile(QStringLiteral("/a"), "a");
    auto hold = fake->holdCall(QStringLiteral("download"));
    // Weak pointers, so that the test doesn't keep the jobs alive. With shared ones, a job that
    // the queue used after dropping it would still exist and the mistake would go unnoticed.
    std::vector<std::weak_ptr<TransferJob>> jobs;
    for (int index = 0; index < 5; ++index)
        jobs.push_back(queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
            localPath(QStringLiteral("%1").arg(index)), 1, std::nullopt, std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return hold->reached(); }));
    // An observer that, whenever a job ends, also stops the last one and clears the list: the
    // jobs Stop All has still to visit may end and leave the list meanwhile.
    QObject::connect(queue.get(), &TransferQueue::jobChanged, [&](TransferJob* job) {
        if (!job->state().isFinished())
            return;
        if (!queue->jobs().empty())
            queue->cancel(*queue->jobs().back());
        queue->removeFinished();
    });

    queue->cancelAll();
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));
    EXPECT_TRUE(queue->jobs().empty());
    // Expiry is awaited, not checked at once, because removed jobs are released later from the
    // event loop.
    EXPECT_TRUE(spinUntil([&] {
        return std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job.expired(); });
    }));
}

TEST_F(QueueOperations, CountsAndSignalsFollowTheStates)
{
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    QList<int> active;
    int unfinished = 0;
    int settingsChanges = 0;
    QObject::connect(queue.get(), &TransferQueue::activeCountChanged, [&](int count) { active.append(count); });
    QObject::connect(queue.get(), &TransferQueue::hasUnfinishedJobsChanged, [&] { ++unfinished; });
    // Connected after the limit was changed above, so that change isn't counted and the number
    // starts from 0.
    QObject::connect(queue.get(), &TransferQueue::settingsChanged, [&] { ++settingsChanges; });
    fake->addFile(QStringLiteral("/a"), "a");
    // A timeout is an error the queue tries again, so the job goes to the retrying state instead
    // of failing, and stays there long enough to be observed.
    fake->failCall(QStringLiteral("download"), RemoteError::timedOut());
    auto retrying = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("a")), 1, std::nullopt, std::nullopt);
    auto queued = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("b")), 1, std::nullopt, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return retrying->state().kind() == Kind::retrying; }));
    // A job waiting to retry still counts as active, while the queued one doesn't, giving 1 and
    // not 0 or 2.
    EXPECT_EQ(queue->activeCount(), 1);
    EXPECT_TRUE(queue->hasUnfinishedJobs());
    // The signal marks a change between having and not having unfinished jobs. Two enqueues give
    // one change, and the end of the last job gives the second.
    EXPECT_EQ(unfinished, 1);
    // Setting equal settings is no change and must stay silent.
    queue->setSettings(queue->settings());
    EXPECT_EQ(settingsChanges, 0);
    queue->cancelAll();
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));
    EXPECT_EQ(queue->activeCount(), 0);
    EXPECT_EQ(unfinished, 2);
    // Only the last value is fixed, since the number of steps in between depends on how the jobs
    // run.
    EXPECT_EQ(active.last(), 0);
}

TEST_F(QueueOperations, ARaisedLimitTakesEffectAtTheNextPass)
{
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    fake->addFile(QStringLiteral("/a"), "a");
    // Keeps the first job on its connection throughout, so any later start comes from the raised
    // limit and not from a connection that became free.
    auto hold = fake->holdCall(QStringLiteral("download"));
    auto first = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("1")), 1, std::nullopt, std::nullopt);
    auto second = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("2")), 1, std::nullopt, std::nullopt);
    // The second readies its partial file at the old limit.
    settleDiskSteps();
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 2; return changed; }());
    settle();
    // Changing the limit starts nothing by itself, even after the event loop has run. The second
    // job waits until something else makes the queue go through its list.
    EXPECT_EQ(second->state(), State::queued());
    // Enqueueing triggers that pass. With a limit of 2 and one job running, a single place is
    // free; it goes to the second job, which is earlier in the list, and the third waits.
    auto third = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("3")), 1, std::nullopt, std::nullopt);
    EXPECT_EQ(second->state(), State::running());
    EXPECT_EQ(third->state(), State::queued());
    hold->release();
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));
}

TEST_F(QueueOperations, AQueueDestroyedWhileJobsRunLeavesThemToEndQuietly)
{
    fake->addFile(QStringLiteral("/a"), "a");
    // The local file already exists and the job's policy is to ask, so the job stops at the
    // question and leaves the file alone until someone answers.
    writeLocal(QStringLiteral("w"), "old");
    auto hold = fake->holdCall(QStringLiteral("download"));
    auto running = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("a")), 1, std::nullopt, std::nullopt);
    auto waiting = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/a"),
        localPath(QStringLiteral("w")), 1, std::nullopt, ConflictPolicy::ask);
    // Both jobs must be suspended in different places, one in a server call and one at a question,
    // before the queue goes away. Otherwise one of the two paths wouldn't be tested.
    ASSERT_TRUE(spinUntil([&] { return hold->reached() && waiting->state().kind() == Kind::waitingForDecision; }));
    queue.reset();
    settle();
    // The test's shared pointers keep the jobs readable after the queue is gone. The state stays
    // as it was, since no end is recorded without a queue, and the unanswered question must not
    // end in replacing the file.
    EXPECT_EQ(running->state(), State::running());
    EXPECT_EQ(readLocal(QStringLiteral("w")), QByteArray("old"));
}
