#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include "KestrovaCore/Model/RemoteItem.h"
// moc cannot parse the concepts of <coroutine>, which these bring in.
#ifndef Q_MOC_RUN
#include <coroutine>

#include <QCoroTask>

#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Transfers/LocalTree.h"
#endif
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Store/AppSettings.h"
#include "KestrovaCore/Store/ConflictPolicy.h"
#include "KestrovaCore/Transfers/JobsInListOrder.h"
#include "KestrovaCore/Transfers/TransferClock.h"
#include "KestrovaCore/Transfers/TransferJob.h"

namespace Kestrova {

class ConnectionPool;

// The one transfer queue: every upload and download, file or folder, runs as a job in it.
// It starts queued jobs under a per-server limit (`connectionsPerServer`), settles conflicts
// by the job's decision, the policy or the user's answer, retries connection-level failures
// with a growing pause, resumes partial files, turns folder jobs into file jobs and refreshes
// progress and speed four times a second while something runs.
//
// Lives on the UI thread; every operation is called there. Jobs' tasks are started from the
// event loop, never inside an operation, so a caller sees the state an operation left before
// any job moves on. Every server connection goes through `pool(for)`, whose provider the root
// model installs.
class TransferQueue final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferQueue)

public:
    using JobPointer = std::shared_ptr<TransferJob>;
    // Gives the pool of a server; installed by the root model. A failure is passed on.
    using PoolProvider = std::function<QCoro::Task<Result<std::shared_ptr<ConnectionPool>>>(ServerConfig server)>;
    // Told after a completed upload (and a folder upload's expansion): the server's id and the
    // remote folder whose contents changed.
    using RemoteFolderChanged = std::function<void(const QUuid& server, const QString& folder)>;

    explicit TransferQueue(AppSettings settings, QObject* parent = nullptr);
    // The same with another clock (tests).
    TransferQueue(AppSettings settings, std::shared_ptr<TransferClock> clock, QObject* parent = nullptr);
    // Stops every job's task and the refresh loop; they end without touching the queue.
    ~TransferQueue() override;

    // The end of the application: every job's task is asked to stop, a waiting conflict is
    // answered, the refresh loop stops and no job starts any more. Unlike a cancel, a stopped
    // download keeps its partial file, so the next run's download of the file continues it.
    void shutDown();
    bool isShutDown() const { return shutDown_; }
    // Whether any job's task still runs (a stopped one runs until it notices).
    bool hasRunningTasks() const { return !tasks_.isEmpty(); }

    // The settings of the moment; each use reads the current value. Setting them starts and
    // stops nothing: a higher limit takes effect at the next scheduling pass.
    const AppSettings& settings() const { return settings_; }
    void setSettings(AppSettings settings);

    void setPoolProvider(PoolProvider provider) { poolProvider_ = std::move(provider); }
    bool hasPoolProvider() const { return static_cast<bool>(poolProvider_); }
    void setOnRemoteFolderChanged(RemoteFolderChanged callback) { onRemoteFolderChanged_ = std::move(callback); }

    // The server's pool through the installed provider. Without one: invalidConfiguration
    // "No connection available."; the provider's own failure is passed on.
    QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> pool(ServerConfig server);

    // Every job not yet cleared, in display order: enqueued jobs at the end, the file jobs of
    // an expanded folder right after their folder job.
    const std::vector<JobPointer>& jobs() const { return jobs_; }
    // The job's row in `jobs()`, or nothing when it is not in the list. Constant time.
    std::optional<qsizetype> indexOf(const TransferJob& job) const;

    // Adds one file job (no checks: the caller made the local location safe and the remote
    // path normal) and starts what the limits allow. `decision` none means the policy applies.
    JobPointer enqueueFile(TransferJob::Direction direction, ServerConfig server, QString remotePath,
        QString localURL, std::optional<std::uint64_t> size, std::optional<QDateTime> remoteModified,
        std::optional<ConflictPolicy> decision);
    // One download job per item, into `localFolder` (folders become folder jobs, links file
    // jobs). A name that cannot become a safe local name fails the call with invalidName; the
    // jobs made for earlier items stay and start, later items are not looked at.
    Result<void> enqueueDownloads(const std::vector<RemoteItem>& items, const ServerConfig& server,
        const QString& localFolder);
    // One upload job per local item (absolute paths), into `remoteFolder`. A name the server
    // cannot take fails with invalidName, a vanished item with localFile "“name” no longer
    // exists."; earlier jobs stay and start.
    Result<void> enqueueUploads(const QStringList& localPaths, const QString& remoteFolder, const ServerConfig& server);

    // A queued job ends cancelled at once; a started one is asked to stop and ends cancelled
    // when its task notices (a download then loses its partial file). A finished job is left
    // alone.
    void cancel(TransferJob& job);
    void cancelAll();
    // A failed or cancelled job is queued again with no attempts and no detail; its decision
    // and progress stay.
    void retry(TransferJob& job);
    // Drops every finished job from the list in one change.
    void removeFinished();
    // Answers a conflict prompt. `ask` does nothing. With `applyToAll`, every unfinished job
    // without a decision takes the answer and every other waiting job is answered too; a
    // waiting job whose conflict cannot be resumed is not answered by `resume` and keeps
    // waiting.
    void resolve(TransferJob& job, ConflictPolicy answer, bool applyToAll);

    // Jobs waiting for a decision, retrying, scanning or running.
    int activeCount() const { return activeCount_; }
    // Whether any job is not finished (queued ones count).
    bool hasUnfinishedJobs() const { return unfinishedCount_ > 0; }
    // Whether any listed job is finished. Constant time.
    bool hasFinishedJobs() const { return static_cast<qsizetype>(jobs_.size()) > unfinishedCount_; }

    // Everything below a local folder except links and special files, folders before their
    // contents, every name checked against the server naming rules, with each item's size and
    // date as the walk read them (LocalTree::list). Ends with `cancelled` once `stop` is
    // requested.
    static Result<std::vector<LocalTreeEntry>> localTree(const QString& rootPath, std::stop_token stop = {});

signals:
    void settingsChanged();
    // The list is about to gain `count` jobs at `first`, and has gained them.
    void jobsAboutToBeInserted(qsizetype first, qsizetype count);
    void jobsInserted(qsizetype first, qsizetype count);
    // Finished jobs are about to leave the list, and have left it (rows shift).
    void jobsAboutToBeRemoved();
    void jobsRemoved();
    // After every change of the list's make-up.
    void jobsChanged();
    // An observed field of a listed job changed.
    void jobChanged(Kestrova::TransferJob* job);
    void activeCountChanged(int activeCount);
    void hasUnfinishedJobsChanged(bool hasUnfinishedJobs);

private:
    friend class TransferJob;
    friend class TransferQueueSteps;

    // Orders jobs by their place in the list.
    struct ListOrder {
        bool operator()(const TransferJob* left, const TransferJob* right) const
        {
            return left->listIndex_ < right->listIndex_;
        }
    };
    using OrderedJobs = std::set<TransferJob*, ListOrder>;

    struct ServerSchedule {
        // File jobs of this server that hold a connection slot: from their start until the
        // last byte of their file has arrived (running, waiting, retrying).
        int running = 0;
        // File jobs past their last byte that are still putting their file in place.
        int finishing = 0;
        // Queued jobs readying their local files while every slot is taken, so that a
        // connection coming free goes to a job that needs nothing more of the disk.
        int readying = 0;
        JobsInListOrder queuedFiles;
    };

    struct RunningTask {
        std::stop_source stop;
        // What the job writes: held so no second job writes the same file at once.
        QStringList destinations;
        // The files this run has put bytes into; only those may be continued by a retry.
        QStringList written;
        // The partial file this run writes (a download), the only one its cancel removes.
        QString partial;
        // Where the job counts in its server's schedule.
        enum class Slot { readying, held, released };
        Slot slot = Slot::held;
        // A readying job parked until it is given a slot (or stopped).
        std::coroutine_handle<> slotWaiter;
        // A readying job the user cancelled: it ended at once, as a queued job does, and the
        // task only tidies up (a download's partial file) without touching the job again; the
        // job may be queued anew meanwhile and starts once the task is gone.
        bool leftByJob = false;
    };

    struct DecisionWaiter {
        std::coroutine_handle<> continuation;
        std::optional<ConflictPolicy>* answer;
        TransferJob* job;
    };

    // Called by the jobs.
    void jobStateChanged(TransferJob& job, const TransferJob::State& previous);
    void jobFieldChanged(TransferJob& job);

    // The list and its indexes.
    void adopt(TransferJob& job);
    void appendJob(JobPointer job);
    void insertJobs(qsizetype index, std::vector<JobPointer> newJobs);
    void trackInserted(qsizetype first, qsizetype count);
    // Readies the index of the server's queued files for `count` more (a folder's jobs about to
    // be inserted), so that the insertion itself stays short.
    void makeRoomForQueuedFiles(const QUuid& server, std::size_t count);
    void track(TransferJob& job, const TransferJob::State* previous);
    void untrack(TransferJob& job, const TransferJob::State& state);
    void updateCounts(int activeDelta, int unfinishedDelta);
    // Lets go of the jobs removed from the list a slice at a time, from the event loop.
    void releaseRemovedJobsSoon();

    AppSettings settings_;
    std::shared_ptr<TransferClock> clock_;
    PoolProvider poolProvider_;
    RemoteFolderChanged onRemoteFolderChanged_;

    std::vector<JobPointer> jobs_;
    // Jobs removed from the list that are still to be let go of.
    std::vector<JobPointer> removedJobs_;
    bool releasingRemovedJobs_ = false;
    QHash<QUuid, RunningTask> tasks_;
    QHash<QUuid, DecisionWaiter> decisionWaiters_;
    // The refresh loop's stop source while it runs.
    std::optional<std::stop_source> refreshTask_;

    QHash<QUuid, ServerSchedule> schedules_;
    OrderedJobs queuedFolders_;
    // File jobs that are neither finished nor queued: what the refresh loop reads.
    OrderedJobs activeFileJobs_;
    // Destination keys of running jobs and how many jobs hold each.
    QHash<QString, int> busyDestinations_;
    int activeCount_ = 0;
    int unfinishedCount_ = 0;
    int queuedOrScanningCount_ = 0;
    bool shutDown_ = false;
    // The jobs' short local file steps (folders, looks, partial files, renames, removals):
    // never on the UI thread, where a busy or network disk would freeze the windows. Last, so
    // that it is destroyed first and waits for a step still running.
    QThreadPool localFileWork_;
};

} // namespace Kestrova
