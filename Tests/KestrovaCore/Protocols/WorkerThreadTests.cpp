#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KestrovaCore/Protocols/WorkerThread.h"
#include "Support/RunTask.h"

using namespace Kestrova;

namespace {

// A value that counts the copies made of it.
struct CopyCounted {
    static inline std::atomic<int> copies = 0;

    CopyCounted() = default;
    CopyCounted(const CopyCounted& other) : payload(other.payload) { ++copies; }
    CopyCounted(CopyCounted&&) noexcept = default;
    CopyCounted& operator=(const CopyCounted& other)
    {
        payload = other.payload;
        ++copies;
        return *this;
    }
    CopyCounted& operator=(CopyCounted&&) noexcept = default;

    std::vector<int> payload;
    std::thread::id madeOn;
};

} // namespace

// A job's value reaches the awaiting thread by move: a copy of a listing of 100,000 items,
// made and freed on the UI thread, held it for half a second.
TEST(WorkerThread, HandsTheJobsValueOverWithoutACopy)
{
    WorkerThread worker(QStringLiteral("test worker"));
    CopyCounted::copies = 0;
    auto job = [] {
        CopyCounted value;
        value.payload = {1, 2, 3};
        value.madeOn = std::this_thread::get_id();
        return value;
    };
    const CopyCounted value = KestrovaTest::runTask(worker.run(job));
    EXPECT_EQ(value.payload, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(value.madeOn, std::this_thread::get_id());
    EXPECT_EQ(CopyCounted::copies.load(), 0);

    // A job with no value still runs, in order after the one before.
    bool ran = false;
    KestrovaTest::runTask(worker.run([&ran] { ran = true; }));
    EXPECT_TRUE(ran);
}
