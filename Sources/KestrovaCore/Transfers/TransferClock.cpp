#include "KestrovaCore/Transfers/TransferClock.h"

#include <coroutine>
#include <memory>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace Kestrova {

namespace {

// One sleep, shared by its timer, its stop callback and the sleeping coroutine; whichever
// comes first resumes the coroutine, the other finds it done.
struct SleepState {
    std::coroutine_handle<> continuation;
    bool done = false;
    bool stopped = false;

    void finish(bool byStop)
    {
        if (done || !continuation)
            return;
        done = true;
        stopped = byStop;
        continuation.resume();
    }
};

struct SleepAwaiter {
    std::shared_ptr<SleepState> state;

    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> continuation) { state->continuation = continuation; }
    bool await_resume() const noexcept { return !state->stopped; }
};

// Both ends of a sleep resume the sleeper from the event loop of the application's thread,
// never inside the code that requested the stop.
void finishLater(std::weak_ptr<SleepState> weakState, bool byStop)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weakState, byStop] {
            if (auto state = weakState.lock())
                state->finish(byStop);
        },
        Qt::QueuedConnection);
}

} // namespace

TransferClock::TimePoint SystemTransferClock::now() const
{
    return std::chrono::steady_clock::now();
}

QCoro::Task<bool> SystemTransferClock::sleep(std::chrono::milliseconds duration, std::stop_token stop)
{
    if (stop.stop_requested())
        co_return false;
    auto state = std::make_shared<SleepState>();
    std::weak_ptr<SleepState> weakState = state;
    // Qt's timers run on the monotonic clock; a precise timer keeps the refresh tick at 250 ms.
    QTimer::singleShot(duration, Qt::PreciseTimer, QCoreApplication::instance(),
        [weakState] {
            if (auto state = weakState.lock())
                state->finish(false);
        });
    std::stop_callback onStop(stop, [weakState] { finishLater(weakState, true); });
    // A named awaiter: GCC 12 destroys a braced temporary inside a co_await expression twice.
    SleepAwaiter awaiter{state};
    co_return co_await awaiter;
}

} // namespace Kestrova
