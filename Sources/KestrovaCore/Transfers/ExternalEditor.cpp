/*
 * Runs the edit sessions from download to re-upload. begin() adds a session and starts the poll
 * loop, which calls poll() until the last session ends. A pass first settles a finished upload
 * job, otherwise it compares the local copy's signature with the last one seen and sends a change
 * through checkAndUpload() to upload(). The coroutines can outlive the editor, so they hold a
 * QPointer to it and test that after a wait before touching members again. Sessions are passed as
 * shared pointers, which keeps them usable even when end() drops them during a wait.
 */
#include "KestrovaCore/Transfers/ExternalEditor.h"

#include <algorithm>
#include <utility>

#include <unistd.h>

#include <QDir>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Transfers/EditCache.h"
#include "KestrovaCore/Transfers/EditRules.h"
#include "KestrovaCore/Transfers/TransferJob.h"
#include "KestrovaCore/Transfers/TransferQueue.h"

namespace Kestrova {
namespace {

using State = EditSession::State;

// Sleeps a second between the end of one pass and the start of the next, so passes never
// overlap and a pass that waits for the network delays the next. Holds the editor weakly.
QCoro::Task<void> pollLoop(QPointer<ExternalEditor> editor, std::shared_ptr<TransferClock> clock, std::stop_token stop)
{
    while (!stop.stop_requested()) {
        co_await clock->sleep(std::chrono::seconds(1), stop);
        // Both can have changed during the sleep: the stop token when the last session ended, the
        // pointer when the editor was destroyed.
        if (stop.stop_requested() || !editor)
            co_return;
        co_await editor->poll();
    }
}

QString noQueueText()
{
    return QStringLiteral("No connection available.");
}

} // namespace

ExternalEditor::ExternalEditor(TransferQueue& queue, QString cacheRoot, QObject* parent)
    : ExternalEditor(queue, std::move(cacheRoot), std::make_shared<SystemTransferClock>(),
          [] { return std::chrono::system_clock::now(); }, parent)
{
}

ExternalEditor::ExternalEditor(TransferQueue& queue, QString cacheRoot, std::shared_ptr<TransferClock> pollClock,
    WallClock wallClock, QObject* parent)
    : QObject(parent)
    , queue_(&queue)
    , cacheRoot_(std::move(cacheRoot))
    , pollClock_(std::move(pollClock))
    , wallClock_(std::move(wallClock))
{
}

ExternalEditor::~ExternalEditor()
{
    stopPolling();
}

Result<QString> ExternalEditor::defaultCacheRoot()
{
    return EditCache::defaultRoot();
}

QFuture<void> ExternalEditor::removeStaleFolders(double olderThanSeconds)
{
    // The folders in use now; a session begun meanwhile has a new folder, which is not stale.
    QSet<QString> inUse;
    // Collected on the calling thread, because the session list must not be read from the worker.
    // The worker gets copies of all it needs and never touches the editor. cleanPath on both sides
    // makes "/c//a/" and "/c/a" compare equal.
    for (const SessionPointer& session : sessions_)
        inUse.insert(QDir::cleanPath(session->folder()));
    return QtConcurrent::run([root = cacheRoot_, olderThanSeconds, now = wallClock_(), inUse] {
        EditCache::removeStaleEntries(root, olderThanSeconds, now,
            [&inUse](const QString& entryPath) { return inUse.contains(QDir::cleanPath(entryPath)); });
    });
}

QCoro::Task<Result<ExternalEditor::SessionPointer>> ExternalEditor::begin(
    RemoteItem item, ServerConfig server, std::shared_ptr<ConnectionPool> pool, std::stop_token stop)
{
    for (const auto& session : sessions_) {
        if (session->server().id == server.id && session->remotePath() == item.path)
            co_return session;
    }
    // Refusals come before anything is created on disk, so these returns have nothing to clean up.
    if (auto refusal = EditRules::refusalToEdit(item))
        co_return fail(*refusal);
    if (!pool)
        co_return fail(RemoteError::invalidConfiguration(noQueueText()));

    auto folder = EditCache::makeSessionFolder(cacheRoot_);
    if (!folder)
        co_return fail(folder.error());
    // A name the local file system cannot take leaves the empty folder for the sweep.
    auto localPath = LocalPathSafety::destination(item.name, *folder);
    if (!localPath)
        co_return fail(localPath.error());
    auto descriptor = EditCache::createLocalCopy(*localPath);
    if (!descriptor)
        co_return fail(descriptor.error());

    QPointer<ExternalEditor> self(this);
    const QString remotePath = item.path;
    const int localFile = *descriptor;
    auto downloadTask = pool->withConnection(
        [remotePath, localFile, stop](std::shared_ptr<RemoteFileSystem> connection) {
            return connection->download(remotePath, 0, localFile, [](std::uint64_t) {}, stop);
        },
        stop);
    auto downloaded = co_await std::move(downloadTask);
    ::close(localFile);
    // Two ways to get here: the download failed and its error is passed on, or the editor went
    // away and the result is a cancellation. The clean-up uses only locals of the coroutine, so it
    // works without the editor.
    if (!downloaded || !self) {
        QDir(*folder).removeRecursively();
        co_return fail(downloaded ? RemoteError::cancelled() : downloaded.error());
    }

    auto session = std::make_shared<EditSession>(std::move(server), item.path, *localPath);
    // The listing's values: the version the local copy is based on.
    session->setBaseline(item.modified, item.size);
    // Taken after the download has written the file; an earlier signature would make the first
    // pass treat the download itself as a save.
    session->setLastSeenLocal(EditRules::localSignature(*localPath));
    sessions_.push_back(session);
    emit sessionsChanged();
    startPolling();
    co_return session;
}

void ExternalEditor::end(const EditSession& session)
{
    // Copied first: dropping the session from the list may free it.
    const QUuid id = session.id();
    const QString folder = session.folder();
    // Matched by id. A pass in progress may still hold the session through its own copy of the
    // list; checkAndUpload() notices with isLive() that it was ended.
    const auto removed = std::erase_if(sessions_, [&](const SessionPointer& live) { return live->id() == id; });
    QDir(folder).removeRecursively();
    if (removed > 0)
        emit sessionsChanged();
    if (sessions_.empty())
        stopPolling();
}

void ExternalEditor::resolveConflict(EditSession& session, bool overwrite)
{
    if (session.state().kind() != State::Kind::conflict)
        return;
    if (!overwrite) {
        // The save that led here is already recorded as last seen, so it is not checked again;
        // only a different signature starts another check, against the unchanged baseline.
        session.setState(State::watching());
        return;
    }
    // The server's copy as seen at the check becomes the base; the size is not known for it.
    session.setBaseline(session.state().serverModified(), std::nullopt);
    // Must follow the line that reads the server's date: upload() replaces the conflict state, and
    // the date goes with it.
    upload(session);
}

QCoro::Task<void> ExternalEditor::poll()
{
    QPointer<ExternalEditor> self(this);
    // A copy, because begin() and end() can change the list while this pass waits; iterating the
    // member would then use invalid iterators.
    const auto sessions = sessions_;
    for (const auto& session : sessions) {
        if (!self)
            co_return;
        if (const auto job = session->pendingJob()) {
            const TransferJob::State jobState = job->state();
            // A save made during the upload is not lost. With S1 last seen and S2 saved meanwhile,
            // a later pass, once the job is settled, finds S2 different from S1 and checks it.
            if (!jobState.isFinished())
                continue;
            // Cleared before the outcome is handled, so a job is counted once and the next pass
            // looks at the local copy again.
            session->setPendingJob(nullptr);
            switch (jobState.kind()) {
            case TransferJob::State::Kind::completed:
                session->setUploads(session->uploads() + 1);
                session->setLastUpload(now());
                session->setState(State::watching());
                // The upload itself changed the server's copy. Without a new baseline, the next
                // save could be taken for a conflict with the user's own upload.
                co_await refreshBaseline(session);
                break;
            case TransferJob::State::Kind::cancelled:
                session->setState(State::failed(EditRules::uploadCancelledText()));
                break;
            default:
                session->setState(State::failed(job->detail().isEmpty() ? EditRules::uploadFailedText() : job->detail()));
                break;
            }
            continue;
        }
        // Saves made while the user decides are not recorded, so a pass after the answer still
        // finds them.
        if (session->state().kind() == State::Kind::conflict)
            continue;
        const auto signature = EditRules::localSignature(session->localURL());
        // Missing for a moment (an editor replacing the file), or unreadable: next pass.
        if (!signature.modified || signature == session->lastSeenLocal())
            continue;
        // Recorded before the check, so a failing check is not repeated every second. The session
        // stays failed until the local copy changes again, and a save during the check has a new
        // signature of its own.
        session->setLastSeenLocal(signature);
        co_await checkAndUpload(session);
    }
}

QCoro::Task<void> ExternalEditor::checkAndUpload(SessionPointer session)
{
    QPointer<ExternalEditor> self(this);
    if (!queue_) {
        session->setState(State::failed(noQueueText()));
        co_return;
    }
    auto pool = co_await queue_->pool(session->server());
    if (!self)
        co_return;
    if (!pool) {
        session->setState(State::failed(pool.error().errorDescription()));
        co_return;
    }
    const QString remotePath = session->remotePath();
    auto lookupTask = (*pool)->withConnection(
        [remotePath](std::shared_ptr<RemoteFileSystem> connection) { return connection->stat(remotePath); });
    auto found = co_await std::move(lookupTask);
    // Ended meanwhile: its copy is gone, and an upload of it could only fail in the queue.
    if (!self || !isLive(*session))
        co_return;
    if (!found) {
        session->setState(State::failed(found.error().errorDescription()));
        co_return;
    }
    switch (EditRules::checkSave(*found, session->baselineRemoteModified(), session->baselineRemoteSize())) {
    case EditRules::SaveCheck::upload:
        upload(*session);
        break;
    case EditRules::SaveCheck::conflict:
        // Reads the date from the entry found, so checkSave may answer conflict only when the
        // server still has the file.
        session->setState(State::conflict((*found)->modified));
        break;
    }
}

// Runs after a completed upload and leaves the session's state alone: the upload succeeded,
// whatever becomes of this lookup.
QCoro::Task<void> ExternalEditor::refreshBaseline(SessionPointer session)
{
    QPointer<ExternalEditor> self(this);
    if (!queue_)
        co_return;
    auto pool = co_await queue_->pool(session->server());
    if (!self || !pool)
        co_return;
    const QString remotePath = session->remotePath();
    auto lookupTask = (*pool)->withConnection(
        [remotePath](std::shared_ptr<RemoteFileSystem> connection) { return connection->stat(remotePath); });
    auto found = co_await std::move(lookupTask);
    // A failed lookup keeps the old baseline; nothing at the path keeps it too.
    if (!self || !found || !*found)
        co_return;
    session->setBaseline((*found)->modified, (*found)->size);
}

void ExternalEditor::upload(EditSession& session)
{
    if (!queue_) {
        session.setState(State::failed(noQueueText()));
        return;
    }
    session.setState(State::uploading());
    // Measured now and not taken from the last seen signature, as the file may have been saved
    // again while the server was asked.
    const auto size = EditRules::localSignature(session.localURL()).size;
    // "replace": the check above already compared the server's copy with the baseline, and
    // an edited file is always sent whole, never continued onto the server's copy.
    auto job = queue_->enqueueFile(TransferJob::Direction::upload, session.server(), session.remotePath(),
        session.localURL(), size, std::nullopt, ConflictPolicy::replace);
    session.setPendingJob(std::move(job));
}

void ExternalEditor::shutDown()
{
    // Never cleared, so a begin() whose download finishes later cannot start the loop again.
    shutDown_ = true;
    stopPolling();
}

void ExternalEditor::startPolling()
{
    // Called for each new session; an engaged pollStop_ means that a loop already runs, and a
    // second one would make passes overlap.
    if (pollStop_ || shutDown_)
        return;
    // A stop source cannot be rearmed, so each loop gets a new one. If a session begins within the
    // second after the last one ended, the old loop still sees its own stop and leaves. QCoro
    // starts the coroutine at once and lets it continue after the returned task is dropped.
    pollStop_.emplace();
    pollLoop(QPointer<ExternalEditor>(this), pollClock_, pollStop_->get_token());
}

void ExternalEditor::stopPolling()
{
    if (!pollStop_)
        return;
    // Requested before the reset, since destroying a stop source does not by itself request a
    // stop.
    pollStop_->request_stop();
    pollStop_.reset();
}

bool ExternalEditor::isLive(const EditSession& session) const
{
    // Compares addresses, not ids; the caller holds the session, so its address cannot have been
    // reused by a newer one.
    return std::any_of(sessions_.begin(), sessions_.end(),
        [&](const SessionPointer& live) { return live.get() == &session; });
}

QDateTime ExternalEditor::now() const
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(wallClock_().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(milliseconds.count(), Qt::UTC);
}

} // namespace Kestrova
