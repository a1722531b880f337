// Settling a conflict: the job's own decision, else the policy, else the user's answer.
#include <coroutine>

#include <QCoreApplication>
#include <QMetaObject>

#include "KestrovaCore/Transfers/TransferQueueSteps.h"

namespace Kestrova {

using State = TransferJob::State;

// Parks the job's task under its id until `resolve` or `cancel` answers.
struct TransferQueueSteps::AwaitAnswer {
    TransferQueue::DecisionWaiter waiter;
    QHash<QUuid, TransferQueue::DecisionWaiter>* waiters;
    QUuid id;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> continuation)
    {
        waiter.continuation = continuation;
        waiters->insert(id, waiter);
    }
    void await_resume() const noexcept {}
};

void TransferQueueSteps::answerLater(const TransferQueue::DecisionWaiter& waiter, ConflictPolicy answer)
{
    // Never inline: the answering operation (and a cancel's stop request right after it)
    // finishes first, so the job sees its cancellation before it acts on an answer. The
    // application object outlives the queue, so a job still gets its answer, and ends, when
    // the queue is destroyed meanwhile.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [waiter, answer] {
            *waiter.answer = answer;
            waiter.continuation.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<Result<ConflictPolicy>> TransferQueueSteps::decide(
    QueuePointer queue, JobPointer job, ConflictInfo conflict, std::stop_token stop)
{
    const auto policy = job->decision().value_or(queue->settings_.conflictPolicy);
    switch (policy) {
    case ConflictPolicy::replace:
    case ConflictPolicy::skip:
    case ConflictPolicy::keepBoth:
        co_return policy;
    case ConflictPolicy::resume:
        if (conflict.canResume)
            co_return policy;
        break;
    case ConflictPolicy::ask:
        break;
    }
    if (stop.stop_requested())
        co_return fail(RemoteError::cancelled());

    const State remembered = job->state();
    const bool canResume = conflict.canResume;
    job->setState(State::waitingForDecision(std::move(conflict)));
    std::optional<ConflictPolicy> answer;
    AwaitAnswer awaitAnswer{TransferQueue::DecisionWaiter{{}, &answer, job.get()}, &queue->decisionWaiters_, job->id()};
    co_await awaitAnswer;
    if (!queue || stop.stop_requested() || !answer)
        co_return fail(RemoteError::cancelled());
    job->setState(remembered);
    job->setDecision(*answer);
    // "Resume" for a file that cannot be continued is carried out as a replace; the job keeps
    // "resume" as its decision for what it meets later.
    if (*answer == ConflictPolicy::resume && !canResume)
        co_return ConflictPolicy::replace;
    co_return *answer;
}

} // namespace Kestrova
