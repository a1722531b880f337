#pragma once

#include <memory>
#include <stop_token>

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Store/ConflictPolicy.h"
#include "KestrovaCore/Transfers/ConflictInfo.h"
#include "KestrovaCore/Transfers/TransferJob.h"
#include "KestrovaCore/Transfers/TransferQueue.h"

namespace Kestrova {

class ConnectionPool;

// The transfer queue's inner steps, one group per file: the engine (scheduling, a job's run,
// retries, the ending), folder expansion, the download and the upload of one file, the
// conflict decision and the progress refresh. Internal to the queue; tests drive single steps
// through it.
//
// Coroutine steps hold the queue through a QPointer and check it after every suspension: a
// job's task may outlive the queue, and then it ends without touching anything.
class TransferQueueSteps {
public:
    using State = TransferJob::State;
    using JobPointer = TransferQueue::JobPointer;
    using QueuePointer = QPointer<TransferQueue>;
    using PoolPointer = std::shared_ptr<ConnectionPool>;
    using Slot = TransferQueue::RunningTask::Slot;

    // Engine (TransferQueueEngine.cpp).
    // Starts the queued jobs the limits allow; their tasks begin from the event loop.
    static void pump(TransferQueue& queue);
    // File jobs of the server that hold a connection slot (started, and not yet past the last
    // byte of their file).
    static int runningCount(const TransferQueue& queue, const QUuid& server);
    // A download whose last byte has arrived has given its connection back: its slot goes to
    // the next queued job while it flushes and puts its file in place.
    static void releaseSlot(TransferQueue& queue, const TransferJob& job);
    // Takes the slot again before the job borrows a connection once more (a fresh look at the
    // remote file, a second pass).
    static void retakeSlot(TransferQueue& queue, const TransferJob& job);
    // Whether the job is a queued one readying its local file ahead of its slot.
    static bool isReadying(const TransferQueue& queue, const TransferJob& job);
    // Waits until the job holds a slot: at once unless it is readying. False when the job was
    // stopped, or the queue went away, first.
    static QCoro::Task<bool> takeSlot(QueuePointer queue, JobPointer job, std::stop_token stop);
    // Resumes, from the event loop, a readying job parked in takeSlot.
    static void wakeSlotWaiter(TransferQueue::RunningTask& task);
    static QCoro::Task<void> run(QueuePointer queue, JobPointer job, std::stop_token stop);
    static QCoro::Task<Result<State>> runWithRetries(
        QueuePointer queue, JobPointer job, PoolPointer pool, std::stop_token stop);
    static void finish(TransferQueue& queue, TransferJob& job, State state);
    // What a job writes while it runs: the local file and its partial file for a download,
    // the server and remote path for an upload; nothing for a folder job.
    static QStringList destinationKeys(const TransferJob& job);
    // Notes that the job's run has put bytes into the file it writes now (the partial file of
    // a download, the remote file of an upload): only such a file may a retry continue.
    static void noteWrittenCurrentTarget(TransferQueue& queue, const TransferJob& job);
    static bool hasWrittenCurrentTarget(const TransferQueue& queue, const TransferJob& job);
    // Moves the job's hold from its old destination to its new one (after keep-both).
    static void moveDestination(TransferQueue& queue, const TransferJob& job);
    static bool isDestinationHeldByOther(const TransferQueue& queue, const TransferJob& job, const QString& key);
    // Local paths other running jobs write, for a look at the disk off the UI thread.
    static QSet<QString> localPathsHeldByOthers(const TransferQueue& queue, const TransferJob& job);
    // Holds the first `count` candidate partial names of `target` that no other running job
    // holds, before any of them is opened: no job starts writing one of them meanwhile. Gives
    // the names this job may use and those it held just now.
    struct PartialReservation {
        QSet<QString> usable;
        QStringList added;
    };
    static PartialReservation reservePartials(
        TransferQueue& queue, const TransferJob& job, const QString& target, int count);
    // Lets go of the reserved names but `partial` (none: all of them), which becomes the
    // partial file the run writes: the one its cancel removes.
    static void keepPartial(
        TransferQueue& queue, const TransferJob& job, const QStringList& reserved, const QString& partial);
    // The files this run has written (see noteWrittenCurrentTarget).
    static QStringList writtenByRun(const TransferQueue& queue, const TransferJob& job);
    // Where the jobs' short local file steps run, one after the other.
    static QThreadPool& localFileWorkers(TransferQueue& queue) { return queue.localFileWork_; }

    // Folder expansion (TransferQueueExpansion.cpp).
    static QCoro::Task<Result<State>> expandFolder(
        QueuePointer queue, JobPointer job, PoolPointer pool, std::stop_token stop);

    // One download attempt (TransferQueueDownload.cpp).
    static QCoro::Task<Result<State>> download(QueuePointer queue, JobPointer job, PoolPointer pool, std::stop_token stop);

    // One upload attempt (TransferQueueUpload.cpp).
    static QCoro::Task<Result<State>> upload(QueuePointer queue, JobPointer job, PoolPointer pool, std::stop_token stop);
    // The first of "name", "base 2.ext", "base 3.ext", … that is not taken.
    static QString uniqueName(const QString& name, const QSet<QString>& taken);

    // Conflict decision (TransferQueueDecision.cpp).
    // The job's decision, else the policy; asks the user (and waits) for `ask`, and for
    // `resume` when the conflict cannot be resumed. Fails only with `cancelled`.
    static QCoro::Task<Result<ConflictPolicy>> decide(
        QueuePointer queue, JobPointer job, ConflictInfo conflict, std::stop_token stop);
    // Resumes a waiting job with an answer, later, from the event loop.
    static void answerLater(const TransferQueue::DecisionWaiter& waiter, ConflictPolicy answer);

    // Progress refresh (TransferQueueRefresh.cpp).
    static void startRefreshing(TransferQueue& queue);
    // One pass of the loop; false when there is nothing left to refresh.
    static bool refreshPass(TransferQueue& queue);

private:
    struct AwaitAnswer;
    struct AwaitSlot;

    // The count of the server's schedule that a job in `slot` is part of.
    static int& countOf(TransferQueue::ServerSchedule& schedule, Slot slot);
    // Moves the task to `slot`, and its count with it.
    static void moveSlot(TransferQueue::ServerSchedule& schedule, TransferQueue::RunningTask& task, Slot slot);

    static QCoro::Task<void> refreshLoop(QueuePointer queue, std::shared_ptr<TransferClock> clock, std::stop_token stop);
};

} // namespace Kestrova
