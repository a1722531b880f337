#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaCore/Model/ServerConfig.h"
// moc cannot parse the concepts of <coroutine>, which these bring in.
#ifndef Q_MOC_RUN
#include <QCoroTask>

#include "KestrovaCore/Model/Result.h"
#endif
#include "KestrovaCore/Transfers/EditSession.h"
#include "KestrovaCore/Transfers/TransferClock.h"

namespace Kestrova {

class ConnectionPool;
class TransferQueue;

// Editing remote files in a local editor application. `begin` downloads the file into a
// private folder of the edit cache and gives the session whose local copy the editor opens;
// while any session exists, a pass over the sessions runs once a second: a save (a new
// modification time or size of the local copy) is checked against the server's copy and sent
// again as an ordinary upload job of the transfer queue, carrying the decision "replace" so it
// overwrites the server's copy without asking; a server copy that changed meanwhile is a
// conflict for the user to answer.
//
// One per process, on the UI thread. Sessions live in memory only; their folders stay on disk
// until `end` or the start-up sweep of stale folders.
class ExternalEditor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExternalEditor)

public:
    using SessionPointer = std::shared_ptr<EditSession>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // Touches no disk. The queue must outlive the editor's use of it (the root model owns both).
    ExternalEditor(TransferQueue& queue, QString cacheRoot, QObject* parent = nullptr);
    // The same with other clocks (tests): `pollClock` paces the passes, `wallClock` gives the time
    // of completed uploads and the age of cache entries.
    ExternalEditor(TransferQueue& queue, QString cacheRoot, std::shared_ptr<TransferClock> pollClock,
        WallClock wallClock, QObject* parent = nullptr);
    // Stops the polling; session folders stay.
    ~ExternalEditor() override;

    // The private edit cache under the user's cache folder (see EditCache::defaultRoot).
    static Result<QString> defaultCacheRoot();

    const QString& cacheRoot() const { return cacheRoot_; }
    // Live sessions in the order they were begun.
    const std::vector<SessionPointer>& sessions() const { return sessions_; }

    // Removes every entry of the cache root older than the limit that no session uses, on a
    // worker thread (deleting old copies can take long); every failure is ignored. The root
    // model calls it once at start-up with seven days.
    QFuture<void> removeStaleFolders(double olderThanSeconds);

    // The session for the item on that server: an existing one for the same server id and exact
    // path, else a new one with a fresh download over a connection of `pool`. Links are refused
    // (see EditRules::refusalToEdit). A failed download leaves no folder behind.
    QCoro::Task<Result<SessionPointer>> begin(
        RemoteItem item, ServerConfig server, std::shared_ptr<ConnectionPool> pool, std::stop_token stop = {});

    // Drops the session and removes its folder; its upload job, if any, stays in the queue.
    void end(const EditSession& session);

    // Answers a conflict: overwrite sends the local copy anyway; otherwise the session watches
    // again with its old baseline. Does nothing unless the session is in conflict.
    void resolveConflict(EditSession& session, bool overwrite);

    // The end of the application: the passes stop for good and no session uploads again.
    // The sessions and their folders stay (the start-up sweep removes old folders).
    void shutDown();

    // Whether the once-a-second passes run (while any session exists).
    bool isPolling() const { return pollStop_.has_value(); }

    // One pass over the sessions, as the poller runs it; callable directly (tests).
    QCoro::Task<void> poll();

signals:
    void sessionsChanged();

private:
    void startPolling();
    void stopPolling();
    QCoro::Task<void> checkAndUpload(SessionPointer session);
    QCoro::Task<void> refreshBaseline(SessionPointer session);
    void upload(EditSession& session);
    bool isLive(const EditSession& session) const;
    QDateTime now() const;

    QPointer<TransferQueue> queue_;
    const QString cacheRoot_;
    const std::shared_ptr<TransferClock> pollClock_;
    const WallClock wallClock_;
    std::vector<SessionPointer> sessions_;
    std::optional<std::stop_source> pollStop_;
    bool shutDown_ = false;
};

} // namespace Kestrova
