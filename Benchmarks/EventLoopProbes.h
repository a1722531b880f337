#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <QObject>
#include <QTimer>

// What the benchmarks that watch the UI thread share: how long its event loop was kept from
// running, and how much memory the process holds right now.
namespace KestrovaBenchmark {

// The longest gap between two ticks of a 5 ms precise timer, beyond its 5 ms: the longest
// time the event loop could not run.
class EventLoopStallMeter {
public:
    EventLoopStallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const auto stall = now - last_ - tick;
            longest_ = std::max(longest_, stall);
            if (stall > frame)
                ++stallsOverFrame_;
            last_ = now;
        });
    }
    void start()
    {
        last_ = Clock::now();
        longest_ = {};
        stallsOverFrame_ = 0;
        timer_.start(tick);
    }
    // Stops watching and answers the longest stall in milliseconds.
    double stop()
    {
        timer_.stop();
        return std::chrono::duration<double, std::milli>(longest_).count();
    }
    // How many stalls of the last watch were longer than one frame (16 ms).
    int stallsOverFrame() const { return stallsOverFrame_; }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds tick{5};
    static constexpr std::chrono::milliseconds frame{16};
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_{};
    int stallsOverFrame_ = 0;
};

// This process's resident memory now, in KiB.
inline long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace KestrovaBenchmark
