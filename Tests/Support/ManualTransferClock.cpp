/*
 * Parks sleeping coroutines until the test moves time past their end or a stop is requested. Both
 * wake-ups pass through finishLater, which queues them on the Qt event loop, so nothing resumes
 * until that loop runs. Whichever arrives first decides the result of sleep: true for time passed,
 * false for a stop.
 */
#include "Support/ManualTransferClock.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMetaObject>

namespace KestrovaTest {

namespace {

struct SleepAwaiter {
    std::shared_ptr<ManualTransferClock::Sleeper> sleeper;
    bool await_ready() const noexcept { return sleeper->done; }
    void await_suspend(std::coroutine_handle<> continuation) { sleeper->continuation = continuation; }
    bool await_resume() const noexcept { return !sleeper->stopped; }
};

// The weak pointer makes a queued wake-up do nothing once the sleeper is gone.
void finishLater(const std::weak_ptr<ManualTransferClock::Sleeper>& weak, bool byStop)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, byStop] {
            if (auto sleeper = weak.lock())
                sleeper->finish(byStop);
        },
        Qt::QueuedConnection);
}

} // namespace

void ManualTransferClock::Sleeper::finish(bool byStop)
{
    // A stop and an advance may both be queued, and a coroutine must not be resumed twice.
    if (done)
        return;
    done = true;
    stopped = byStop;
    if (continuation)
        continuation.resume();
}

QCoro::Task<bool> ManualTransferClock::sleep(std::chrono::milliseconds duration, std::stop_token stop)
{
    // Recorded before the stop check, so a sleep refused at once is listed too.
    requested_.push_back(duration);
    if (stop.stop_requested())
        co_return false;
    auto sleeper = std::make_shared<Sleeper>();
    sleeper->end = now() + duration;
    sleepers_.push_back(sleeper);
    std::weak_ptr<Sleeper> weak = sleeper;
    std::stop_callback onStop(stop, [weak] { finishLater(weak, true); });
    // A named awaiter: GCC 12 destroys a braced temporary inside a co_await expression twice.
    SleepAwaiter awaiter{sleeper};
    co_return co_await awaiter;
}

void ManualTransferClock::advance(std::chrono::milliseconds duration)
{
    elapsed_ += duration;
    std::erase_if(sleepers_, [](const auto& sleeper) { return sleeper->done; });
    for (const auto& sleeper : sleepers_) {
        // A 500 ms sleep wakes after advances of 200 and 300, as an end equal to now counts.
        if (sleeper->end <= now())
            finishLater(sleeper, false);
    }
}

std::vector<std::chrono::milliseconds> ManualTransferClock::requestedSleeps(std::chrono::milliseconds minimum) const
{
    std::vector<std::chrono::milliseconds> long_;
    std::copy_if(requested_.begin(), requested_.end(), std::back_inserter(long_),
        [minimum](auto duration) { return duration >= minimum; });
    return long_;
}

int ManualTransferClock::pendingSleeps() const
{
    return static_cast<int>(std::count_if(
        sleepers_.begin(), sleepers_.end(), [](const auto& sleeper) { return !sleeper->done; }));
}

} // namespace KestrovaTest
