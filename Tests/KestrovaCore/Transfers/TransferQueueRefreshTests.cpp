#include <gtest/gtest.h>

#include "KestrovaCore/Transfers/TransferQueueSteps.h"
#include "Support/QtPrinters.h"
#include "Support/TransferQueueHarness.h"

using namespace Kestrova;
using namespace KestrovaTest;
using namespace std::chrono_literals;
using State = TransferJob::State;

namespace {

class ProgressRefresh : public TransferQueueHarness {
protected:
    void SetUp() override
    {
        TransferQueueHarness::SetUp();
        server = newServer();
        servers[server.id]->addFile(QStringLiteral("/f"), bytesOf(10));
        hold = servers[server.id]->holdCall(QStringLiteral("download"));
        job = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/f"),
            localPath(QStringLiteral("f")), 100'000'000, std::nullopt, std::nullopt);
        ASSERT_TRUE(spinUntil([&] { return hold->reached(); }));
    }

    void TearDown() override
    {
        queue->cancelAll();
        hold->release();
        settle();
        TransferQueueHarness::TearDown();
    }

    // One tick of the loop: 250 ms pass and the loop's next pass runs.
    void tick()
    {
        clock->advance(250ms);
        settle(5);
    }

    ServerConfig server;
    std::shared_ptr<FakeTransferServer::Hold> hold;
    std::shared_ptr<TransferJob> job;
};

} // namespace

TEST_F(ProgressRefresh, SpeedOverTheLastThreeSecondsFromTheThirdPassOn)
{
    std::uint64_t count = 0;
    std::vector<double> speeds;
    for (int pass = 0; pass < 20; ++pass) {
        speeds.push_back(job->bytesPerSecond());
        count += 250'000;
        job->counter().store(count);
        tick();
        EXPECT_EQ(job->bytesDone(), count);
    }
    // The first pass ran as the job started; the second sees samples 0.25 s apart: no speed
    // yet. The third has a sample 0.5 s old.
    EXPECT_EQ(speeds[1], 0);
    EXPECT_NEAR(speeds[2], 1'000'000, 1);
    EXPECT_NEAR(job->bytesPerSecond(), 1'000'000, 1);
    EXPECT_LE(job->speedSamples().size(), 13u);
    EXPECT_GE(job->speedSamples().size(), 12u);
    ASSERT_TRUE(job->secondsRemaining());
    EXPECT_NEAR(*job->secondsRemaining(), (100'000'000.0 - count) / 1'000'000, 0.01);
}

TEST_F(ProgressRefresh, ACounterThatWentDownIsFollowedAndTheSpeedWaits)
{
    // Long enough that every sample in the window counts more than the drop below.
    for (int pass = 1; pass <= 16; ++pass) {
        job->counter().store(pass * 100'000u);
        tick();
    }
    const double before = job->bytesPerSecond();
    EXPECT_GT(before, 0);
    job->counter().store(50'000);
    tick();
    EXPECT_EQ(job->bytesDone(), 50'000u);
    EXPECT_EQ(job->bytesPerSecond(), before);
    // Once the higher samples are older than 3 s, the speed is measured again: nothing moves.
    for (int pass = 0; pass < 14; ++pass)
        tick();
    EXPECT_EQ(job->bytesPerSecond(), 0);
}

TEST_F(ProgressRefresh, TheLoopEndsWhenNothingIsLeftAndStartsAgainForNewWork)
{
    EXPECT_TRUE(TransferQueueSteps::refreshPass(*queue));
    queue->cancel(*job);
    hold->release();
    ASSERT_TRUE(finishes(*job));
    settle();
    const auto sleepsBefore = clock->requestedSleeps().size();
    tick();
    tick();
    // No pass asked for another tick once the job had ended.
    EXPECT_LE(clock->requestedSleeps().size(), sleepsBefore + 1);
    EXPECT_FALSE(TransferQueueSteps::refreshPass(*queue));
    EXPECT_EQ(clock->pendingSleeps(), 0);

    hold = servers[server.id]->holdCall(QStringLiteral("download"));
    job = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/f"),
        localPath(QStringLiteral("g")), 10, std::nullopt, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return hold->reached(); }));
    job->counter().store(7);
    settle(5);
    EXPECT_EQ(clock->pendingSleeps(), 1);
    EXPECT_EQ(job->bytesDone(), 0u);
    tick();
    EXPECT_EQ(job->bytesDone(), 7u);
}
