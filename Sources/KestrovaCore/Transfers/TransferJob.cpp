/*
 * Holds one transfer's observable state and tells both its own observers and the queue that lists
 * it about each change. The setters store the new value, emit the field's signal and then go
 * through notifyChanged, which ends in the queue's jobFieldChanged. A state change takes one extra
 * step first: the queue moves the job between its indexes using the old and new state. The
 * remaining functions derive the name, progress and time left from the stored fields on each call,
 * or turn directions and states into text.
 */
#include "KestrovaCore/Transfers/TransferJob.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Transfers/TransferQueue.h"

namespace Kestrova {

TransferJob::State TransferJob::State::waitingForDecision(ConflictInfo conflict)
{
    // Only the payload of the chosen kind is filled in; the others keep their defaults, so the
    // defaulted equality compares just what matters for this case.
    State state(Kind::waitingForDecision);
    state.conflict_ = std::move(conflict);
    return state;
}

TransferJob::State TransferJob::State::retrying(int attempt)
{
    // The attempt takes part in equality: going from retrying(1) to retrying(2) is a change that
    // setState passes on.
    State state(Kind::retrying);
    state.attempt_ = attempt;
    return state;
}

TransferJob::State TransferJob::State::failed(QString text)
{
    State state(Kind::failed);
    state.failureText_ = std::move(text);
    return state;
}

bool TransferJob::State::isFinished() const
{
    switch (kind_) {
    case Kind::failed:
    case Kind::completed:
    case Kind::skipped:
    case Kind::cancelled:
        return true;
    // Any kind not listed above counts as unfinished, and through isActive also as active unless
    // it is queued; a new final kind must be added to the list.
    default:
        return false;
    }
}

bool TransferJob::State::isActive() const
{
    return !isFinished() && kind_ != Kind::queued;
}

TransferJob::TransferJob(Direction direction, ServerConfig server, QString remotePath, QString localURL,
    bool isFolder, std::optional<std::uint64_t> totalBytes, std::optional<QDateTime> remoteModified)
    : TransferJob(direction, std::make_shared<const ServerConfig>(std::move(server)), std::move(remotePath),
          std::move(localURL), isFolder, totalBytes, std::move(remoteModified))
{
}

// The job starts queued and belongs to no queue. Until a queue adopts it, setters emit only the
// job's own signals, as when enqueueFile sets the decision before appending the job.
TransferJob::TransferJob(Direction direction, std::shared_ptr<const ServerConfig> server, QString remotePath,
    QString localURL, bool isFolder, std::optional<std::uint64_t> totalBytes, std::optional<QDateTime> remoteModified)
    : id_(QUuid::createUuid())
    , direction_(direction)
    , server_(std::move(server))
    , isFolder_(isFolder)
    , remotePath_(std::move(remotePath))
    , localURL_(std::move(localURL))
    , totalBytes_(totalBytes)
    , remoteModified_(std::move(remoteModified))
{
}

TransferJob::~TransferJob() = default;

void TransferJob::notifyChanged()
{
    emit changed();
    // Read after the emit on purpose: a slot may have called removeFinished, which clears the
    // pointer of a finished job.
    if (queue_)
        queue_->jobFieldChanged(*this);
}

// Stores the value and emits the field's signal when it differs.
#define KESTROVA_SET_OBSERVED(field, value, signal) \
    do {                                            \
        if (field == value)                         \
            return;                                 \
        field = std::move(value);                   \
        emit signal();                              \
        notifyChanged();                            \
    } while (false)

void TransferJob::setRemotePath(QString remotePath)
{
    // The macro's return leaves the setter itself, so an equal value emits nothing at all.
    KESTROVA_SET_OBSERVED(remotePath_, remotePath, remotePathChanged);
}

void TransferJob::setLocalURL(QString localURL)
{
    KESTROVA_SET_OBSERVED(localURL_, localURL, localURLChanged);
}

void TransferJob::setTotalBytes(std::optional<std::uint64_t> totalBytes)
{
    KESTROVA_SET_OBSERVED(totalBytes_, totalBytes, totalBytesChanged);
}

void TransferJob::setBytesDone(std::uint64_t bytesDone)
{
    KESTROVA_SET_OBSERVED(bytesDone_, bytesDone, bytesDoneChanged);
}

void TransferJob::setBytesPerSecond(double bytesPerSecond)
{
    // NaN never equals itself: a NaN on either side counts as a change.
    const bool same = bytesPerSecond_ == bytesPerSecond && !std::isnan(bytesPerSecond);
    if (same)
        return;
    bytesPerSecond_ = bytesPerSecond;
    emit bytesPerSecondChanged();
    notifyChanged();
}

void TransferJob::setState(State state)
{
    if (state_ == state)
        return;
    // The new state must be stored before the queue is told: it reads the new state from the job
    // and takes the old one from `previous`. For a file going from queued to running, it leaves
    // its server's queued files, joins the active jobs and raises the active count by one.
    State previous = std::exchange(state_, std::move(state));
    // The queue's counts and indexes follow before anyone observing the job hears of it.
    if (queue_)
        queue_->jobStateChanged(*this, previous);
    emit stateChanged();
    notifyChanged();
}

void TransferJob::setDetail(QString detail)
{
    KESTROVA_SET_OBSERVED(detail_, detail, detailChanged);
}

void TransferJob::setRemoteModified(std::optional<QDateTime> remoteModified)
{
    KESTROVA_SET_OBSERVED(remoteModified_, remoteModified, remoteModifiedChanged);
}

void TransferJob::setDecision(std::optional<ConflictPolicy> decision)
{
    KESTROVA_SET_OBSERVED(decision_, decision, decisionChanged);
}

void TransferJob::setAttempts(int attempts)
{
    KESTROVA_SET_OBSERVED(attempts_, attempts, attemptsChanged);
}

#undef KESTROVA_SET_OBSERVED

void TransferJob::setSpeedSamples(std::vector<SpeedSample> speedSamples)
{
    speedSamples_ = std::move(speedSamples);
    emit speedSamplesChanged();
    notifyChanged();
}

QString TransferJob::name() const
{
    // For "/home/a/b.txt" the last slash is at 7, so the name starts at 8: "b.txt". Without a
    // slash, lastIndexOf gives -1 and the whole text is the name.
    if (direction_ == Direction::download)
        return localURL_.mid(localURL_.lastIndexOf(QLatin1Char('/')) + 1);
    return RemotePath::lastComponent(remotePath_);
}

std::optional<double> TransferJob::fractionDone() const
{
    // A total of 0 is skipped to avoid dividing by it, so an empty file shows no fraction until it
    // completes. With 150 bytes done of 100, the cap gives 1.0.
    if (totalBytes_ && *totalBytes_ != 0)
        return std::min(1.0, static_cast<double>(bytesDone_) / static_cast<double>(*totalBytes_));
    if (state_.kind() == State::Kind::completed)
        return 1.0;
    return std::nullopt;
}

std::optional<double> TransferJob::secondsRemaining() const
{
    // The negated comparison also turns away a NaN speed. The last test keeps the unsigned
    // subtraction below from wrapping around. With 400 of 1000 bytes done at 200 bytes per second,
    // 3 seconds remain.
    if (!totalBytes_ || !(bytesPerSecond_ > 1) || bytesDone_ >= *totalBytes_)
        return std::nullopt;
    return static_cast<double>(*totalBytes_ - bytesDone_) / bytesPerSecond_;
}

QString storedName(TransferJob::Direction direction)
{
    // These texts must stay in step with transferDirectionFromStoredName, which reads them back.
    return direction == TransferJob::Direction::upload ? QStringLiteral("upload") : QStringLiteral("download");
}

std::optional<TransferJob::Direction> transferDirectionFromStoredName(const QString& text)
{
    // The comparison is case-sensitive: "Upload" gives nothing.
    if (text == QLatin1String("upload"))
        return TransferJob::Direction::upload;
    if (text == QLatin1String("download"))
        return TransferJob::Direction::download;
    return std::nullopt;
}

const char* caseName(TransferJob::State::Kind kind)
{
    using Kind = TransferJob::State::Kind;
    // Without a default case, a compiler can warn when a new kind has no name here; a value
    // outside the enum falls through to "?".
    switch (kind) {
    case Kind::waitingForDecision: return "waitingForDecision";
    case Kind::retrying: return "retrying";
    case Kind::failed: return "failed";
    case Kind::queued: return "queued";
    case Kind::scanning: return "scanning";
    case Kind::running: return "running";
    case Kind::completed: return "completed";
    case Kind::skipped: return "skipped";
    case Kind::cancelled: return "cancelled";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& stream, const TransferJob::State& state)
{
    stream << caseName(state.kind());
    // Each payload is read only for the kind that sets it, so retrying with attempt 2 prints
    // "retrying(2)" and running prints just its name.
    switch (state.kind()) {
    case TransferJob::State::Kind::retrying:
        return stream << '(' << state.attempt() << ')';
    case TransferJob::State::Kind::failed:
        return stream << "(\"" << state.failureText().toStdString() << "\")";
    case TransferJob::State::Kind::waitingForDecision:
        return stream << "(\"" << state.conflict().name.toStdString() << "\", canResume " << state.conflict().canResume
                      << ')';
    default:
        return stream;
    }
}

} // namespace Kestrova
