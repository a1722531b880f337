// The queue's record, its list with the indexes kept beside it, enqueueing and the user's
// operations on jobs.
#include "KestrovaCore/Transfers/TransferQueue.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Transfers/TransferQueueSteps.h"

namespace Kestrova {

using State = TransferJob::State;

TransferQueue::TransferQueue(AppSettings settings, QObject* parent)
    : TransferQueue(std::move(settings), std::make_shared<SystemTransferClock>(), parent)
{
}

TransferQueue::TransferQueue(AppSettings settings, std::shared_ptr<TransferClock> clock, QObject* parent)
    : QObject(parent)
    , settings_(std::move(settings))
    , clock_(std::move(clock))
{
    // One thread: each job's steps reach the disk in their order, and the jobs' in the order
    // they started, but for the steps a job takes before it asks for a connection, which go
    // ahead of finished downloads' renames. The long waits (a file's flush) run elsewhere, so
    // none of these steps waits behind one.
    localFileWork_.setMaxThreadCount(1);
}

TransferQueue::~TransferQueue()
{
    // Tasks resume later from the event loop, find the queue gone and end without touching it.
    // The application waits for them before it gets here (shutDown); this is for the rest.
    shutDown();
    for (auto& job : jobs_) {
        job->queue_ = nullptr;
        job->listIndex_ = -1;
    }
}

void TransferQueue::shutDown()
{
    shutDown_ = true;
    for (auto& task : tasks_) {
        task.stop.request_stop();
        TransferQueueSteps::wakeSlotWaiter(task);
    }
    // The answer comes after the stop, so the job ends as stopped, not skipped.
    for (const auto& waiter : std::as_const(decisionWaiters_))
        TransferQueueSteps::answerLater(waiter, ConflictPolicy::skip);
    decisionWaiters_.clear();
    if (refreshTask_)
        refreshTask_->request_stop();
}

void TransferQueue::setSettings(AppSettings settings)
{
    if (settings_ == settings)
        return;
    settings_ = std::move(settings);
    emit settingsChanged();
}

QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> TransferQueue::pool(ServerConfig server)
{
    if (!poolProvider_)
        co_return fail(RemoteError::invalidConfiguration(QStringLiteral("No connection available.")));
    // The provider may be replaced while it works: call a copy.
    auto provider = poolProvider_;
    try {
        co_return co_await provider(std::move(server));
    } catch (const std::exception& error) {
        co_return fail(RemoteError::connectionFailed(QString::fromLocal8Bit(error.what())));
    }
}

std::optional<qsizetype> TransferQueue::indexOf(const TransferJob& job) const
{
    if (job.queue_ != this || job.listIndex_ < 0)
        return std::nullopt;
    return job.listIndex_;
}

// The list and its indexes ------------------------------------------------------------------

void TransferQueue::adopt(TransferJob& job)
{
    job.queue_ = this;
}

void TransferQueue::appendJob(JobPointer job)
{
    const auto index = static_cast<qsizetype>(jobs_.size());
    emit jobsAboutToBeInserted(index, 1);
    adopt(*job);
    job->listIndex_ = index;
    jobs_.push_back(job);
    track(*job, nullptr);
    emit jobsInserted(index, 1);
    emit jobsChanged();
}

void TransferQueue::insertJobs(qsizetype index, std::vector<JobPointer> newJobs)
{
    if (newJobs.empty())
        return;
    index = std::clamp<qsizetype>(index, 0, static_cast<qsizetype>(jobs_.size()));
    const auto count = static_cast<qsizetype>(newJobs.size());
    emit jobsAboutToBeInserted(index, count);
    const auto total = jobs_.size() + newJobs.size();
    if (jobs_.capacity() < total && newJobs.capacity() >= total) {
        // Growing the list's storage by a huge folder's jobs means touching megabytes of fresh
        // memory in this one step; the new jobs' storage, filled a slice at a time while the
        // folder was expanded, has room for the whole list and takes it instead.
        const auto split = jobs_.begin() + index;
        newJobs.insert(newJobs.begin(), std::make_move_iterator(jobs_.begin()), std::make_move_iterator(split));
        newJobs.insert(newJobs.end(), std::make_move_iterator(split), std::make_move_iterator(jobs_.end()));
        jobs_.swap(newJobs);
    } else {
        jobs_.insert(
            jobs_.begin() + index, std::make_move_iterator(newJobs.begin()), std::make_move_iterator(newJobs.end()));
    }
    // Renumbering keeps the relative order of the jobs already indexed, so the ordered indexes
    // stay valid while their keys change.
    for (auto position = index; position < static_cast<qsizetype>(jobs_.size()); ++position)
        jobs_[static_cast<size_t>(position)]->listIndex_ = position;
    trackInserted(index, count);
    emit jobsInserted(index, count);
    emit jobsChanged();
}

// Files the jobs just inserted at `first` as `track` does one by one, with the queued file jobs
// of one server that follow each other in the list (a folder's children) added to its index
// in one insertion.
void TransferQueue::trackInserted(qsizetype first, qsizetype count)
{
    const auto end = jobs_.cbegin() + first + count;
    auto neighbours = jobs_.cend();
    const auto fileNeighbours = [&](std::vector<JobPointer>::const_iterator until) {
        if (neighbours != jobs_.cend())
            schedules_[(*neighbours)->server().id].queuedFiles.insertNeighbours(neighbours, until);
        neighbours = jobs_.cend();
    };
    int queuedFiles = 0;
    for (auto position = jobs_.cbegin() + first; position != end; ++position) {
        auto& job = **position;
        adopt(job);
        if (job.isFolder() || job.state().kind() != State::Kind::queued) {
            fileNeighbours(position);
            track(job, nullptr);
            continue;
        }
        if (neighbours != jobs_.cend() && job.server().id != (*neighbours)->server().id)
            fileNeighbours(position);
        if (neighbours == jobs_.cend())
            neighbours = position;
        ++queuedFiles;
    }
    fileNeighbours(end);
    queuedOrScanningCount_ += queuedFiles;
    updateCounts(0, queuedFiles);
}

void TransferQueue::makeRoomForQueuedFiles(const QUuid& server, std::size_t count)
{
    schedules_[server].queuedFiles.makeRoom(count);
}

// Files a job under its state's indexes and counts; `previous` is the state it leaves (none
// when it just entered the list).
void TransferQueue::track(TransferJob& job, const State* previous)
{
    int activeDelta = 0;
    int unfinishedDelta = 0;
    if (previous) {
        untrack(job, *previous);
        activeDelta -= previous->isActive() ? 1 : 0;
        unfinishedDelta -= previous->isFinished() ? 0 : 1;
    }
    const auto& state = job.state();
    if (state.kind() == State::Kind::queued) {
        if (job.isFolder())
            queuedFolders_.insert(&job);
        else
            schedules_[job.server().id].queuedFiles.insert(&job);
    }
    if (state.kind() == State::Kind::queued || state.kind() == State::Kind::scanning)
        ++queuedOrScanningCount_;
    if (!job.isFolder() && state.isActive())
        activeFileJobs_.insert(&job);
    activeDelta += state.isActive() ? 1 : 0;
    unfinishedDelta += state.isFinished() ? 0 : 1;
    updateCounts(activeDelta, unfinishedDelta);
}

void TransferQueue::untrack(TransferJob& job, const State& state)
{
    if (state.kind() == State::Kind::queued) {
        if (job.isFolder()) {
            queuedFolders_.erase(&job);
        } else if (auto schedule = schedules_.find(job.server().id); schedule != schedules_.end()) {
            schedule->queuedFiles.erase(&job);
        }
    }
    if (state.kind() == State::Kind::queued || state.kind() == State::Kind::scanning)
        --queuedOrScanningCount_;
    if (!job.isFolder() && state.isActive())
        activeFileJobs_.erase(&job);
}

void TransferQueue::updateCounts(int activeDelta, int unfinishedDelta)
{
    if (activeDelta != 0) {
        activeCount_ += activeDelta;
        emit activeCountChanged(activeCount_);
    }
    if (unfinishedDelta != 0) {
        const bool had = unfinishedCount_ > 0;
        unfinishedCount_ += unfinishedDelta;
        if (had != (unfinishedCount_ > 0))
            emit hasUnfinishedJobsChanged(unfinishedCount_ > 0);
    }
}

void TransferQueue::jobStateChanged(TransferJob& job, const State& previous)
{
    track(job, &previous);
}

void TransferQueue::jobFieldChanged(TransferJob& job)
{
    emit jobChanged(&job);
}

// Enqueueing ----------------------------------------------------------------------------------

TransferQueue::JobPointer TransferQueue::enqueueFile(TransferJob::Direction direction, ServerConfig server,
    QString remotePath, QString localURL, std::optional<std::uint64_t> size, std::optional<QDateTime> remoteModified,
    std::optional<ConflictPolicy> decision)
{
    auto job = std::make_shared<TransferJob>(direction, std::move(server), std::move(remotePath), std::move(localURL),
        false, size, std::move(remoteModified));
    job->setDecision(decision);
    appendJob(job);
    TransferQueueSteps::pump(*this);
    return job;
}

Result<void> TransferQueue::enqueueDownloads(
    const std::vector<RemoteItem>& items, const ServerConfig& server, const QString& localFolder)
{
    auto sharedServer = std::make_shared<const ServerConfig>(server);
    for (const auto& item : items) {
        auto destination = LocalPathSafety::destination(item.name, localFolder);
        if (!destination) {
            TransferQueueSteps::pump(*this);
            return fail(destination.error());
        }
        // A link, also one to a folder, is fetched as a file: the server follows it.
        const bool isFolder = item.kind == RemoteItem::Kind::directory;
        appendJob(std::make_shared<TransferJob>(TransferJob::Direction::download, sharedServer, item.path,
            *destination, isFolder, isFolder ? std::nullopt : item.size, item.modified));
    }
    TransferQueueSteps::pump(*this);
    return {};
}

Result<void> TransferQueue::enqueueUploads(
    const QStringList& localPaths, const QString& remoteFolder, const ServerConfig& server)
{
    auto sharedServer = std::make_shared<const ServerConfig>(server);
    for (const auto& localPath : localPaths) {
        const QString name = localPath.mid(localPath.lastIndexOf(QLatin1Char('/')) + 1);
        if (auto valid = RemotePath::validateName(name); !valid) {
            TransferQueueSteps::pump(*this);
            return fail(valid.error());
        }
        // QFileInfo follows links: a link to a folder uploads the folder's contents.
        const QFileInfo info(localPath);
        if (!info.exists()) {
            TransferQueueSteps::pump(*this);
            return fail(RemoteError::localFile(QStringLiteral("“%1” no longer exists.").arg(name)));
        }
        // A named pipe, socket or device cannot be sent: reading a pipe would wait for a writer.
        if (!info.isDir() && !info.isFile()) {
            TransferQueueSteps::pump(*this);
            return fail(RemoteError::localFile(QStringLiteral("“%1” isn't a file or a folder.").arg(name)));
        }
        const bool isFolder = info.isDir();
        std::optional<std::uint64_t> size;
        if (!isFolder && info.size() >= 0)
            size = static_cast<std::uint64_t>(info.size());
        const QString remotePath = remoteFolder.endsWith(QLatin1Char('/')) ? remoteFolder + name
                                                                            : remoteFolder + QLatin1Char('/') + name;
        appendJob(std::make_shared<TransferJob>(
            TransferJob::Direction::upload, sharedServer, remotePath, localPath, isFolder, size, std::nullopt));
    }
    TransferQueueSteps::pump(*this);
    return {};
}

Result<std::vector<LocalTreeEntry>> TransferQueue::localTree(const QString& rootPath, std::stop_token stop)
{
    return LocalTree::list(rootPath, LocalTree::Attributes::sizeAndDate, std::move(stop));
}

// User operations -----------------------------------------------------------------------------

void TransferQueue::cancel(TransferJob& job)
{
    if (job.state().kind() == State::Kind::waitingForDecision) {
        if (auto waiter = decisionWaiters_.find(job.id()); waiter != decisionWaiters_.end()) {
            const auto taken = *waiter;
            decisionWaiters_.erase(waiter);
            // The answer arrives after the stop below, so the job ends cancelled, not skipped.
            TransferQueueSteps::answerLater(taken, ConflictPolicy::skip);
        }
    }
    if (auto task = tasks_.find(job.id()); task != tasks_.end()) {
        task->stop.request_stop();
        TransferQueueSteps::wakeSlotWaiter(*task);
        // A readying job is still queued to the user: it ends at once, like any queued job.
        if (task->slot == RunningTask::Slot::readying && !task->leftByJob) {
            task->leftByJob = true;
            TransferQueueSteps::finish(*this, job, State::cancelled());
        }
        return;
    }
    if (!job.state().isFinished())
        TransferQueueSteps::finish(*this, job, State::cancelled());
}

void TransferQueue::cancelAll()
{
    // A copy: an observer of a job may change the list while it hears of the change. Plain
    // pointers are enough: a job leaves the list only through removeFinished, which lets go
    // of it later, from the event loop.
    std::vector<TransferJob*> unfinished;
    unfinished.reserve(static_cast<size_t>(unfinishedCount_));
    for (const auto& job : jobs_) {
        if (!job->state().isFinished())
            unfinished.push_back(job.get());
    }
    for (auto* job : unfinished) {
        if (!job->state().isFinished())
            cancel(*job);
    }
}

void TransferQueue::retry(TransferJob& job)
{
    const auto kind = job.state().kind();
    if (kind != State::Kind::failed && kind != State::Kind::cancelled)
        return;
    job.setState(State::queued());
    job.setDetail(QString());
    job.setAttempts(0);
    TransferQueueSteps::pump(*this);
}

void TransferQueue::removeFinished()
{
    const bool any = std::any_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->state().isFinished(); });
    if (!any)
        return;
    emit jobsAboutToBeRemoved();
    const auto unfinished = std::min(jobs_.size(), static_cast<size_t>(unfinishedCount_));
    std::vector<JobPointer> kept;
    kept.reserve(unfinished);
    removedJobs_.reserve(removedJobs_.size() + jobs_.size() - unfinished);
    for (auto& job : jobs_) {
        if (job->state().isFinished()) {
            // Finished jobs sit in no index and hold no task or waiter.
            job->queue_ = nullptr;
            job->listIndex_ = -1;
            removedJobs_.push_back(std::move(job));
        } else {
            job->listIndex_ = static_cast<qsizetype>(kept.size());
            kept.push_back(std::move(job));
        }
    }
    jobs_ = std::move(kept);
    emit jobsRemoved();
    emit jobsChanged();
    releaseRemovedJobsSoon();
}

void TransferQueue::releaseRemovedJobsSoon()
{
    if (removedJobs_.empty() || releasingRemovedJobs_)
        return;
    releasingRemovedJobs_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            releasingRemovedJobs_ = false;
            // Letting go of 200,000 jobs takes a good part of a second: a few milliseconds'
            // worth per turn of the event loop, the newest first.
            using Clock = std::chrono::steady_clock;
            const auto until = Clock::now() + std::chrono::milliseconds(4);
            while (!removedJobs_.empty()) {
                removedJobs_.pop_back();
                if (removedJobs_.size() % 64 == 0 && Clock::now() > until)
                    break;
            }
            releaseRemovedJobsSoon();
        },
        Qt::QueuedConnection);
}

void TransferQueue::resolve(TransferJob& job, ConflictPolicy answer, bool applyToAll)
{
    if (answer == ConflictPolicy::ask)
        return;
    if (applyToAll) {
        for (auto& listed : jobs_) {
            if (!listed->state().isFinished() && !listed->decision())
                listed->setDecision(answer);
        }
        for (auto waiter = decisionWaiters_.begin(); waiter != decisionWaiters_.end();) {
            if (waiter.key() == job.id()) {
                ++waiter;
                continue;
            }
            // "Resume" for everything cannot mean "replace" for a file that cannot be resumed:
            // such a job keeps waiting for its own answer.
            if (answer == ConflictPolicy::resume) {
                const auto& other = waiter->job->state();
                const bool canResume = other.kind() == State::Kind::waitingForDecision && other.conflict().canResume;
                if (!canResume) {
                    ++waiter;
                    continue;
                }
            }
            TransferQueueSteps::answerLater(*waiter, answer);
            waiter = decisionWaiters_.erase(waiter);
        }
    }
    if (auto waiter = decisionWaiters_.find(job.id()); waiter != decisionWaiters_.end()) {
        const auto taken = *waiter;
        decisionWaiters_.erase(waiter);
        TransferQueueSteps::answerLater(taken, answer);
    }
}

} // namespace Kestrova
