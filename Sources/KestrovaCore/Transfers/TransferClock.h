#pragma once

#include <chrono>
#include <stop_token>

// moc cannot parse the concepts in QCoro's headers.
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace Kestrova {

// Where the transfer queue takes its time from: the back-off pauses between retries, the
// refresh loop's tick and the time stamps of speed samples. Everything runs on the monotonic
// clock, so a change of the wall clock never stretches a pause or bends a speed. Tests install
// a clock they advance by hand and never sleep for real.
class TransferClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~TransferClock() = default;

    virtual TimePoint now() const = 0;
    // Resumes on the calling (UI) thread through its event loop after `duration`, or earlier,
    // giving false, when `stop` is requested.
    virtual QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// The steady clock and Qt timers.
class SystemTransferClock final : public TransferClock {
public:
    TimePoint now() const override;
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) override;
};

} // namespace Kestrova
