// Folder expansion: a folder job lists the sending side's tree, makes the receiving side's
// folders and puts one queued file job per file right after itself.
#include <chrono>
#include <coroutine>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QMetaObject>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Protocols/RemoteTree.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Transfers/LocalFile.h"
#include "KestrovaCore/Transfers/TransferQueueSteps.h"

namespace Kestrova {

using State = TransferJob::State;

namespace {

QString childPath(const QString& root, const QString& relative)
{
    return root.endsWith(QLatin1Char('/')) ? root + relative : root + QLatin1Char('/') + relative;
}

struct LetEventLoopRun {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> continuation)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [continuation] { continuation.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Building a job per file of a huge tree takes long, and how long a thousand of them take
// depends on the machine and its load: the expansion works in slices of a few milliseconds
// and lets the event loop run between them, so the windows stay responsive.
class TimeSlice {
public:
    // Whether the slice has used its time. The clock is read only every so many entries.
    bool isUsedUp()
    {
        if (++sinceLastLook_ < entriesBetweenLooks)
            return false;
        sinceLastLook_ = 0;
        return Clock::now() - started_ >= budget;
    }
    void restart()
    {
        started_ = Clock::now();
        sinceLastLook_ = 0;
    }

private:
    static constexpr std::size_t entriesBetweenLooks = 64;
    using Clock = std::chrono::steady_clock;
    static constexpr auto budget = std::chrono::milliseconds(8);

    Clock::time_point started_ = Clock::now();
    std::size_t sinceLastLook_ = 0;
};

// A folder with more files than this is a big one: its expansion takes many turns of the
// event loop.
constexpr std::size_t manyChildren = 1000;
// Jobs the list may gain while a folder is expanded, beyond those it has at the start.
constexpr std::size_t spareRoom = 1024;

// Freeing the entries of a huge listing at once would keep the event loop waiting about as
// long as building their jobs did: they go in slices too, from the back.
template <typename Entry>
QCoro::Task<bool> releaseInSlices(
    std::vector<Entry>& entries, TimeSlice& slice, const QPointer<TransferQueue>& queue, std::stop_token stop)
{
    while (!entries.empty()) {
        entries.pop_back();
        if (slice.isUsedUp()) {
            LetEventLoopRun pause;
            co_await pause;
            slice.restart();
            if (!queue || stop.stop_requested())
                co_return false;
        }
    }
    co_return true;
}

QString summary(std::size_t count)
{
    if (count == 0)
        return QStringLiteral("Folder is empty");
    return QStringLiteral("Folder listed · its %1 file%2 are queued below")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QCoro::Task<Result<State>> TransferQueueSteps::expandFolder(
    QueuePointer queue, JobPointer job, PoolPointer pool, std::stop_token stop)
{
    std::vector<JobPointer> children;
    const auto server = job->sharedServer();
    const auto decision = job->decision();

    if (job->direction() == TransferJob::Direction::download) {
        const QString remoteRoot = job->remotePath();
        auto walking = pool->withConnection(
            [remoteRoot, stop](std::shared_ptr<RemoteFileSystem> connection)
                -> QCoro::Task<Result<std::vector<RemoteTree::Entry>>> {
                co_return co_await RemoteTree::walk(
                    connection, remoteRoot, RemoteTree::defaultMaxEntries, RemoteTree::defaultMaxDepth, stop);
            },
            stop);
        auto entries = co_await std::move(walking);
        if (!queue)
            co_return fail(RemoteError::cancelled());
        if (!entries)
            co_return fail(entries.error());

        const QString localRoot = job->localURL();
        if (auto made = LocalFile::makeFolders(localRoot); !made)
            co_return fail(RemoteError::localFile(QStringLiteral("Can't create “%1”: %2").arg(localRoot, made.error())));
        // Room for the whole list: the insertion can then put it into this storage instead of
        // growing the list's own (see TransferQueue::insertJobs).
        children.reserve(entries->size() + queue->jobs_.size() + spareRoom);
        TimeSlice slice;
        for (auto& entry : *entries) {
            if (slice.isUsedUp()) {
                LetEventLoopRun pause;
                co_await pause;
                slice.restart();
                if (!queue || stop.stop_requested())
                    co_return fail(RemoteError::cancelled());
            }
            auto destination = LocalPathSafety::destinationForRelativePath(entry.relativePath, localRoot);
            if (!destination)
                co_return fail(destination.error());
            switch (entry.item.kind) {
            case RemoteItem::Kind::directory:
                if (auto made = LocalFile::makeFolders(*destination); !made)
                    co_return fail(RemoteError::localFile(
                        QStringLiteral("Can't create “%1”: %2").arg(*destination, made.error())));
                break;
            case RemoteItem::Kind::file: {
                // A copy of its own: the listing was made on a connection's thread, and a string
                // shared with it would keep the memory of the whole listing alive, a piece of each
                // page, for as long as the job is listed.
                QString remotePath(entry.item.path.constData(), entry.item.path.size());
                auto child = std::make_shared<TransferJob>(TransferJob::Direction::download, server,
                    std::move(remotePath), std::move(*destination), false, entry.item.size, entry.item.modified);
                child->decision_ = decision;
                children.push_back(std::move(child));
                break;
            }
            case RemoteItem::Kind::symlink:
            case RemoteItem::Kind::other:
                break;
            }
        }
        const bool released = co_await releaseInSlices(*entries, slice, queue, stop);
        if (!released)
            co_return fail(RemoteError::cancelled());
    } else {
        const QString localRoot = job->localURL();
        // The local walk may take long on a big tree: off the UI thread, and stopped with the
        // job (a cancel, the application's quit) instead of running on to its end.
        // Made first, then awaited: GCC 12 destroys a lambda inside a co_await expression twice.
        auto listing = QtConcurrent::run([localRoot, stop] { return TransferQueue::localTree(localRoot, stop); });
        // Awaited as a future without a value and then taken: awaiting the listing itself
        // would copy every entry on the UI thread.
        QFuture<void> listingDone(listing);
        co_await listingDone;
        auto listed = listing.takeResult();
        if (!queue || stop.stop_requested())
            co_return fail(RemoteError::cancelled());
        if (!listed)
            co_return fail(RemoteError::localFile(QStringLiteral("Can't read the folder “%1”: %2")
                                                      .arg(localRoot.mid(localRoot.lastIndexOf(QLatin1Char('/')) + 1),
                                                          listed.error().errorDescription())));

        const QString remoteRoot = job->remotePath();
        QStringList folders{remoteRoot};
        for (const auto& entry : *listed) {
            if (entry.isFolder)
                folders.append(childPath(remoteRoot, entry.relativePath));
        }
        auto making = pool->withConnection(
            [folders, stop](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<void>> {
                for (const auto& folder : folders) {
                    if (auto made = co_await RemoteTree::makeDirectories(folder, connection, stop); !made)
                        co_return fail(made.error());
                }
                co_return Result<void>();
            },
            stop);
        auto made = co_await std::move(making);
        if (!queue)
            co_return fail(RemoteError::cancelled());
        if (!made)
            co_return fail(made.error());

        children.reserve(listed->size() + queue->jobs_.size() + spareRoom);
        TimeSlice slice;
        for (const auto& entry : *listed) {
            if (slice.isUsedUp()) {
                LetEventLoopRun pause;
                co_await pause;
                slice.restart();
                if (!queue || stop.stop_requested())
                    co_return fail(RemoteError::cancelled());
            }
            if (entry.isFolder)
                continue;
            const QString& relative = entry.relativePath;
            const QString localPath = localRoot + QLatin1Char('/') + relative;
            // The size the walk read on its worker: no look-up per file on the UI thread.
            auto child = std::make_shared<TransferJob>(TransferJob::Direction::upload, server,
                childPath(remoteRoot, relative), localPath, false, entry.size, std::nullopt);
            child->decision_ = decision;
            children.push_back(std::move(child));
        }
        const bool released = co_await releaseInSlices(*listed, slice, queue, stop);
        if (!released)
            co_return fail(RemoteError::cancelled());
        if (queue->onRemoteFolderChanged_) {
            auto callback = queue->onRemoteFolderChanged_;
            callback(job->server().id, RemotePath::parent(remoteRoot));
        }
        if (!queue)
            co_return fail(RemoteError::cancelled());
    }

    if (children.size() > manyChildren) {
        // The insertion of a huge folder's jobs is the longest step of all: the index of
        // queued files is readied for them in a turn of the event loop before, and the
        // insertion gets a turn of its own.
        LetEventLoopRun pause;
        co_await pause;
        if (!queue || stop.stop_requested())
            co_return fail(RemoteError::cancelled());
        queue->makeRoomForQueuedFiles(server->id, children.size());
        LetEventLoopRun secondPause;
        co_await secondPause;
        if (!queue || stop.stop_requested())
            co_return fail(RemoteError::cancelled());
    }
    job->setDetail(summary(children.size()));
    // One change of the list, right after the folder job (at the end when it was removed).
    const auto index = queue->indexOf(*job);
    queue->insertJobs(index ? *index + 1 : static_cast<qsizetype>(queue->jobs_.size()), std::move(children));
    co_return State::completed();
}

} // namespace Kestrova
