// The queue against an FTP server that takes two sessions from one address and greets a third
// with 421, as vsftpd's max_per_ip and pure-ftpd's -C do: with the queue allowed more connections
// than the server, every job still completes, without spending a retry on the server's limit.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ManualTransferClock.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ScriptedFtpServer.h"
#include "Support/TransferQueueHarness.h"

using namespace Kestrova;
using namespace KestrovaTest;
using namespace std::chrono_literals;
using State = TransferJob::State;

namespace {

class QueueOnATwoSessionServer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.isRunning()) << server_.log().toStdString();
        ASSERT_TRUE(local_.isValid());
        config_ = loopbackServerConfig(ServerProtocol::ftp, server_.port(), server_.username());
    }

    void startQueue(int connectionsPerServer)
    {
        AppSettings settings;
        settings.connectionsPerServer = connectionsPerServer;
        settings.automaticRetries = 3;
        queue_ = std::make_unique<TransferQueue>(settings, clock_);
        queue_->setPoolProvider([this, connectionsPerServer](ServerConfig server)
                                    -> QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> {
            if (!pool_)
                pool_ = ConnectionPool::create(server, Credentials{server_.password(), std::nullopt},
                    ConnectionFactory(std::make_shared<TrustStore>(), 10), transcript_, connectionsPerServer);
            // A copy: GCC 12 moves from a member named in co_return.
            std::shared_ptr<ConnectionPool> lent = pool_;
            co_return lent;
        });
    }

    void TearDown() override
    {
        queue_.reset();
        if (pool_)
            runTask(pool_->closeAll());
        pool_.reset();
    }

    std::shared_ptr<TransferJob> download(const QString& name, const QByteArray& content)
    {
        QFile file(server_.homeFolder() + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return nullptr;
        file.close();
        return queue_->enqueueFile(TransferJob::Direction::download, config_, QLatin1Char('/') + name,
            local_.filePath(name), content.size(), std::nullopt, std::nullopt);
    }

    QByteArray downloaded(const TransferJob& job) const
    {
        QFile file(job.localURL());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Lets the jobs run to their ends. A retry's back-off is passed at once, so that a job that
    // spent retries shows it in its attempts rather than as a test that never ends.
    bool allFinish(int seconds)
    {
        return spinUntil(
            [&] {
                for (const auto& job : queue_->jobs())
                    if (job->state().kind() == State::Kind::retrying)
                        clock_->advance(8s);
                return !queue_->hasUnfinishedJobs();
            },
            seconds);
    }

    std::string transcriptText() const { return transcript_->text().toStdString(); }

    ScriptedFtpServer server_{ScriptedFtpMode::twoSessions};
    QTemporaryDir local_;
    ServerConfig config_;
    std::shared_ptr<ManualTransferClock> clock_ = std::make_shared<ManualTransferClock>();
    std::shared_ptr<Transcript> transcript_ = std::make_shared<Transcript>(Transcript::standardCapacity);
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<TransferQueue> queue_;
};

} // namespace

TEST_F(QueueOnATwoSessionServer, EveryDownloadCompletesWithoutARetryWhenTheQueueAllowsMoreSessions)
{
    startQueue(3);
    std::vector<std::pair<std::shared_ptr<TransferJob>, QByteArray>> jobs;
    for (int index = 0; index < 12; ++index) {
        const QByteArray content = QByteArray::number(index).repeated(1000 + index);
        auto job = download(QStringLiteral("file-%1.txt").arg(index), content);
        ASSERT_TRUE(job);
        jobs.emplace_back(job, content);
    }
    ASSERT_TRUE(allFinish(60)) << transcriptText();
    for (const auto& [job, content] : jobs) {
        EXPECT_EQ(job->state(), State::completed()) << job->name().toStdString() << ": " << job->detail().toStdString();
        EXPECT_EQ(job->attempts(), 0) << job->name().toStdString();
        EXPECT_EQ(downloaded(*job), content) << job->name().toStdString();
    }
    // The pool went on with the two sessions the server took.
    EXPECT_LE(pool_->idleCount(), 2u);
}

// The cancelled job's session ends on our side at once, but the server, busy sending, sees it
// end a moment later: the next job's session is refused in between.
TEST_F(QueueOnATwoSessionServer, AJobThatFollowsACancelledOneGetsASessionOnceTheServerSeesTheOldOneEnd)
{
    startQueue(2);
    const QByteArray large(ScriptedFtpServer::throttledBytesPerSecond * 3, 'L');
    auto busy = download(QStringLiteral("busy.bin"), large);
    auto cancelled = download(QStringLiteral("cancelled.bin"), large);
    const QByteArray small("follows the cancelled download");
    auto follower = download(QStringLiteral("follower.txt"), small);
    ASSERT_TRUE(busy && cancelled && follower);
    ASSERT_TRUE(spinUntil([&] { return busy->counter().read() > 0 && cancelled->counter().read() > 0; }, 20))
        << transcriptText() << busy->state() << busy->counter().read() << cancelled->state() << cancelled->counter().read() << server_.log().toStdString();
    queue_->cancel(*cancelled);
    ASSERT_TRUE(allFinish(60)) << transcriptText();
    EXPECT_EQ(cancelled->state(), State::cancelled());
    EXPECT_EQ(busy->state(), State::completed()) << busy->detail().toStdString();
    EXPECT_EQ(follower->state(), State::completed()) << follower->detail().toStdString() << transcriptText();
    EXPECT_EQ(follower->attempts(), 0);
    EXPECT_EQ(downloaded(*follower), small);
    EXPECT_EQ(downloaded(*busy), large);
}
