/*
 * Passes writes to one worker thread through a single slot, pending_, and a list of promises,
 * waiting_, both guarded by mutex_. submit() overwrites the slot but appends its promise; run()
 * takes both together, writes with the lock released and gives the one outcome to every promise it
 * took.
 */
#include "KestrovaCore/Store/LatestStateWriter.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace Kestrova {

LatestStateWriter::LatestStateWriter()
    : thread_([this](std::stop_token stop) { run(stop); })
{
}

// The jthread member asks the loop to stop and joins it; the loop writes what waits first.
LatestStateWriter::~LatestStateWriter() = default;

QFuture<LatestStateWriter::Outcome> LatestStateWriter::submit(Write write)
{
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    QFuture<Outcome> future = promise->future();
    {
        const std::lock_guard lock(mutex_);
        // Three submits during a running write leave the third state and three promises, all
        // finished with the third's outcome.
        pending_ = std::move(write);
        waiting_.push_back(std::move(promise));
    }
    wakeUp_.notify_one();
    return future;
}

bool LatestStateWriter::waitForPendingWrites(QDeadlineTimer deadline)
{
    std::unique_lock lock(mutex_);
    const auto done = [this] { return !pending_ && !writing_; };
    if (deadline.isForever()) {
        idle_.wait(lock, done);
        return true;
    }
    return idle_.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)), done);
}

void LatestStateWriter::run(std::stop_token stop)
{
    for (;;) {
        Write write;
        std::vector<std::shared_ptr<QPromise<Outcome>>> promises;
        {
            std::unique_lock lock(mutex_);
            // Woken by a new state or by the stop; a state that waits is written either way.
            wakeUp_.wait(lock, stop, [this] { return static_cast<bool>(pending_); });
            if (!pending_)
                return;
            write = std::exchange(pending_, nullptr);
            promises = std::exchange(waiting_, {});
            // Set under the lock that emptied pending_; otherwise a waiter could find both clear
            // before the write has run.
            writing_ = true;
        }
        // Failures must come back as an Outcome: an exception leaving the thread function
        // terminates the process.
        const Outcome outcome = write();
        for (const auto& promise : promises) {
            promise->addResult(outcome);
            promise->finish();
        }
        {
            const std::lock_guard lock(mutex_);
            writing_ = false;
        }
        idle_.notify_all();
    }
}

} // namespace Kestrova
