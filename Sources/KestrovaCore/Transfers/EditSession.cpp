/*
 * Holds the observable record of one edited file. The setters store the new value first, then emit
 * their own signal and after it changed(), so a slot on either signal already reads the new value.
 * The conflict and failed factories attach a payload to the state, while name and folder are
 * derived from the local path on request instead of being stored.
 */
#include "KestrovaCore/Transfers/EditSession.h"

#include <utility>

#include <QFileInfo>

#include "KestrovaCore/Transfers/TransferJob.h"

namespace Kestrova {

EditSession::State EditSession::State::conflict(std::optional<QDateTime> serverModified)
{
    State state(Kind::conflict);
    state.serverModified_ = std::move(serverModified);
    return state;
}

EditSession::State EditSession::State::failed(QString text)
{
    State state(Kind::failed);
    state.failureText_ = std::move(text);
    return state;
}

EditSession::EditSession(ServerConfig server, QString remotePath, QString localURL)
    : id_(QUuid::createUuid())
    , server_(std::move(server))
    , remotePath_(std::move(remotePath))
    , localURL_(std::move(localURL))
{
}

EditSession::~EditSession() = default;

QString EditSession::name() const
{
    return QFileInfo(localURL_).fileName();
}

QString EditSession::folder() const
{
    // Works on the path text alone: "/c/ab/x.txt" gives "/c/ab". ExternalEditor::end removes this
    // folder with everything in it, so the local copy must stand directly in a folder of its own.
    return QFileInfo(localURL_).path();
}

void EditSession::setState(State state)
{
    // Compares the payload too, so a second failure with another text still notifies.
    if (state == state_)
        return;
    state_ = std::move(state);
    emit stateChanged();
    emit changed();
}

void EditSession::setUploads(int uploads)
{
    if (uploads == uploads_)
        return;
    uploads_ = uploads;
    emit uploadsChanged();
    emit changed();
}

void EditSession::setLastUpload(std::optional<QDateTime> lastUpload)
{
    if (lastUpload == lastUpload_)
        return;
    lastUpload_ = std::move(lastUpload);
    emit lastUploadChanged();
    emit changed();
}

void EditSession::setBaseline(std::optional<QDateTime> modified, std::optional<std::uint64_t> size)
{
    if (modified == baselineRemoteModified_ && size == baselineRemoteSize_)
        return;
    // Date and size are replaced together before the single signal, so no observer sees a new date
    // beside an old size.
    baselineRemoteModified_ = std::move(modified);
    baselineRemoteSize_ = size;
    emit baselineChanged();
    emit changed();
}

void EditSession::setLastSeenLocal(EditRules::LocalSignature signature)
{
    lastSeenLocal_ = signature;
    emit lastSeenLocalChanged();
    emit changed();
}

void EditSession::setPendingJob(std::shared_ptr<TransferJob> job)
{
    pendingJob_ = std::move(job);
    emit pendingJobChanged();
    emit changed();
}

const char* caseName(EditSession::State::Kind kind)
{
    switch (kind) {
    case EditSession::State::Kind::watching: return "watching";
    case EditSession::State::Kind::uploading: return "uploading";
    case EditSession::State::Kind::conflict: return "conflict";
    case EditSession::State::Kind::failed: return "failed";
    }
    // Reached only by a value outside the enum; without a default label the compiler can warn
    // about an unhandled new case.
    return "?";
}

} // namespace Kestrova
