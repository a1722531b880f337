#pragma once

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

#include "KestrovaCore/Transfers/TransferClock.h"

namespace KestrovaTest {

// A transfer clock that only moves when the test says so. Sleepers whose time has come are
// resumed from the event loop, as the real clock's timers resume them.
class ManualTransferClock final : public Kestrova::TransferClock {
public:
    TimePoint now() const override { return start_ + elapsed_; }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) override;

    // Moves time on and wakes every sleeper whose end has passed.
    void advance(std::chrono::milliseconds duration);
    // Every sleep asked for, in order.
    const std::vector<std::chrono::milliseconds>& requestedSleeps() const { return requested_; }
    // The sleeps asked for that last at least `minimum` (the back-off pauses, not the refresh tick).
    std::vector<std::chrono::milliseconds> requestedSleeps(std::chrono::milliseconds minimum) const;
    int pendingSleeps() const;

    struct Sleeper {
        TimePoint end;
        std::coroutine_handle<> continuation;
        bool done = false;
        bool stopped = false;
        void finish(bool byStop);
    };

private:
    TimePoint start_ = TimePoint(std::chrono::hours(1000));
    std::chrono::milliseconds elapsed_{0};
    std::vector<std::chrono::milliseconds> requested_;
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

} // namespace KestrovaTest
