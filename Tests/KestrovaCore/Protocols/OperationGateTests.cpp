/*
 * Checks that OperationGate lets one coroutine in at a time, in call order, and that a set
 * CancelFlag stays set. The gate tests start several holdGate() tasks on one gate and read the
 * result from the shared order list, where label marks entry and -label the end of the work.
 */
#include <gtest/gtest.h>

#include <stop_token>
#include <vector>

#include <QCoroTask>
#include <QCoroTimer>
#include <QTimer>

#include "KestrovaCore/Protocols/CancelFlag.h"
#include "KestrovaCore/Protocols/OperationGate.h"
#include "Support/RunTask.h"

using namespace Kestrova;
using namespace std::chrono_literals;

namespace {

// Holds gate and order by reference, so both must outlive the task. The holder lives until the
// coroutine ends, after -label is recorded.
QCoro::Task<void> holdGate(OperationGate& gate, std::vector<int>& order, int label, std::chrono::milliseconds work)
{
    auto holder = co_await gate.acquire();
    order.push_back(label);
    QTimer timer;
    timer.start(work);
    co_await timer;
    order.push_back(-label);
}

} // namespace

TEST(OperationGate, RunsOperationsOneAfterAnotherInCallOrder)
{
    OperationGate gate;
    std::vector<int> order;
    auto first = holdGate(gate, order, 1, 30ms);
    auto second = holdGate(gate, order, 2, 10ms);
    auto third = holdGate(gate, order, 3, 0ms);
    EXPECT_TRUE(gate.isBusy());
    EXPECT_EQ(gate.waiterCount(), 2u);
    // Awaiting the last in line is enough, since it enters only after the others. Overlapping work
    // would record 2 before -1.
    KestrovaTest::runTask(std::move(third));
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_FALSE(gate.isBusy());
    EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST(OperationGate, PassesStraightToTheOldestWaiter)
{
    OperationGate gate;
    auto holder = KestrovaTest::runTask(gate.acquire());
    std::vector<int> order;
    auto waiter = holdGate(gate, order, 1, 0ms);
    holder.release();
    // The gate stays busy while it passes to the waiter: a newcomer queues behind it.
    EXPECT_TRUE(gate.isBusy());
    auto newcomer = holdGate(gate, order, 2, 0ms);
    KestrovaTest::runTask(std::move(newcomer));
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2}));
    EXPECT_FALSE(gate.isBusy());
}

TEST(CancelFlag, StaysSetOnceSet)
{
    CancelFlag flag;
    EXPECT_FALSE(flag.isSet());
    flag.set();
    EXPECT_TRUE(flag.isSet());
}
