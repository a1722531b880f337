// Scheduling, a job's run from its start to its end, automatic retries and the ending step.
#include <algorithm>
#include <chrono>
#include <coroutine>
#include <utility>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Transfers/PartialFile.h"
#include "KestrovaCore/Transfers/TransferQueueSteps.h"

namespace Kestrova {

using State = TransferJob::State;

namespace {

// The pause before retry n: 1, 2, 4, 8, 8, … seconds.
std::chrono::milliseconds backOff(int attempt)
{
    const int exponent = std::clamp(attempt - 1, 0, 3);
    return std::chrono::seconds(1 << exponent);
}

QString localKey(const QString& path)
{
    return QStringLiteral("local:") + path;
}

} // namespace

QStringList TransferQueueSteps::destinationKeys(const TransferJob& job)
{
    if (job.isFolder())
        return {};
    if (job.direction() == TransferJob::Direction::download)
        return {localKey(job.localURL()), localKey(LocalPathSafety::partialPath(job.localURL()))};
    return {QStringLiteral("remote:") + job.server().id.toString(QUuid::WithoutBraces) + job.remotePath()};
}

bool TransferQueueSteps::isDestinationHeldByOther(const TransferQueue& queue, const TransferJob& job, const QString& key)
{
    const auto holders = queue.busyDestinations_.value(key);
    if (holders == 0)
        return false;
    const auto task = queue.tasks_.constFind(job.id());
    const bool heldBySelf = task != queue.tasks_.constEnd() && task->destinations.contains(key);
    return holders > (heldBySelf ? 1 : 0);
}

void TransferQueueSteps::moveDestination(TransferQueue& queue, const TransferJob& job)
{
    auto task = queue.tasks_.find(job.id());
    if (task == queue.tasks_.end())
        return;
    for (const auto& key : std::as_const(task->destinations)) {
        if (--queue.busyDestinations_[key] <= 0)
            queue.busyDestinations_.remove(key);
    }
    task->destinations = destinationKeys(job);
    for (const auto& key : std::as_const(task->destinations))
        ++queue.busyDestinations_[key];
}

QSet<QString> TransferQueueSteps::localPathsHeldByOthers(const TransferQueue& queue, const TransferJob& job)
{
    const QString prefix = localKey(QString());
    QSet<QString> held;
    for (auto key = queue.busyDestinations_.constBegin(); key != queue.busyDestinations_.constEnd(); ++key) {
        if (key.key().startsWith(prefix) && isDestinationHeldByOther(queue, job, key.key()))
            held.insert(key.key().mid(prefix.size()));
    }
    return held;
}

TransferQueueSteps::PartialReservation TransferQueueSteps::reservePartials(
    TransferQueue& queue, const TransferJob& job, const QString& target, int count)
{
    PartialReservation reservation;
    auto task = queue.tasks_.find(job.id());
    for (int number = 1; number <= count; ++number) {
        const QString path = PartialFile::candidatePath(target, number);
        const QString key = localKey(path);
        if (isDestinationHeldByOther(queue, job, key))
            continue;
        reservation.usable.insert(path);
        if (task != queue.tasks_.end() && !task->destinations.contains(key)) {
            task->destinations.append(key);
            ++queue.busyDestinations_[key];
            reservation.added.append(path);
        }
    }
    return reservation;
}

void TransferQueueSteps::keepPartial(
    TransferQueue& queue, const TransferJob& job, const QStringList& reserved, const QString& partial)
{
    auto task = queue.tasks_.find(job.id());
    if (task == queue.tasks_.end())
        return;
    if (!partial.isEmpty())
        task->partial = partial;
    bool released = false;
    for (const auto& path : reserved) {
        if (path == partial)
            continue;
        const QString key = localKey(path);
        if (task->destinations.removeOne(key)) {
            if (--queue.busyDestinations_[key] <= 0)
                queue.busyDestinations_.remove(key);
            released = true;
        }
    }
    // A job held back by one of these names may start now.
    if (released)
        pump(queue);
}

namespace {

// `partial`: the partial file the run writes, once it has chosen one.
QString writtenTarget(const QString& partial, const TransferJob& job)
{
    if (job.direction() == TransferJob::Direction::download)
        return partial.isEmpty() ? LocalPathSafety::partialPath(job.localURL()) : partial;
    return job.remotePath();
}

} // namespace

void TransferQueueSteps::noteWrittenCurrentTarget(TransferQueue& queue, const TransferJob& job)
{
    auto task = queue.tasks_.find(job.id());
    if (task == queue.tasks_.end())
        return;
    const auto target = writtenTarget(task->partial, job);
    if (!task->written.contains(target))
        task->written.append(target);
}

bool TransferQueueSteps::hasWrittenCurrentTarget(const TransferQueue& queue, const TransferJob& job)
{
    const auto task = queue.tasks_.constFind(job.id());
    return task != queue.tasks_.constEnd() && task->written.contains(writtenTarget(task->partial, job));
}

QStringList TransferQueueSteps::writtenByRun(const TransferQueue& queue, const TransferJob& job)
{
    return queue.tasks_.value(job.id()).written;
}

int TransferQueueSteps::runningCount(const TransferQueue& queue, const QUuid& server)
{
    return queue.schedules_.value(server).running;
}

int& TransferQueueSteps::countOf(TransferQueue::ServerSchedule& schedule, Slot slot)
{
    switch (slot) {
    case Slot::readying:
        return schedule.readying;
    case Slot::released:
        return schedule.finishing;
    case Slot::held:
        break;
    }
    return schedule.running;
}

void TransferQueueSteps::moveSlot(TransferQueue::ServerSchedule& schedule, TransferQueue::RunningTask& task, Slot slot)
{
    --countOf(schedule, task.slot);
    task.slot = slot;
    ++countOf(schedule, slot);
}

void TransferQueueSteps::releaseSlot(TransferQueue& queue, const TransferJob& job)
{
    auto task = queue.tasks_.find(job.id());
    if (task == queue.tasks_.end() || task->slot != Slot::held)
        return;
    moveSlot(queue.schedules_[job.server().id], *task, Slot::released);
    pump(queue);
}

void TransferQueueSteps::retakeSlot(TransferQueue& queue, const TransferJob& job)
{
    auto task = queue.tasks_.find(job.id());
    if (task == queue.tasks_.end() || task->slot != Slot::released)
        return;
    // Taken at once, even past the limit: the job already runs, and the pool, whose limit is
    // the same, makes it wait for a connection if every one is lent.
    moveSlot(queue.schedules_[job.server().id], *task, Slot::held);
}

bool TransferQueueSteps::isReadying(const TransferQueue& queue, const TransferJob& job)
{
    const auto task = queue.tasks_.constFind(job.id());
    return task != queue.tasks_.constEnd() && task->slot == Slot::readying;
}

// Parks a readying job's task in its entry until pump gives it a slot or it is stopped.
struct TransferQueueSteps::AwaitSlot {
    QHash<QUuid, TransferQueue::RunningTask>* tasks;
    QUuid id;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> continuation)
    {
        // Looked up now, not kept: the table may have moved its entries meanwhile.
        (*tasks)[id].slotWaiter = continuation;
    }
    void await_resume() const noexcept {}
};

QCoro::Task<bool> TransferQueueSteps::takeSlot(QueuePointer queue, JobPointer job, std::stop_token stop)
{
    for (;;) {
        if (!queue || stop.stop_requested())
            co_return false;
        if (!isReadying(*queue, *job))
            co_return true;
        AwaitSlot parked{&queue->tasks_, job->id()};
        co_await parked;
    }
}

void TransferQueueSteps::wakeSlotWaiter(TransferQueue::RunningTask& task)
{
    const auto continuation = std::exchange(task.slotWaiter, {});
    if (!continuation)
        return;
    // Never inline: the waking operation finishes first. The application object outlives the
    // queue, so a parked job still ends when the queue is destroyed meanwhile.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [continuation] { continuation.resume(); }, Qt::QueuedConnection);
}

void TransferQueueSteps::pump(TransferQueue& queue)
{
    if (queue.shutDown_)
        return;
    std::vector<TransferJob*> started;
    const auto start = [&](TransferJob& job, Slot slot) {
        TransferQueue::RunningTask task;
        task.destinations = destinationKeys(job);
        task.slot = slot;
        for (const auto& key : std::as_const(task.destinations))
            ++queue.busyDestinations_[key];
        queue.tasks_.insert(job.id(), task);
        if (!job.isFolder())
            ++countOf(queue.schedules_[job.server().id], slot);
        // The state and the task entry change together: the job counts for the jobs visited
        // after it. A readying job stays queued until it has its slot.
        if (slot != Slot::readying)
            job.setState(job.isFolder() ? State::scanning() : State::running());
        started.push_back(&job);
    };
    const auto isHeld = [&](const TransferJob& job) {
        const auto keys = destinationKeys(job);
        return std::any_of(
            keys.begin(), keys.end(), [&](const QString& key) { return queue.busyDestinations_.contains(key); });
    };

    // Folder jobs only list: they take no slot and start at once.
    const std::vector<TransferJob*> folders(queue.queuedFolders_.begin(), queue.queuedFolders_.end());
    for (auto* folder : folders) {
        if (!queue.tasks_.contains(folder->id()))
            start(*folder, Slot::held);
    }

    // Each server's queued file jobs in list order, as many as its free slots. A job whose
    // destination another running job writes is held back: two jobs writing one file would
    // splice their bytes.
    const int limit = queue.settings_.connectionsPerServer;
    for (auto schedule = queue.schedules_.begin(); schedule != queue.schedules_.end();) {
        auto& queued = schedule->queuedFiles;
        // Jobs still putting their files in place hold no connection, but no more of them than
        // the limit again: a disk slower than the network holds the next start back.
        const auto hasFreeSlot = [&] {
            return schedule->running < limit && schedule->running + schedule->finishing < 2 * limit;
        };
        std::size_t position = 0;
        while (hasFreeSlot() && position < queued.size()) {
            auto* job = queued.at(position);
            if (auto task = queue.tasks_.find(job->id()); task != queue.tasks_.end()) {
                // Queued again while the task of its cancelled readying tidies up: its place in
                // line is kept until that task is gone.
                if (task->leftByJob)
                    break;
                if (task->slot != Slot::readying) {
                    ++position;
                    continue;
                }
                // Readied ahead: its destination is its own already.
                moveSlot(*schedule, *task, Slot::held);
                wakeSlotWaiter(*task);
                job->setState(State::running());
            } else if (isHeld(*job)) {
                ++position;
                continue;
            } else {
                start(*job, Slot::held);
            }
            // Starting takes the job out of the queued ones, so the next candidate moved up
            // to this position; one that stayed queued is passed over.
            if (position < queued.size() && queued.at(position) == job)
                ++position;
        }
        // Every slot is taken: the next jobs in line ready their local files meanwhile (a
        // download's partial file, an upload's source), so that a connection coming free goes
        // straight to a file. A job whose destination another job writes ends the look: no
        // scan of a long list.
        for (position = 0; !hasFreeSlot() && schedule->readying < limit && position < queued.size(); ++position) {
            auto* job = queued.at(position);
            if (queue.tasks_.contains(job->id()))
                continue;
            if (isHeld(*job))
                break;
            start(*job, Slot::readying);
        }
        if (schedule->running == 0 && schedule->finishing == 0 && schedule->readying == 0
            && schedule->queuedFiles.empty())
            schedule = queue.schedules_.erase(schedule);
        else
            ++schedule;
    }

    // Tasks begin from the event loop, in list order, after this pass has returned.
    std::sort(started.begin(), started.end(), TransferQueue::ListOrder());
    for (auto* job : started) {
        auto shared = queue.jobs_[static_cast<size_t>(job->listIndex_)];
        const auto stop = queue.tasks_.value(job->id()).stop.get_token();
        QMetaObject::invokeMethod(
            &queue,
            [queuePointer = QueuePointer(&queue), shared, stop] {
                if (queuePointer)
                    auto task = run(queuePointer, shared, stop);
            },
            Qt::QueuedConnection);
    }
    startRefreshing(queue);
}

QCoro::Task<void> TransferQueueSteps::run(QueuePointer queue, JobPointer job, std::stop_token stop)
{
    Result<State> outcome = fail(RemoteError::cancelled());
    auto pool = co_await queue->pool(job->server());
    if (!queue)
        co_return;
    if (pool) {
        outcome = co_await runWithRetries(queue, job, *pool, stop);
        if (!queue)
            co_return;
    } else {
        outcome = fail(pool.error());
    }

    State final = State::completed();
    if (outcome) {
        final = *outcome;
    } else if (outcome.error().kind() == RemoteError::Kind::cancelled || stop.stop_requested()) {
        final = State::cancelled();
        // Only the user's cancel gets here (a dropped pool is retried), so the partial file
        // is no longer wanted: the one this run wrote, never a file under the partial name
        // that belongs to another download or to nobody in the queue. One stopped by the end of
        // the application is kept, to be continued next time; but a job that was still readying
        // has received nothing, and its partial file goes unless an earlier run left bytes in it.
        const auto task = queue->tasks_.value(job->id());
        const QString partial = task.partial;
        const bool onlyIfEmpty = queue->shutDown_;
        if (!partial.isEmpty() && (!onlyIfEmpty || task.slot == Slot::readying)) {
            auto removing = QtConcurrent::run(&queue->localFileWork_, [partial, onlyIfEmpty] {
                if (onlyIfEmpty)
                    PartialFile::removeIfEmpty(partial);
                else
                    PartialFile::remove(partial);
            });
            co_await removing;
            if (!queue)
                co_return;
        }
    } else {
        final = State::failed(outcome.error().errorDescription());
    }

    if (auto task = queue->tasks_.find(job->id()); task != queue->tasks_.end()) {
        for (const auto& key : std::as_const(task->destinations)) {
            if (--queue->busyDestinations_[key] <= 0)
                queue->busyDestinations_.remove(key);
        }
        const auto slot = task->slot;
        const bool leftByJob = task->leftByJob;
        queue->tasks_.erase(task);
        if (!job->isFolder()) {
            auto schedule = queue->schedules_.find(job->server().id);
            if (schedule != queue->schedules_.end())
                --countOf(*schedule, slot);
        }
        if (leftByJob) {
            pump(*queue);
            co_return;
        }
    }
    finish(*queue, *job, final);
    pump(*queue);
}

QCoro::Task<Result<State>> TransferQueueSteps::runWithRetries(
    QueuePointer queue, JobPointer job, PoolPointer pool, std::stop_token stop)
{
    for (;;) {
        // The root model drops a server's pool when its settings, credentials or trust change;
        // the next attempt borrows from the pool that replaced it.
        if (pool->isClosed()) {
            auto replacement = co_await queue->pool(job->server());
            if (!queue)
                co_return fail(RemoteError::cancelled());
            if (!replacement)
                co_return fail(replacement.error());
            pool = *replacement;
        }

        Result<State> attempt = fail(RemoteError::cancelled());
        if (job->isFolder())
            attempt = co_await expandFolder(queue, job, pool, stop);
        else if (job->direction() == TransferJob::Direction::download)
            attempt = co_await download(queue, job, pool, stop);
        else
            attempt = co_await upload(queue, job, pool, stop);
        if (!queue)
            co_return fail(RemoteError::cancelled());
        if (attempt)
            co_return attempt;

        auto error = attempt.error();
        // Only this job's own stop is a cancel. A wait ended by a dropped pool (closeAll) lost
        // its connection, nothing more: it is retried with the new pool.
        if (error.kind() == RemoteError::Kind::cancelled && !stop.stop_requested())
            error = RemoteError::disconnected();
        if (!error.isConnectionLevel() || stop.stop_requested()
            || job->attempts() >= queue->settings_.automaticRetries)
            co_return fail(error);

        const int attemptNumber = job->attempts() + 1;
        job->setAttempts(attemptNumber);
        job->setState(State::retrying(attemptNumber));
        job->setDetail(error.errorDescription() + QStringLiteral(" Retrying (%1 of %2)…")
                                                       .arg(attemptNumber)
                                                       .arg(queue->settings_.automaticRetries));
        auto clock = queue->clock_;
        const bool slept = co_await clock->sleep(backOff(attemptNumber), stop);
        if (!queue || !slept || stop.stop_requested())
            co_return fail(RemoteError::cancelled());
        job->setState(State::running());
        // A retry continues what this run itself has written, and nothing else: the file at
        // the destination may be the user's older copy when the failed attempt never got to
        // send (a dead pooled connection, a connect time-out). The transfer steps then turn
        // `resume` into a continuation only where this run wrote. A folder's decision is
        // passed to its children unchanged.
        const auto decision = job->decision();
        const bool replaceable = !decision || *decision == ConflictPolicy::ask || *decision == ConflictPolicy::replace;
        if (!job->isFolder() && replaceable && hasWrittenCurrentTarget(*queue, *job))
            job->setDecision(ConflictPolicy::resume);
    }
}

void TransferQueueSteps::finish(TransferQueue& queue, TransferJob& job, State state)
{
    const bool completed = state.kind() == State::Kind::completed;
    job.setState(std::move(state));
    job.setBytesPerSecond(0);
    if (completed && job.totalBytes())
        job.setBytesDone(*job.totalBytes());
    if (completed && job.direction() == TransferJob::Direction::upload && queue.onRemoteFolderChanged_) {
        // A copy: the callback may replace itself.
        auto callback = queue.onRemoteFolderChanged_;
        callback(job.server().id, RemotePath::parent(job.remotePath()));
    }
}

} // namespace Kestrova
