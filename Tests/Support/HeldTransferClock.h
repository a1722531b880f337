#pragma once

#include <chrono>

#include "KestrovaCore/Transfers/TransferClock.h"

namespace KestrovaTest {

// A transfer clock whose sleeps last until they are stopped: it paces nothing by itself, so
// the tests run the edit sessions' passes themselves.
class HeldTransferClock final : public Kestrova::TransferClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    QCoro::Task<bool> sleep(std::chrono::milliseconds, std::stop_token stop) override
    {
        co_return co_await system_.sleep(std::chrono::hours(1), std::move(stop));
    }

private:
    Kestrova::SystemTransferClock system_;
};

} // namespace KestrovaTest
