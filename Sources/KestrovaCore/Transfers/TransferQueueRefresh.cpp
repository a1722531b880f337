// The progress refresh loop: four times a second it copies each active file job's counter
// into its observed fields and works out the speed over the last three seconds.
#include <chrono>

#include <QMetaObject>

#include "KestrovaCore/Transfers/TransferQueueSteps.h"

namespace Kestrova {

namespace {

constexpr auto tick = std::chrono::milliseconds(250);
constexpr auto sampleWindow = std::chrono::seconds(3);
// A shorter span gives a speed that jumps with every callback burst.
constexpr auto shortestSpan = std::chrono::milliseconds(400);

} // namespace

void TransferQueueSteps::startRefreshing(TransferQueue& queue)
{
    if (queue.refreshTask_)
        return;
    std::stop_source source;
    queue.refreshTask_ = source;
    // Like the jobs' tasks, the loop begins from the event loop, not inside the caller.
    QMetaObject::invokeMethod(
        &queue,
        [queuePointer = QueuePointer(&queue), clock = queue.clock_, stop = source.get_token()] {
            if (queuePointer)
                auto task = refreshLoop(queuePointer, clock, stop);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> TransferQueueSteps::refreshLoop(
    QueuePointer queue, std::shared_ptr<TransferClock> clock, std::stop_token stop)
{
    for (;;) {
        if (stop.stop_requested() || !queue)
            co_return;
        if (!refreshPass(*queue)) {
            queue->refreshTask_.reset();
            co_return;
        }
        // An interrupted sleep ends the loop at the check above.
        co_await clock->sleep(tick, stop);
    }
}

bool TransferQueueSteps::refreshPass(TransferQueue& queue)
{
    const auto now = queue.clock_->now();
    // A copy: an observer of a job may change the queue while it hears of the change.
    const std::vector<TransferJob*> active(queue.activeFileJobs_.begin(), queue.activeFileJobs_.end());
    for (auto* job : active) {
        const auto count = job->counter().read();
        job->setBytesDone(count);
        auto samples = job->speedSamples();
        samples.push_back({now, count});
        std::erase_if(samples, [&](const TransferJob::SpeedSample& sample) { return now - sample.time > sampleWindow; });
        const auto& oldest = samples.front();
        const auto span = now - oldest.time;
        if (span > shortestSpan && count >= oldest.count) {
            const double seconds = std::chrono::duration<double>(span).count();
            job->setBytesPerSecond(static_cast<double>(count - oldest.count) / seconds);
        }
        job->setSpeedSamples(std::move(samples));
    }
    return !active.empty() || queue.queuedOrScanningCount_ > 0;
}

} // namespace Kestrova
