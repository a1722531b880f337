/*
 * Exercises a single transfer job without a queue, a server or an event loop: values go in through
 * setters and come back through derived getters. Jobs come from makeJob, a new one for each table
 * row, so no state carries over from one case to the next. In the tables nullopt as a result means
 * that no figure can be given, which is kept apart from zero. The last test counts signals to pin
 * down which setter calls count as a change.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "KestrovaCore/Transfers/TransferJob.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;
using State = TransferJob::State;

namespace {

std::unique_ptr<TransferJob> makeJob(TransferJob::Direction direction = TransferJob::Direction::download,
    QString remote = QStringLiteral("/remote/name"), QString local = QStringLiteral("/tmp/local name"),
    std::optional<std::uint64_t> total = std::nullopt)
{
    return std::make_unique<TransferJob>(direction, ServerConfig{}, remote, local, false, total, std::nullopt);
}

} // namespace

TEST(TransferJob, NewJobStartsQueuedAndEmpty)
{
    auto job = makeJob();
    EXPECT_EQ(job->state(), State::queued());
    EXPECT_TRUE(job->detail().isEmpty());
    EXPECT_EQ(job->attempts(), 0);
    EXPECT_FALSE(job->decision());
    EXPECT_TRUE(job->speedSamples().empty());
    EXPECT_EQ(job->counter().read(), 0u);
    EXPECT_FALSE(job->id().isNull());
    // Both jobs are alive during the comparison and were built from the same arguments, so the ids
    // must differ by themselves.
    EXPECT_NE(job->id(), makeJob()->id());
}

TEST(TransferJob, FractionDone)
{
    struct Case {
        std::optional<std::uint64_t> total;
        std::uint64_t done;
        State state;
        std::optional<double> fraction;
    };
    // With an unknown or zero total there is no fraction until the job is completed, which counts
    // as 1.0 whatever the byte count. 25 of 100 gives 0.25; 150 of 100 is capped at 1.0.
    const Case cases[] = {
        {std::nullopt, 10, State::running(), std::nullopt},
        {std::nullopt, 10, State::completed(), 1.0},
        {0, 0, State::running(), std::nullopt},
        {0, 0, State::completed(), 1.0},
        {100, 25, State::running(), 0.25},
        {100, 150, State::running(), 1.0},
    };
    for (const auto& test : cases) {
        auto job = makeJob(TransferJob::Direction::download, QStringLiteral("/a"), QStringLiteral("/b"), test.total);
        job->setBytesDone(test.done);
        job->setState(test.state);
        EXPECT_EQ(job->fractionDone(), test.fraction) << test.done;
    }
}

TEST(TransferJob, SecondsRemaining)
{
    struct Case {
        std::optional<std::uint64_t> total;
        std::uint64_t done;
        double speed;
        std::optional<double> seconds;
    };
    // The first row is (2000 - 1000) / 250 = 4.0. A speed of 1 or less gives no estimate, though
    // 1000 / 1 could be computed, and neither does a job with nothing left. NaN needs its own row
    // because it fails every ordered comparison, so a plain "too slow" check would let it through.
    const Case cases[] = {
        {2000, 1000, 250, 4.0},
        {2000, 1000, 1, std::nullopt},
        {2000, 1000, 0.5, std::nullopt},
        {2000, 2000, 250, std::nullopt},
        {std::nullopt, 1000, 250, std::nullopt},
        {2000, 1000, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& test : cases) {
        auto job = makeJob(TransferJob::Direction::download, QStringLiteral("/a"), QStringLiteral("/b"), test.total);
        job->setBytesDone(test.done);
        job->setBytesPerSecond(test.speed);
        EXPECT_EQ(job->secondsRemaining(), test.seconds) << test.speed;
    }
}

TEST(TransferJob, NameComesFromTheReceivingSideOfADownloadAndTheRemotePathOfAnUpload)
{
    auto download = makeJob(TransferJob::Direction::download, QStringLiteral("/srv/remote.txt"), QStringLiteral("/tmp/a 2.txt"));
    EXPECT_EQ(download->name(), QStringLiteral("a 2.txt"));
    // The trailing slash must not lead to an empty name: "/a/b/" gives "b".
    auto upload = makeJob(TransferJob::Direction::upload, QStringLiteral("/a/b/"), QStringLiteral("/tmp/x"));
    EXPECT_EQ(upload->name(), QStringLiteral("b"));
}

TEST(TransferJob, DirectionsByStoredName)
{
    EXPECT_EQ(transferDirectionFromStoredName(QStringLiteral("upload")), TransferJob::Direction::upload);
    EXPECT_EQ(transferDirectionFromStoredName(QStringLiteral("download")), TransferJob::Direction::download);
    // Matching is case sensitive, and an unknown name gives nothing instead of a default
    // direction.
    EXPECT_FALSE(transferDirectionFromStoredName(QStringLiteral("Upload")));
    EXPECT_EQ(storedName(TransferJob::Direction::download), QStringLiteral("download"));
}

TEST(TransferJob, StatesCompareCaseAndPayload)
{
    ConflictInfo resumable{QStringLiteral("a"), 1, std::nullopt, 2, std::nullopt, true};
    ConflictInfo notResumable = resumable;
    notResumable.canResume = false;
    // The payload has to take part in equality because setState signals only when the state
    // differs: without it, a second retry would go unnoticed.
    EXPECT_NE(State::waitingForDecision(resumable), State::waitingForDecision(notResumable));
    EXPECT_NE(State::retrying(1), State::retrying(2));
    EXPECT_NE(State::failed(QStringLiteral("a")), State::failed(QStringLiteral("b")));
    EXPECT_EQ(State::running(), State::running());

    // The inner pair is isFinished, then isActive. No state has both, and queued alone has
    // neither.
    const std::pair<State, std::pair<bool, bool>> flags[] = {
        {State::waitingForDecision(resumable), {false, true}}, {State::retrying(1), {false, true}},
        {State::failed(QString()), {true, false}}, {State::queued(), {false, false}}, {State::scanning(), {false, true}},
        {State::running(), {false, true}}, {State::completed(), {true, false}}, {State::skipped(), {true, false}},
        {State::cancelled(), {true, false}}};
    for (const auto& [state, finishedActive] : flags) {
        EXPECT_EQ(state.isFinished(), finishedActive.first) << caseName(state.kind());
        EXPECT_EQ(state.isActive(), finishedActive.second) << caseName(state.kind());
    }
}

TEST(TransferJob, SignalsOnlyOnRealChanges)
{
    auto job = makeJob();
    int states = 0;
    int speeds = 0;
    int samples = 0;
    int any = 0;
    // Without a context object the lambdas run directly inside the setter, so the counters can be
    // read right after the calls.
    QObject::connect(job.get(), &TransferJob::stateChanged, [&] { ++states; });
    QObject::connect(job.get(), &TransferJob::bytesPerSecondChanged, [&] { ++speeds; });
    QObject::connect(job.get(), &TransferJob::speedSamplesChanged, [&] { ++samples; });
    QObject::connect(job.get(), &TransferJob::changed, [&] { ++any; });

    job->setState(State::running());
    job->setState(State::running());
    job->setState(State::retrying(1));
    job->setState(State::retrying(2));
    EXPECT_EQ(states, 3);

    job->setBytesPerSecond(0);
    job->setBytesPerSecond(5);
    job->setBytesPerSecond(std::nan(""));
    job->setBytesPerSecond(std::nan(""));
    EXPECT_EQ(speeds, 3);

    // Samples are not compared with the old ones: an empty list set over an empty list signals
    // both times.
    job->setSpeedSamples({});
    job->setSpeedSamples({});
    EXPECT_EQ(samples, 2);

    job->setDetail(QString());
    job->setDecision(std::nullopt);
    job->setAttempts(0);
    // The 3 + 3 + 2 specific signals bring one general signal each, 8 in all. The three setters
    // just above pass values a new job already has and add none.
    EXPECT_EQ(any, states + speeds + samples);
}
