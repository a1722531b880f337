#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Store/ConflictPolicy.h"
#include "KestrovaCore/Transfers/ConflictInfo.h"
#include "KestrovaCore/Transfers/ProgressCounter.h"
#include "KestrovaCore/Transfers/TransferClock.h"

namespace Kestrova {

class TransferQueue;

// One entry of the transfer queue: one file or one folder moved in one direction between a
// server and the local disk. Lives on the UI thread and is shared (std::shared_ptr) by the
// queue's list, the job's running task and the windows; only `counter()` is touched from other
// threads.
//
// Every observed field has its own change signal, emitted only when the stored value really
// changes (`speedSamples` always notifies, `bytesPerSecond` also when either value is NaN);
// `changed()` follows every one of them, and the queue repeats it as `jobChanged(job)` for the
// jobs in its list, so a table of many jobs needs one connection, not one per job.
//
// Local locations are absolute local paths ("/"-separated QStrings), as everywhere in the core.
class TransferJob final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferJob)

public:
    enum class Direction { upload, download };

    // Where a job stands; equal when case and payload are equal.
    class State {
    public:
        enum class Kind { waitingForDecision, retrying, failed, queued, scanning, running, completed, skipped, cancelled };

        State() = default;
        static State waitingForDecision(ConflictInfo conflict);
        static State retrying(int attempt);
        static State failed(QString text);
        static State queued() { return State(Kind::queued); }
        static State scanning() { return State(Kind::scanning); }
        static State running() { return State(Kind::running); }
        static State completed() { return State(Kind::completed); }
        static State skipped() { return State(Kind::skipped); }
        static State cancelled() { return State(Kind::cancelled); }

        Kind kind() const { return kind_; }
        // waitingForDecision: the conflict the prompt shows.
        const ConflictInfo& conflict() const { return conflict_; }
        // retrying: the number of this retry, 1 for the first.
        int attempt() const { return attempt_; }
        // failed: the error's description.
        const QString& failureText() const { return failureText_; }

        // failed, completed, skipped or cancelled.
        bool isFinished() const;
        // Neither finished nor queued: waiting for a decision, retrying, scanning or running.
        bool isActive() const;

        bool operator==(const State&) const = default;

    private:
        explicit State(Kind kind) : kind_(kind) {}

        Kind kind_ = Kind::queued;
        ConflictInfo conflict_;
        int attempt_ = 0;
        QString failureText_;
    };

    // A (time, bytes done) sample from which the refresh loop computes the speed.
    struct SpeedSample {
        TransferClock::TimePoint time;
        std::uint64_t count = 0;

        bool operator==(const SpeedSample&) const = default;
    };

    // An upload's destination as the job found it before its first byte went out, and how far
    // its sending has got there: a retry continues the remote file only when the job itself
    // changed it. A server that stores uploads under a temporary name leaves the old copy in
    // place after a cut, and appending onto that copy would splice two files. Kept by the
    // queue's upload step across attempts and runs.
    struct UploadStart {
        QString remotePath;
        // Nothing: no item stood there.
        std::optional<RemoteItem> found;
        // The furthest position the client was handed bytes up to; nothing before any.
        std::optional<std::uint64_t> sentUpTo;
    };

    TransferJob(Direction direction, ServerConfig server, QString remotePath, QString localURL, bool isFolder,
        std::optional<std::uint64_t> totalBytes, std::optional<QDateTime> remoteModified);
    // The same with a server configuration shared by many jobs (the children of a folder).
    TransferJob(Direction direction, std::shared_ptr<const ServerConfig> server, QString remotePath,
        QString localURL, bool isFolder, std::optional<std::uint64_t> totalBytes,
        std::optional<QDateTime> remoteModified);
    ~TransferJob() override;

    // Fixed.
    const QUuid& id() const { return id_; }
    Direction direction() const { return direction_; }
    const ServerConfig& server() const { return *server_; }
    const std::shared_ptr<const ServerConfig>& sharedServer() const { return server_; }
    bool isFolder() const { return isFolder_; }
    ProgressCounter& counter() const { return counter_; }

    // Observed.
    const QString& remotePath() const { return remotePath_; }
    void setRemotePath(QString remotePath);
    const QString& localURL() const { return localURL_; }
    void setLocalURL(QString localURL);
    const std::optional<std::uint64_t>& totalBytes() const { return totalBytes_; }
    void setTotalBytes(std::optional<std::uint64_t> totalBytes);
    std::uint64_t bytesDone() const { return bytesDone_; }
    void setBytesDone(std::uint64_t bytesDone);
    double bytesPerSecond() const { return bytesPerSecond_; }
    void setBytesPerSecond(double bytesPerSecond);
    const State& state() const { return state_; }
    void setState(State state);
    const QString& detail() const { return detail_; }
    void setDetail(QString detail);
    const std::optional<QDateTime>& remoteModified() const { return remoteModified_; }
    void setRemoteModified(std::optional<QDateTime> remoteModified);
    const std::optional<ConflictPolicy>& decision() const { return decision_; }
    void setDecision(std::optional<ConflictPolicy> decision);
    int attempts() const { return attempts_; }
    void setAttempts(int attempts);
    const std::vector<SpeedSample>& speedSamples() const { return speedSamples_; }
    // Always notifies.
    void setSpeedSamples(std::vector<SpeedSample> speedSamples);

    // Computed.
    // A download: the last component of the local file; an upload: that of the remote path.
    QString name() const;
    // bytesDone / totalBytes capped at 1 when the size is known and not 0; else 1 once
    // completed; else nothing.
    std::optional<double> fractionDone() const;
    // The bytes left at the current speed, when the size is known, the speed above 1 byte per
    // second and bytes are left.
    std::optional<double> secondsRemaining() const;

signals:
    void remotePathChanged();
    void localURLChanged();
    void totalBytesChanged();
    void bytesDoneChanged();
    void bytesPerSecondChanged();
    void stateChanged();
    void detailChanged();
    void remoteModifiedChanged();
    void decisionChanged();
    void attemptsChanged();
    void speedSamplesChanged();
    // After every one of the signals above.
    void changed();

private:
    friend class JobsInListOrder;
    friend class TransferQueue;
    friend class TransferQueueSteps;

    void notifyChanged();

    const QUuid id_;
    const Direction direction_;
    const std::shared_ptr<const ServerConfig> server_;
    const bool isFolder_;
    mutable ProgressCounter counter_;

    QString remotePath_;
    QString localURL_;
    std::optional<std::uint64_t> totalBytes_;
    std::uint64_t bytesDone_ = 0;
    double bytesPerSecond_ = 0;
    State state_;
    QString detail_;
    std::optional<QDateTime> remoteModified_;
    std::optional<ConflictPolicy> decision_;
    int attempts_ = 0;
    std::vector<SpeedSample> speedSamples_;

    std::optional<UploadStart> uploadStart_;

    // Set by the queue while the job is in its list: its position there (kept current by the
    // queue, so finding a job's row costs nothing) and the queue to tell of changes.
    TransferQueue* queue_ = nullptr;
    qsizetype listIndex_ = -1;
};

// "upload" or "download".
QString storedName(TransferJob::Direction direction);
// Only the exact texts are accepted.
std::optional<TransferJob::Direction> transferDirectionFromStoredName(const QString& text);

// The case name, e.g. "waitingForDecision": for logs and test output.
const char* caseName(TransferJob::State::Kind kind);
// The case name and its payload, for logs and test output.
std::ostream& operator<<(std::ostream& stream, const TransferJob::State& state);

} // namespace Kestrova
