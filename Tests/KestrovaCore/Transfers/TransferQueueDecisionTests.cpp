/*
 * Follows a transfer whose target already exists: it takes a decision at once, from the job or
 * from the policy in the settings, or it waits until resolve answers. The first test drives the
 * decide step directly through a table of choices; the others enqueue jobs against a fake server
 * and a local folder and watch their states. Jobs move on only while the event loop turns, so a
 * test waits until a job is asking before it answers. The last argument of resolve extends an
 * answer to other jobs.
 */
#include <gtest/gtest.h>

#include "KestrovaCore/Transfers/TransferQueueSteps.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/TransferQueueHarness.h"

using namespace Kestrova;
using namespace KestrovaTest;
using Kind = TransferJob::State::Kind;
using State = TransferJob::State;

namespace {

class ConflictDecision : public TransferQueueHarness {
protected:
    // Returns a job that has only been enqueued; it starts to ask later, and only with no decision
    // of its own and a free connection. The server has ten bytes and the local file holds "old",
    // so the content afterwards tells which side won.
    std::shared_ptr<TransferJob> waitingDownload(const ServerConfig& server, const QString& name,
        std::optional<ConflictPolicy> decision = std::nullopt)
    {
        servers.at(server.id)->addFile(QLatin1Char('/') + name, bytesOf(10, 'n'));
        writeLocal(name, "old");
        return queue->enqueueFile(TransferJob::Direction::download, server, QLatin1Char('/') + name, localPath(name), 10,
            std::nullopt, decision);
    }

    // A resumable target holds 4 bytes, fewer than the 10 to send, so the rest can be appended.
    // The other holds 40, already more than the whole local file, so there is no point to continue
    // from.
    std::shared_ptr<TransferJob> waitingUpload(const ServerConfig& server, const QString& name, bool resumable)
    {
        servers.at(server.id)->addFile(QStringLiteral("/up/") + name, resumable ? bytesOf(4, 'u') : bytesOf(40, 'o'));
        writeLocal(QStringLiteral("up/") + name, bytesOf(10, 'u'));
        return queue->enqueueFile(TransferJob::Direction::upload, server, QStringLiteral("/up/") + name,
            localPath(QStringLiteral("up/") + name), 10, std::nullopt, std::nullopt);
    }

    bool waits(const TransferJob& job)
    {
        return spinUntil([&] { return job.state().kind() == Kind::waitingForDecision; });
    }
};

} // namespace

TEST_F(ConflictDecision, DecisionOrPolicyAgainstResumability)
{
    struct Case {
        std::optional<ConflictPolicy> decision;
        ConflictPolicy policy;
        bool canResume;
        // Nothing: the user is asked, and answers `answer`.
        std::optional<ConflictPolicy> atOnce;
        // Read only in rows where atOnce is empty; the others leave it at {}.
        ConflictPolicy answer;
        ConflictPolicy result;
        // What the job carries afterwards. An answer is stored on the job, while a choice taken
        // from the policy is not, so those rows expect nothing here.
        std::optional<ConflictPolicy> storedDecision;
    };
    using P = ConflictPolicy;
    // A decision on the job wins over the policy. The last row shows how far: resume is impossible
    // there, yet the job asks again and does not fall back to the replace in the settings.
    const Case cases[] = {
        {std::nullopt, P::ask, true, std::nullopt, P::keepBoth, P::keepBoth, P::keepBoth},
        {std::nullopt, P::resume, true, P::resume, {}, P::resume, std::nullopt},
        {std::nullopt, P::resume, false, std::nullopt, P::skip, P::skip, P::skip},
        {std::nullopt, P::replace, false, P::replace, {}, P::replace, std::nullopt},
        {P::replace, P::ask, false, P::replace, {}, P::replace, P::replace},
        {P::skip, P::ask, false, P::skip, {}, P::skip, P::skip},
        {P::keepBoth, P::ask, false, P::keepBoth, {}, P::keepBoth, P::keepBoth},
        {P::resume, P::ask, true, P::resume, {}, P::resume, P::resume},
        // An answer of resume where nothing can be continued is carried out as a replace.
        {P::resume, P::replace, false, std::nullopt, P::resume, P::replace, P::resume},
    };
    const auto server = newServer();
    int row = 0;
    for (const auto& test : cases) {
        auto changed = settings;
        changed.conflictPolicy = test.policy;
        queue->setSettings(changed);
        // Built directly and not enqueued, so the queue does not start it and decide alone moves
        // it along.
        auto job = std::make_shared<TransferJob>(TransferJob::Direction::upload, server, QStringLiteral("/f"),
            localPath(QStringLiteral("f")), false, 10, std::nullopt);
        job->setDecision(test.decision);
        job->setState(State::running());
        // Whether resuming is possible is handed in, not worked out from the sizes: 4 and 10 stay
        // the same in every row.
        ConflictInfo conflict{QStringLiteral("f"), 4, std::nullopt, 10, std::nullopt, test.canResume};
        std::stop_source stop;
        auto deciding = TransferQueueSteps::decide(queue.get(), job, conflict, stop.get_token());
        // Lets the task get as far as its question. In a row that should decide at once nobody
        // answers, so a question asked by mistake would keep the task from finishing.
        settle(3);
        if (!test.atOnce) {
            ASSERT_EQ(job->state(), State::waitingForDecision(conflict)) << row;
            queue->resolve(*job, test.answer, false);
        }
        const auto result = runTask(std::move(deciding));
        ASSERT_TRUE(result) << row;
        EXPECT_EQ(*result, test.result) << row;
        EXPECT_EQ(job->decision(), test.storedDecision) << row;
        // The wait is only an interlude: the job must be back in the state it had before decide,
        // or the transfer would go on while still shown as asking.
        EXPECT_EQ(job->state(), State::running()) << row;
        ++row;
    }
}

TEST_F(ConflictDecision, ApplyToAllAnswersWaitingJobsAndDecidesUndecidedOnes)
{
    // Two connections for four conflicting jobs: the first two take both and keep them while they
    // ask, so x stays queued and has not asked yet.
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 2; return changed; }());
    const auto server = newServer();
    servers[server.id]->addFile(QStringLiteral("/z"), "z");
    auto z = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/z"),
        localPath(QStringLiteral("z")), 1, std::nullopt, std::nullopt);
    // Finished before the others are queued, so that the answer for all meets a job that is
    // already over.
    ASSERT_TRUE(finishes(*z));

    auto job = waitingDownload(server, QStringLiteral("j"));
    auto w = waitingDownload(server, QStringLiteral("w"));
    auto x = waitingDownload(server, QStringLiteral("x"));
    auto y = waitingDownload(server, QStringLiteral("y"), ConflictPolicy::skip);
    ASSERT_TRUE(waits(*job));
    ASSERT_TRUE(waits(*w));
    EXPECT_EQ(x->state(), State::queued());

    // Asking is not an answer: the job goes on waiting and nothing is passed to the others.
    queue->resolve(*job, ConflictPolicy::ask, true);
    settle();
    EXPECT_EQ(job->state().kind(), Kind::waitingForDecision);
    EXPECT_FALSE(x->decision());

    queue->resolve(*job, ConflictPolicy::replace, true);
    // Read before the event loop turns again, so resolve itself must have marked the queued job. A
    // decision made earlier, the skip of y, is kept, and the finished z gets none.
    EXPECT_EQ(x->decision(), ConflictPolicy::replace);
    EXPECT_EQ(y->decision(), ConflictPolicy::skip);
    EXPECT_FALSE(z->decision());
    EXPECT_EQ(job->decision(), ConflictPolicy::replace);
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));
    EXPECT_EQ(job->state(), State::completed());
    EXPECT_EQ(w->state(), State::completed());
    EXPECT_EQ(x->state(), State::completed());
    EXPECT_EQ(y->state(), State::skipped());
    EXPECT_EQ(readLocal(QStringLiteral("w")), bytesOf(10, 'n'));
    EXPECT_EQ(readLocal(QStringLiteral("y")), QByteArray("old"));
}

TEST_F(ConflictDecision, ApplyToAllWithResumeLeavesConflictsThatCannotResumeWaiting)
{
    const auto server = newServer();
    auto resumable = waitingUpload(server, QStringLiteral("r"), true);
    auto longer = waitingUpload(server, QStringLiteral("l"), false);
    auto download = waitingDownload(server, QStringLiteral("d"));
    // All three have to be asking at the same time, which takes at least three connections in the
    // harness settings.
    ASSERT_TRUE(waits(*resumable));
    ASSERT_TRUE(waits(*longer));
    ASSERT_TRUE(waits(*download));

    // A resume that cannot be done is carried out as a replace, so passing this answer on to the
    // other two would overwrite their targets. It may reach only conflicts that can resume.
    queue->resolve(*resumable, ConflictPolicy::resume, true);
    ASSERT_TRUE(finishes(*resumable));
    EXPECT_EQ(resumable->state(), State::completed());
    // The 4 bytes already there, then the remaining 6 of the local file.
    EXPECT_EQ(servers[server.id]->content(QStringLiteral("/up/r")), QByteArray(bytesOf(4, 'u') + bytesOf(10, 'u').mid(4)));
    // Gives a wrongly passed answer time to act before the states are read.
    settle();
    // Nobody chose to replace these: they still ask.
    EXPECT_EQ(longer->state().kind(), Kind::waitingForDecision);
    EXPECT_EQ(download->state().kind(), Kind::waitingForDecision);
    EXPECT_EQ(servers[server.id]->content(QStringLiteral("/up/l")), bytesOf(40, 'o'));
    EXPECT_EQ(readLocal(QStringLiteral("d")), QByteArray("old"));

    queue->resolve(*longer, ConflictPolicy::skip, false);
    queue->resolve(*download, ConflictPolicy::skip, false);
    ASSERT_TRUE(finishes(*longer));
    ASSERT_TRUE(finishes(*download));
    EXPECT_EQ(longer->state(), State::skipped());
}

TEST_F(ConflictDecision, SkipForAllSkipsLaterConflictsWithoutAskingAndRunsTheRest)
{
    // The first three jobs fill every connection with their questions, so the two queued after
    // them cannot start until the answer comes.
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 3; return changed; }());
    const auto server = newServer();
    auto a = waitingDownload(server, QStringLiteral("a"));
    auto b = waitingDownload(server, QStringLiteral("b"));
    auto c = waitingDownload(server, QStringLiteral("c"));
    auto later = waitingDownload(server, QStringLiteral("later"));
    // Has no local counterpart and so no conflict: a skip for all applies only where a target is
    // taken, and this file must still arrive.
    servers[server.id]->addFile(QStringLiteral("/fresh"), "fresh");
    auto fresh = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/fresh"),
        localPath(QStringLiteral("fresh")), 5, std::nullopt, std::nullopt);
    ASSERT_TRUE(waits(*a));
    ASSERT_TRUE(waits(*b));
    ASSERT_TRUE(waits(*c));

    // Answers the middle job, so the answer has to reach one queued before it as well as those
    // after it.
    queue->resolve(*b, ConflictPolicy::skip, true);
    // Also proves that the later job never asks: nobody would answer it, and the queue would stay
    // unfinished.
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));
    for (const auto& job : {a, b, c, later})
        EXPECT_EQ(job->state(), State::skipped()) << job->name().toStdString();
    EXPECT_EQ(fresh->state(), State::completed());
    EXPECT_EQ(readLocal(QStringLiteral("fresh")), QByteArray("fresh"));
}

TEST_F(ConflictDecision, CancellingAWaitingJobEndsItCancelledWithoutATransfer)
{
    const auto server = newServer();
    auto job = waitingDownload(server, QStringLiteral("a"));
    ASSERT_TRUE(waits(*job));
    queue->cancel(*job);
    ASSERT_TRUE(finishes(*job));
    EXPECT_EQ(job->state(), State::cancelled());
    // The conflict is found before any data is requested, so a job cancelled at its question has
    // not called the server for the file.
    EXPECT_EQ(servers[server.id]->callCount(QStringLiteral("download")), 0);
    EXPECT_EQ(readLocal(QStringLiteral("a")), QByteArray("old"));
    // A later answer finds nobody waiting.
    queue->resolve(*job, ConflictPolicy::replace, false);
    settle();
    EXPECT_EQ(job->state(), State::cancelled());
}
