#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "KestrovaCore/Store/LatestStateWriter.h"

using namespace Kestrova;

namespace {

// A write that stays inside until the test lets it go, as a stalled disk keeps a flush.
class Stall {
public:
    void enter()
    {
        std::unique_lock lock(mutex_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void waitUntilInside()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return inside_; });
    }
    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
};

struct Record {
    std::mutex mutex;
    std::vector<int> written;
    std::vector<std::thread::id> threads;

    LatestStateWriter::Write writing(int state, Stall* stall = nullptr, bool fails = false)
    {
        return [this, state, stall, fails]() -> LatestStateWriter::Outcome {
            if (stall)
                stall->enter();
            const std::lock_guard lock(mutex);
            written.push_back(state);
            threads.push_back(std::this_thread::get_id());
            if (fails)
                return std::unexpected(QStringLiteral("disk full"));
            return {};
        };
    }
};

} // namespace

TEST(LatestStateWriter, AStalledWriteHoldsNoCallerAndOnlyTheLatestStateFollowsIt)
{
    Record record;
    Stall stall;
    LatestStateWriter writer;
    auto first = writer.submit(record.writing(1, &stall));
    stall.waitUntilInside();

    QElapsedTimer clock;
    clock.start();
    auto second = writer.submit(record.writing(2));
    auto third = writer.submit(record.writing(3, nullptr, true));
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_FALSE(writer.waitForPendingWrites(QDeadlineTimer(50)));

    stall.release();
    ASSERT_TRUE(writer.waitForPendingWrites(QDeadlineTimer(10000)));
    EXPECT_EQ(record.written, (std::vector<int>{1, 3}));
    for (const auto thread : record.threads)
        EXPECT_NE(thread, std::this_thread::get_id());
    // The replaced state learns the outcome of the write that carried it.
    EXPECT_TRUE(first.result());
    EXPECT_EQ(second.result(), std::unexpected(QStringLiteral("disk full")));
    EXPECT_EQ(third.result(), second.result());
}

TEST(LatestStateWriter, WhatWaitsIsWrittenBeforeTheWriterGoes)
{
    Record record;
    Stall stall;
    {
        LatestStateWriter writer;
        writer.submit(record.writing(1, &stall));
        stall.waitUntilInside();
        writer.submit(record.writing(2));
        std::jthread releaser([&stall] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stall.release();
        });
    }
    EXPECT_EQ(record.written, (std::vector<int>{1, 2}));
}
