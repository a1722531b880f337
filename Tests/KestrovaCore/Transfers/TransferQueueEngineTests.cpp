/*
 * Drives the transfer queue against scripted servers and a clock the tests advance by hand,
 * checking when jobs start, wait, retry, fail and report back. The usual path is to script holds
 * or failures on a server first, then enqueue jobs, wait until a state is reached, and compare
 * states, call logs and local files. Scripting has to come before enqueueing, because a job may
 * start as soon as it is added. Checks that something has not happened first let pending work run
 * with settle(), since an immediate check could pass merely because nothing had run yet.
 */
#include <gtest/gtest.h>

#include <algorithm>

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

class TransferQueueEngine : public TransferQueueHarness {
protected:
    // Enqueues one download with the size taken from the scripted server's own content. When the
    // server has no such file the size is passed as unknown instead of failing here. The server
    // must have come from newServer(), because at() throws for an id that is not in the map.
    std::shared_ptr<TransferJob> download(const ServerConfig& server, const QString& remote, const QString& local,
        std::optional<ConflictPolicy> decision = std::nullopt)
    {
        auto content = servers.at(server.id)->content(remote);
        return queue->enqueueFile(TransferJob::Direction::download, server, remote, localPath(local),
            content ? std::optional<std::uint64_t>(content->size()) : std::nullopt, std::nullopt, decision);
    }
};

} // namespace

TEST_F(TransferQueueEngine, StartsFileJobsPerServerUpToTheLimitInListOrder)
{
    // The lambda changes a copy of the fixture's settings, so every other setting keeps its value
    // and the fixture's own object stays untouched.
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 2; return changed; }());
    const auto a = newServer();
    const auto b = newServer();
    for (const auto* name : {"/1", "/2", "/3"})
        servers[a.id]->addFile(QString::fromLatin1(name), bytesOf(10));
    servers[b.id]->addFile(QStringLiteral("/1"), bytesOf(10));
    // Each hold catches one download call, so two are needed to keep both of this server's slots
    // occupied. Server b has none and can finish freely.
    auto holdA1 = servers[a.id]->holdCall(QStringLiteral("download"));
    auto holdA2 = servers[a.id]->holdCall(QStringLiteral("download"));

    // The states below are read without waiting, so the queue has to start jobs within the enqueue
    // call itself.
    auto a1 = download(a, QStringLiteral("/1"), QStringLiteral("a1"));
    auto a2 = download(a, QStringLiteral("/2"), QStringLiteral("a2"));
    auto a3 = download(a, QStringLiteral("/3"), QStringLiteral("a3"));
    auto b1 = download(b, QStringLiteral("/1"), QStringLiteral("b1"));

    // One pass started A1, A2 and B1 before any of their tasks ran.
    EXPECT_EQ(a1->state(), State::running());
    EXPECT_EQ(a2->state(), State::running());
    EXPECT_EQ(a3->state(), State::queued());
    EXPECT_EQ(b1->state(), State::running());
    EXPECT_EQ(TransferQueueSteps::runningCount(*queue, a.id), 2);
    // Two running on a plus one on b. The queued a3 is not counted as active, though it does count
    // as unfinished.
    EXPECT_EQ(queue->activeCount(), 3);
    EXPECT_TRUE(queue->hasUnfinishedJobs());

    // A slot freed on b must not let a3 start, because the limit applies to each server
    // separately.
    ASSERT_TRUE(finishes(*b1));
    settle();
    EXPECT_EQ(a3->state(), State::queued());
    // Whichever of A1 and A2 reached the server first ends, and A3 takes its slot. (Their
    // disk steps run on a worker, so which of the two asks the server first is not fixed.)
    holdA1->release();
    ASSERT_TRUE(spinUntil([&] { return a1->state().isFinished() || a2->state().isFinished(); }));
    // The second hold is still in place here, so a3 can only have used the slot given up by the
    // first job to end.
    ASSERT_TRUE(finishes(*a3));
    holdA2->release();
    ASSERT_TRUE(finishes(*a1));
    ASSERT_TRUE(finishes(*a2));
    EXPECT_EQ(servers[a.id]->mostTransfersAtOnce, 1);
    EXPECT_EQ(readLocal(QStringLiteral("a3")), bytesOf(10));
    EXPECT_EQ(a3->state(), State::completed());
    EXPECT_EQ(a3->bytesDone(), 10u);
    EXPECT_EQ(queue->activeCount(), 0);
    EXPECT_FALSE(queue->hasUnfinishedJobs());
}

TEST_F(TransferQueueEngine, QueuedJobsStartInListOrderWhereverTheyLeftAndCameBack)
{
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    const auto server = newServer();
    servers[server.id]->addFile(QStringLiteral("/blocker"), bytesOf(1));
    for (int index = 0; index < 12; ++index)
        servers[server.id]->addFile(QStringLiteral("/%1").arg(index), bytesOf(1));
    // The held blocker takes the only slot, so all twelve jobs stay queued while they are
    // cancelled and retried.
    auto hold = servers[server.id]->holdCall(QStringLiteral("download"));
    auto blocker = download(server, QStringLiteral("/blocker"), QStringLiteral("blocker"));
    std::vector<std::shared_ptr<TransferJob>> jobs;
    for (int index = 0; index < 12; ++index)
        jobs.push_back(download(server, QStringLiteral("/%1").arg(index), QStringLiteral("%1").arg(index)));

    // Out of the queued ones at the front, the back and the middle, and back in again.
    for (const int index : {0, 11, 5, 1})
        queue->cancel(*jobs[static_cast<size_t>(index)]);
    for (const int index : {5, 0, 11})
        queue->retry(*jobs[static_cast<size_t>(index)]);
    EXPECT_EQ(jobs[1]->state(), State::cancelled());
    hold->release();
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));

    // With one slot, the server's call log is the start order. Job 5 belongs between 4 and 6
    // although it was retried first, and job 1 is absent because it was cancelled and never
    // retried.
    QStringList expected{QStringLiteral("download /blocker")};
    for (const int index : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
        expected.append(QStringLiteral("download /%1").arg(index));
    EXPECT_EQ(servers[server.id]->calls.filter(QStringLiteral("download ")), expected);
    EXPECT_EQ(blocker->state(), State::completed());
}

TEST_F(TransferQueueEngine, JobsInBackOffOrWaitingForAnAnswerKeepTheirSlot)
{
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    const auto a = newServer();
    servers[a.id]->addFile(QStringLiteral("/1"), bytesOf(10));
    servers[a.id]->addFile(QStringLiteral("/2"), bytesOf(10));
    // Only one failure is scripted, so the first job's second attempt succeeds once its pause is
    // over.
    servers[a.id]->failCall(QStringLiteral("download"), RemoteError::timedOut());

    auto first = download(a, QStringLiteral("/1"), QStringLiteral("1"));
    auto second = download(a, QStringLiteral("/2"), QStringLiteral("2"));
    ASSERT_TRUE(spinUntil([&] { return first->state().kind() == Kind::retrying; }));
    settle();
    EXPECT_EQ(second->state(), State::queued());

    // One second is the first back-off pause. Until the clock moves, the first job stays in
    // retrying and keeps the second one queued.
    clock->advance(1s);
    ASSERT_TRUE(finishes(*first));
    ASSERT_TRUE(finishes(*second));

    // Waiting for an answer holds the slot as well.
    writeLocal(QStringLiteral("1"), "old");
    auto asking = download(a, QStringLiteral("/1"), QStringLiteral("1"), ConflictPolicy::ask);
    auto behind = download(a, QStringLiteral("/2"), QStringLiteral("3"));
    ASSERT_TRUE(spinUntil([&] { return asking->state().kind() == Kind::waitingForDecision; }));
    settle();
    EXPECT_EQ(behind->state(), State::queued());
    // Skipping ends the job and frees its slot, which lets the job behind it run.
    queue->resolve(*asking, ConflictPolicy::skip, false);
    ASSERT_TRUE(finishes(*asking));
    EXPECT_EQ(asking->state(), State::skipped());
    ASSERT_TRUE(finishes(*behind));
}

TEST_F(TransferQueueEngine, FolderJobsStartBeyondTheLimit)
{
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    const auto a = newServer();
    servers[a.id]->addFile(QStringLiteral("/1"), bytesOf(10));
    servers[a.id]->addFile(QStringLiteral("/dir/x"), bytesOf(3));
    auto hold = servers[a.id]->holdCall(QStringLiteral("download"));
    auto file = download(a, QStringLiteral("/1"), QStringLiteral("1"));
    RemoteItem folder{QStringLiteral("dir"), QStringLiteral("/dir"), RemoteItem::Kind::directory};
    ASSERT_TRUE(queue->enqueueDownloads({folder}, a, local.path()));
    // The list keeps enqueue order, so index 0 is the held file and index 1 the folder.
    const auto folderJob = queue->jobs().at(1);
    EXPECT_EQ(folderJob->state(), State::scanning());
    // Still 1 while the folder is scanning: the count covers the file job and leaves the folder
    // job out, which is why folders can start beyond the limit.
    EXPECT_EQ(TransferQueueSteps::runningCount(*queue, a.id), 1);
    // The folder job completes while the held download still exists. Its file is therefore checked
    // only after the whole queue has finished.
    ASSERT_TRUE(finishes(*folderJob));
    EXPECT_EQ(folderJob->state(), State::completed());
    hold->release();
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));
    EXPECT_EQ(readLocal(QStringLiteral("dir/x")), bytesOf(3));
}

TEST_F(TransferQueueEngine, RetriesConnectionFailuresAfterGrowingPausesWithANotice)
{
    queue->setSettings([&] { auto changed = settings; changed.automaticRetries = 5; return changed; }());
    const auto a = newServer();
    servers[a.id]->addFile(QStringLiteral("/f"), bytesOf(10));
    // Six failures cover the first attempt and all five retries, so the job runs out of retries
    // and fails.
    for (int failure = 0; failure < 6; ++failure)
        servers[a.id]->failCall(QStringLiteral("download"), RemoteError::timedOut());
    auto job = download(a, QStringLiteral("/f"), QStringLiteral("f"));

    // The pause doubles from one second and stops growing at eight, so the fifth equals the
    // fourth.
    const std::vector<std::chrono::milliseconds> pauses{1s, 2s, 4s, 8s, 8s};
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // Waits for the exact attempt number, since waiting for any retrying state could be
        // satisfied by the previous round.
        ASSERT_TRUE(spinUntil([&] { return job->state() == State::retrying(attempt); })) << attempt;
        EXPECT_EQ(job->detail(),
            QStringLiteral("The server stopped responding. Retrying (%1 of 5)…").arg(attempt));
        EXPECT_EQ(job->attempts(), attempt);
        // Not a moment early.
        clock->advance(pauses[static_cast<size_t>(attempt - 1)] - 1ms);
        settle();
        EXPECT_EQ(job->state(), State::retrying(attempt));
        clock->advance(1ms);
    }
    ASSERT_TRUE(finishes(*job));
    EXPECT_EQ(job->state(), State::failed(QStringLiteral("The server stopped responding.")));
    EXPECT_EQ(clock->requestedSleeps(1s), pauses);
    // The last retry notice stays in the detail after the failure, while the failed state carries
    // the plain message without the retry count.
    EXPECT_EQ(job->detail(), QStringLiteral("The server stopped responding. Retrying (5 of 5)…"));
    // A failed download keeps its partial file for a later retry.
    EXPECT_TRUE(QFileInfo::exists(LocalPathSafety::partialPath(localPath(QStringLiteral("f")))));
}

TEST_F(TransferQueueEngine, OtherErrorsAndNoRetriesLeftFailAtOnce)
{
    struct Case {
        const char* name;
        int retries;
        RemoteError error;
    };
    // The first case has a retryable kind of error but no retries allowed. The second has retries
    // to spare but an error that retrying does not apply to.
    const Case cases[] = {
        {"no retries", 0, RemoteError::connectionFailed(QStringLiteral("Refused."))},
        {"not connection-level", 3, RemoteError::permissionDenied(QStringLiteral("/f"))},
    };
    for (const auto& test : cases) {
        queue->setSettings([&] { auto changed = settings; changed.automaticRetries = test.retries; return changed; }());
        // A new server for each case keeps files and scripted failures from carrying over, and the
        // case name as local file name keeps the targets apart.
        const auto a = newServer();
        servers[a.id]->addFile(QStringLiteral("/f"), bytesOf(10));
        servers[a.id]->failCall(QStringLiteral("download"), test.error);
        auto job = download(a, QStringLiteral("/f"), QString::fromLatin1(test.name));
        ASSERT_TRUE(finishes(*job)) << test.name;
        EXPECT_EQ(job->state(), State::failed(test.error.errorDescription())) << test.name;
        // The counter holds retries and not tries, so a job that fails on its first try reports 0.
        EXPECT_EQ(job->attempts(), 0) << test.name;
    }
}

TEST_F(TransferQueueEngine, CancelDuringBackOffEndsCancelledAndRemovesThePartialFile)
{
    const auto a = newServer();
    servers[a.id]->addFile(QStringLiteral("/f"), bytesOf(100));
    // The connection drops after 40 of the 100 bytes, which leaves a partial file for the cancel
    // to remove.
    servers[a.id]->failCall(QStringLiteral("download"), RemoteError::disconnected(), 0, 40);
    auto job = download(a, QStringLiteral("/f"), QStringLiteral("f"));
    // The clock is never advanced, so the job is still in its pause when it is cancelled. The
    // fixture's settings must allow at least one retry for this state to be reached.
    ASSERT_TRUE(spinUntil([&] { return job->state().kind() == Kind::retrying; }));
    const auto partial = LocalPathSafety::partialPath(localPath(QStringLiteral("f")));
    // Shows that the partial file was there, so its absence later is the effect of the cancel.
    EXPECT_EQ(QFileInfo(partial).size(), 40);
    queue->cancel(*job);
    ASSERT_TRUE(finishes(*job));
    EXPECT_EQ(job->state(), State::cancelled());
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_EQ(job->bytesPerSecond(), 0);
}

TEST_F(TransferQueueEngine, WithoutAProviderJobsFailWithNoConnectionAvailable)
{
    // An empty provider leaves the queue no way to get a connection. The remote file is never
    // created either, yet the error reported is the one about the connection.
    queue->setPoolProvider({});
    const auto a = newServer();
    auto job = queue->enqueueFile(TransferJob::Direction::download, a, QStringLiteral("/f"), localPath(QStringLiteral("f")),
        std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(finishes(*job));
    EXPECT_EQ(job->state(), State::failed(QStringLiteral("No connection available.")));
}

TEST_F(TransferQueueEngine, CompletedUploadsReportTheirFolder)
{
    const auto a = newServer();
    servers[a.id]->addFolder(QStringLiteral("/srv"));
    writeLocal(QStringLiteral("a.txt"), "hello");
    auto nested = queue->enqueueFile(TransferJob::Direction::upload, a, QStringLiteral("/srv/a.txt"),
        localPath(QStringLiteral("a.txt")), 5, std::nullopt, std::nullopt);
    auto top = queue->enqueueFile(TransferJob::Direction::upload, a, QStringLiteral("/a.txt"),
        localPath(QStringLiteral("a.txt")), 5, std::nullopt, std::nullopt);
    ASSERT_TRUE(finishes(*nested));
    ASSERT_TRUE(finishes(*top));
    servers[a.id]->addFile(QStringLiteral("/d"), "x");
    auto downloaded = download(a, QStringLiteral("/d"), QStringLiteral("d"));
    ASSERT_TRUE(finishes(*downloaded));
    // The target path is an existing folder, so the upload fails. Together with the download
    // above, it covers the transfers that must not report a folder.
    auto refused = queue->enqueueFile(TransferJob::Direction::upload, a, QStringLiteral("/srv"),
        localPath(QStringLiteral("a.txt")), 5, std::nullopt, std::nullopt);
    ASSERT_TRUE(finishes(*refused));
    EXPECT_EQ(refused->state().kind(), Kind::failed);

    // The two uploads run side by side and may end in either order.
    QList<std::pair<QUuid, QString>> reported = changedFolders;
    // Both entries carry the same server id, so sorting by path alone fixes the order, with "/"
    // ahead of "/srv".
    std::ranges::sort(reported, {}, &std::pair<QUuid, QString>::second);
    const QList<std::pair<QUuid, QString>> expected{{a.id, QStringLiteral("/")}, {a.id, QStringLiteral("/srv")}};
    // Comparing the whole list also rules out duplicates and entries from the download or the
    // failed upload.
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(servers[a.id]->content(QStringLiteral("/srv/a.txt")), QByteArray("hello"));
}
