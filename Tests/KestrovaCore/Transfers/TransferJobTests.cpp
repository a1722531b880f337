#include <gtest/gtest.h>

#include "KestrovaCore/Transfers/TransferJob.h"

using namespace Kestrova;

TEST(TransferJob, NewJobStartsQueuedAndEmpty)
{
    TransferJob job(TransferJob::Direction::download, ServerConfig{}, QStringLiteral("/a"), QStringLiteral("/tmp/a"),
        false, std::nullopt, std::nullopt);
    EXPECT_EQ(job.state(), TransferJob::State::queued());
    EXPECT_TRUE(job.detail().isEmpty());
    EXPECT_EQ(job.attempts(), 0);
    EXPECT_FALSE(job.decision());
    EXPECT_TRUE(job.speedSamples().empty());
    EXPECT_EQ(job.counter().read(), 0u);
}
