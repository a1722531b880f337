#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Transfers/EditRules.h"

namespace Kestrova {

class ExternalEditor;
class TransferJob;

// One remote file open in a local editor: the local copy, the server's version it is based on
// (the baseline), the last save acted upon and the re-upload in flight. Lives on the UI thread;
// only the ExternalEditor changes it. Every observed field has its own change signal, emitted
// only on a real change (`lastSeenLocal` and `pendingJob` always notify); `changed()` follows
// each of them.
class EditSession final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditSession)

public:
    // What the session is doing, or why it stopped uploading; equal when case and payload are.
    class State {
    public:
        enum class Kind {
            watching,  // local saves are watched; nothing is in flight
            uploading, // a re-upload of the local copy is in the transfer queue
            conflict,  // the server's copy changed since the local copy was taken; the user decides
            failed,    // the last check or upload failed; the next save tries again
        };

        State() = default;
        static State watching() { return State(Kind::watching); }
        static State uploading() { return State(Kind::uploading); }
        static State conflict(std::optional<QDateTime> serverModified);
        static State failed(QString text);

        Kind kind() const { return kind_; }
        // conflict: the server's modification date at the check, when it gave one.
        const std::optional<QDateTime>& serverModified() const { return serverModified_; }
        // failed: the text shown to the user.
        const QString& failureText() const { return failureText_; }

        bool operator==(const State&) const = default;

    private:
        explicit State(Kind kind) : kind_(kind) {}

        Kind kind_ = Kind::watching;
        std::optional<QDateTime> serverModified_;
        QString failureText_;
    };

    EditSession(ServerConfig server, QString remotePath, QString localURL);
    ~EditSession() override;

    // Fixed.
    const QUuid& id() const { return id_; }
    // The configuration the session was begun with.
    const ServerConfig& server() const { return server_; }
    // The remote file's path exactly as the listing gave it.
    const QString& remotePath() const { return remotePath_; }
    // The local copy the editor application opens.
    const QString& localURL() const { return localURL_; }
    // The remote file's name (the local copy's).
    QString name() const;
    // The session's own folder in the edit cache.
    QString folder() const;

    // Observed.
    const State& state() const { return state_; }
    int uploads() const { return uploads_; }
    const std::optional<QDateTime>& lastUpload() const { return lastUpload_; }
    const std::optional<QDateTime>& baselineRemoteModified() const { return baselineRemoteModified_; }
    const std::optional<std::uint64_t>& baselineRemoteSize() const { return baselineRemoteSize_; }
    const EditRules::LocalSignature& lastSeenLocal() const { return lastSeenLocal_; }
    const std::shared_ptr<TransferJob>& pendingJob() const { return pendingJob_; }

signals:
    void stateChanged();
    void uploadsChanged();
    void lastUploadChanged();
    void baselineChanged();
    void lastSeenLocalChanged();
    void pendingJobChanged();
    // After every one of the signals above.
    void changed();

private:
    friend class ExternalEditor;

    void setState(State state);
    void setUploads(int uploads);
    void setLastUpload(std::optional<QDateTime> lastUpload);
    void setBaseline(std::optional<QDateTime> modified, std::optional<std::uint64_t> size);
    void setLastSeenLocal(EditRules::LocalSignature signature);
    void setPendingJob(std::shared_ptr<TransferJob> job);

    const QUuid id_;
    const ServerConfig server_;
    const QString remotePath_;
    const QString localURL_;

    State state_ = State::watching();
    int uploads_ = 0;
    std::optional<QDateTime> lastUpload_;
    std::optional<QDateTime> baselineRemoteModified_;
    std::optional<std::uint64_t> baselineRemoteSize_;
    EditRules::LocalSignature lastSeenLocal_;
    std::shared_ptr<TransferJob> pendingJob_;
};

// The case name, e.g. "conflict": for logs and test output.
const char* caseName(EditSession::State::Kind kind);

} // namespace Kestrova
