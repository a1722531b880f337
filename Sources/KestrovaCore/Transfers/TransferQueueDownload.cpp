// One attempt of a file download: into a partial file beside the target, continuing what an
// earlier attempt of the same download left, checked against the expected size and renamed
// onto the target. Every step that touches the local disk runs off the UI thread, in the same
// order as before; the UI thread only decides.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <QCoroFuture>
#include <QFile>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>

#include "KestrovaCore/Model/SystemCalls.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Transfers/LocalFile.h"
#include "KestrovaCore/Transfers/PartialFile.h"
#include "KestrovaCore/Transfers/TransferQueueSteps.h"

namespace Kestrova {

using State = TransferJob::State;

namespace {

QString folderOf(const QString& path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A remote file that keeps changing size while it is fetched is given up after this many
// fresh looks, with the size check's own message.
constexpr int maximumSizeRefreshes = 3;

// Candidate partial names held per look; more only when a folder holds that many strangers'
// files under them.
constexpr int partialNamesPerLook = 4;

// The remote file as the job knows it now: what a new partial file records, and what an
// existing one must record to be continued.
PartialFile::Origin originOf(const TransferJob& job)
{
    return PartialFile::Origin{job.server().id, job.remotePath(), job.totalBytes(), job.remoteModified()};
}

// A partial file is continued only by the download it belongs to: one this run has written
// (a retry), or one whose record names the same server, path, size and date as the job sees
// now. Without a date a file rewritten with the same size could not be told from the one
// recorded, so only this run continues such a partial file.
bool mayContinue(const QString& path, const PartialFile::Record& recorded, const PartialFile::Origin& wanted,
    const QStringList& writtenByRun)
{
    return writtenByRun.contains(path) || (recorded.matches(wanted) && wanted.modified.has_value());
}

// A job's steps before it asks for a connection go ahead of the other jobs' renames waiting in
// the disk worker's line: meanwhile the job's connection stands idle, while a later rename only
// completes a download whose bytes are all in already. Each job's own steps keep their order.
template <typename Step>
auto aheadOfPlacing(QThreadPool& workers, Step step)
{
    return QtConcurrent::task(std::move(step)).onThreadPool(workers).withPriority(1).spawn();
}

PartialFile::HeldByOther heldBy(const QSet<QString>& held)
{
    return [held](const QString& path) { return held.contains(path); };
}

// Steps 1 to 3's look at the disk.
struct Destination {
    std::optional<QString> folderError;
    std::optional<LocalFile::Info> target;
    bool targetExists = false;
    bool continuablePartial = false;
};

Destination lookAtDestination(const QString& target, const PartialFile::Origin& wanted, const QSet<QString>& held,
    const QStringList& writtenByRun)
{
    Destination destination;
    if (auto made = LocalFile::makeFolders(folderOf(target)); !made) {
        destination.folderError = made.error();
        return destination;
    }
    destination.target = LocalFile::statFollowingLinks(target);
    destination.targetExists = LocalFile::exists(target);
    if (const auto found = PartialFile::find(target, heldBy(held)))
        destination.continuablePartial = mayContinue(found->path, found->origin, wanted, writtenByRun);
    return destination;
}

// A free name for keep-both: nothing on disk at it or at its partial name, and no other
// running job writing either.
QString freeName(const QString& target, const QSet<QString>& held)
{
    const auto taken = [&held](const QString& path) {
        const QString partial = LocalPathSafety::partialPath(path);
        return held.contains(path) || held.contains(partial) || LocalPathSafety::existsOnDisk(path)
            || LocalPathSafety::existsOnDisk(partial);
    };
    return LocalPathSafety::uniqueName(nameOf(target), folderOf(target), taken);
}

// Steps 4 and 5: the partial file chosen, opened, cut to where the transfer starts, and
// recorded as this download's.
struct PreparedPartial {
    std::shared_ptr<LocalFile::Handle> file;
    QString path;
    std::uint64_t offset = 0;
    // Every usable candidate name was someone else's file: look at more of them.
    bool needsMoreNames = false;
    std::optional<RemoteError> error;
};

struct PartialRequest {
    QString target;
    PartialFile::Origin wanted;
    QSet<QString> usable;
    int candidates = 0;
    QStringList writtenByRun;
    // The user chose to replace: a partial file this run has not written starts over.
    bool replacing = false;
};

// What the disk worker needs to open the job's partial file among `candidates` names, of which
// the reserved ones may be used.
PartialRequest partialRequestFor(const TransferQueue& queue, const TransferJob& job, const QString& target,
    QSet<QString> usable, int candidates)
{
    PartialRequest request;
    request.target = target;
    request.wanted = originOf(job);
    request.usable = std::move(usable);
    request.candidates = candidates;
    request.writtenByRun = TransferQueueSteps::writtenByRun(queue, job);
    request.replacing = job.decision() == ConflictPolicy::replace;
    return request;
}

PreparedPartial preparePartial(const PartialRequest& request)
{
    PreparedPartial prepared;
    const QString folder = folderOf(request.target);
    const auto notUsable = [&request](const QString& path) { return !request.usable.contains(path); };
    auto opened = PartialFile::open(request.target, request.candidates, notUsable);
    if (!opened) {
        prepared.error = RemoteError::localFile(
            QStringLiteral("Can't write in “%1”. Check that the folder exists and you have permission.").arg(folder));
        return prepared;
    }
    if (!*opened) {
        prepared.needsMoreNames = true;
        return prepared;
    }
    auto& partial = **opened;
    prepared.path = partial.path;
    const int descriptor = partial.file.descriptor();
    const bool writtenByRun = request.writtenByRun.contains(partial.path);
    std::uint64_t offset = 0;
    if (partial.origin && mayContinue(partial.path, *partial.origin, request.wanted, request.writtenByRun)) {
        offset = partial.size;
        if (request.wanted.size && *request.wanted.size < offset)
            offset = 0;
        if (request.replacing && !writtenByRun)
            offset = 0;
    }
    const auto cantWrite = [&](const QString& why) {
        return RemoteError::localFile(QStringLiteral("Can't write “%1”: %2").arg(nameOf(partial.path), why));
    };
    if (auto cut = LocalFile::cutAndPosition(descriptor, offset); !cut) {
        prepared.error = cantWrite(cut.error());
        return prepared;
    }
    // Cut first, recorded after: a partial file never carries a record of a remote file
    // whose bytes it does not hold.
    if (!partial.origin || !partial.origin->matches(request.wanted)) {
        if (auto recorded = PartialFile::writeOrigin(descriptor, partial.path, request.wanted); !recorded) {
            // Made just now and of no use without its record: no later download would take it.
            if (!partial.origin)
                PartialFile::remove(partial.path);
            prepared.error = cantWrite(recorded.error());
            return prepared;
        }
    }
    prepared.file = std::make_shared<LocalFile::Handle>(std::move(partial.file));
    prepared.offset = offset;
    return prepared;
}

// Steps 1 to 5 in one visit to the disk worker: a download whose target is free (or whose own
// partial file it continues) opens its partial file right after the look, without a second
// wait in the worker's line between the two. Anything else at the target leaves the partial
// file alone until the conflict is answered.
struct FirstLook {
    Destination destination;
    std::optional<PreparedPartial> prepared;
};

FirstLook lookAndPrepare(const PartialRequest& request, const QSet<QString>& held, bool resuming)
{
    FirstLook look;
    look.destination = lookAtDestination(request.target, request.wanted, held, request.writtenByRun);
    const Destination& destination = look.destination;
    const bool continuing = resuming && destination.continuablePartial;
    const bool clear = !destination.folderError && !(destination.target && destination.target->isFolder)
        && (!destination.targetExists || continuing);
    if (clear)
        look.prepared = preparePartial(request);
    return look;
}

// Step 9 and the size of step 10.
struct Settled {
    int syncError = 0;
    std::uint64_t size = 0;
};

Settled settle(int descriptor, bool flush)
{
    Settled settled;
    if (flush)
        settled.syncError = LocalFile::writeDataToDisk(descriptor);
    settled.size = LocalFile::sizeOf(descriptor);
    return settled;
}

// Steps 11 and 12. A keep-both target must stay free: another job may have put its own file
// there since the name was chosen, and that file is never replaced.
std::optional<QString> place(const std::shared_ptr<LocalFile::Handle>& file, const QString& partial,
    const QString& target, const std::optional<QDateTime>& date, bool keepingBoth)
{
    if (date)
        LocalFile::setModificationDate(file->descriptor(), *date);
    if (keepingBoth) {
        if (::renameat2(AT_FDCWD, QFile::encodeName(partial).constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                RENAME_NOREPLACE)
            != 0)
            return SystemCalls::errorText(errno);
    } else if (auto placed = LocalFile::renameOnto(partial, target); !placed) {
        return placed.error();
    }
    // The file is the user's now: no trace of the download stays on it.
    PartialFile::clearOrigin(file->descriptor(), partial);
    file->close();
    return std::nullopt;
}

} // namespace

QCoro::Task<Result<State>> TransferQueueSteps::download(
    QueuePointer queue, JobPointer job, PoolPointer pool, std::stop_token stop)
{
    // 1, 2, 3. The folder, and what stands at the target. A file at the target is a conflict,
    // unless this job continues its own partial file.
    QString target = job->localURL();
    const QString folder = folderOf(target);
    bool keepingBoth = job->decision() == ConflictPolicy::keepBoth;
    // The partial file opened in the same visit to the disk worker as the look, when nothing
    // stood at the target: a job waits in the worker's line once, not twice, before it asks
    // for a connection. Its candidate names are held before the look, as before any open.
    std::optional<PreparedPartial> preparedWithLook;
    for (;;) {
        const auto held = localPathsHeldByOthers(*queue, *job);
        auto reservation = reservePartials(*queue, *job, target, partialNamesPerLook);
        const PartialRequest request = partialRequestFor(*queue, *job, target, reservation.usable, partialNamesPerLook);
        const bool resuming = job->decision() == ConflictPolicy::resume;
        // Made first, then awaited: GCC 12 destroys a lambda inside a co_await expression twice.
        auto looking = aheadOfPlacing(
            localFileWorkers(*queue), [request, held, resuming] { return lookAndPrepare(request, held, resuming); });
        FirstLook look = co_await looking;
        if (!queue)
            co_return fail(RemoteError::cancelled());
        preparedWithLook = std::move(look.prepared);
        const auto& opened = preparedWithLook;
        keepPartial(*queue, *job, reservation.added, opened && opened->file ? opened->path : QString());
        // A job readying ahead of its slot goes on only when its way is clear. Anything at the
        // target is looked at again, and settled, once the job has its slot, as when it
        // started with one: the answer concerns the target as it is then.
        if (!opened && isReadying(*queue, *job)) {
            const bool given = co_await takeSlot(queue, job, stop);
            if (!given)
                co_return fail(RemoteError::cancelled());
            continue;
        }
        const Destination& destination = look.destination;
        if (destination.folderError)
            co_return fail(RemoteError::localFile(
                QStringLiteral("Can't create the folder “%1”: %2").arg(folder, *destination.folderError)));
        if (destination.target && destination.target->isFolder)
            co_return fail(RemoteError::alreadyExists(target));
        const bool continuing = job->decision() == ConflictPolicy::resume && destination.continuablePartial;
        if (destination.targetExists && !continuing) {
            ConflictInfo conflict;
            conflict.name = nameOf(target);
            if (destination.target) {
                conflict.existingSize = destination.target->size;
                conflict.existingDate = destination.target->modified;
            }
            conflict.incomingSize = job->totalBytes();
            conflict.incomingDate = job->remoteModified();
            conflict.canResume = false;
            auto answer = co_await decide(queue, job, std::move(conflict), stop);
            if (!queue)
                co_return fail(RemoteError::cancelled());
            if (!answer)
                co_return fail(answer.error());
            if (*answer == ConflictPolicy::skip)
                co_return State::skipped();
            if (*answer == ConflictPolicy::keepBoth) {
                keepingBoth = true;
                // A name no other running job has claimed either, so two keep-both answers in
                // one folder never pick the same free name: looked for on the disk, then
                // checked again here against the jobs that moved meanwhile.
                for (;;) {
                    const auto busy = localPathsHeldByOthers(*queue, *job);
                    auto naming = QtConcurrent::run(&localFileWorkers(*queue), [target, busy] { return freeName(target, busy); });
                    const QString name = co_await naming;
                    if (!queue)
                        co_return fail(RemoteError::cancelled());
                    const QString candidate = folder + QLatin1Char('/') + name;
                    const auto nowBusy = localPathsHeldByOthers(*queue, *job);
                    if (nowBusy.contains(candidate) || nowBusy.contains(LocalPathSafety::partialPath(candidate)))
                        continue;
                    target = candidate;
                    break;
                }
                job->setLocalURL(target);
                moveDestination(*queue, *job);
            }
        }
        break;
    }
    // A readying job's partial file is open: it waits here for a slot.
    const bool given = co_await takeSlot(queue, job, stop);
    if (!given)
        co_return fail(RemoteError::cancelled());

    for (int sizeRefreshes = 0;; ++sizeRefreshes) {
        // 4, 5. The partial file: the first candidate name that is this download's own or
        // free, cut to where the transfer starts. Its names are held before any is opened.
        PreparedPartial prepared;
        int firstCandidates = partialNamesPerLook;
        if (preparedWithLook) {
            prepared = std::move(*preparedWithLook);
            preparedWithLook.reset();
            firstCandidates = prepared.needsMoreNames ? partialNamesPerLook * 2 : 0;
        }
        for (int candidates = firstCandidates; candidates != 0; candidates *= 2) {
            candidates = std::min(candidates, PartialFile::maximumCandidates);
            auto reservation = reservePartials(*queue, *job, target, candidates);
            const PartialRequest request = partialRequestFor(*queue, *job, target, reservation.usable, candidates);
            auto preparing = aheadOfPlacing(localFileWorkers(*queue), [request] { return preparePartial(request); });
            prepared = co_await preparing;
            if (!queue)
                co_return fail(RemoteError::cancelled());
            keepPartial(*queue, *job, reservation.added, prepared.file ? prepared.path : QString());
            if (!prepared.needsMoreNames)
                break;
            if (candidates == PartialFile::maximumCandidates)
                co_return fail(RemoteError::localFile(
                    QStringLiteral("Can't write in “%1”. Check that the folder exists and you have permission.").arg(folder)));
        }
        if (prepared.error)
            co_return fail(*prepared.error);
        const std::uint64_t offset = prepared.offset;
        const QString partial = prepared.path;

        // 6. Progress starts at the offset.
        job->counter().store(offset);
        job->setBytesDone(offset);
        if (offset != 0)
            job->setDetail(QStringLiteral("Resuming from ")
                + QLocale().formattedDataSize(static_cast<qint64>(offset), 1, QLocale::DataSizeSIFormat));

        // 7, 8. Receive.
        retakeSlot(*queue, *job);
        const int descriptor = prepared.file->descriptor();
        auto* counter = &job->counter();
        const QString remotePath = job->remotePath();
        auto receiving = pool->withConnection(
            [remotePath, offset, descriptor, counter, stop](
                std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<std::uint64_t>> {
                // Named: GCC 12 destroys a lambda written inside a co_await expression twice.
                ProgressCallback progress = [counter](std::uint64_t count) { counter->store(count); };
                co_return co_await connection->download(remotePath, offset, descriptor, progress, stop);
            },
            stop);
        auto received = co_await std::move(receiving);
        if (!queue)
            co_return fail(RemoteError::cancelled());
        // The connection is back in the pool: the next job takes the slot while this one
        // flushes and puts its file in place, which needs no connection.
        if (received)
            releaseSlot(*queue, *job);

        // 9. To disk, and the size of what arrived. The flush can take many milliseconds on
        // a busy disk: on the shared pool, so other jobs' steps do not wait behind it.
        const bool flush = static_cast<bool>(received);
        auto settling = QtConcurrent::run([descriptor, flush] { return settle(descriptor, flush); });
        const Settled settled = co_await settling;
        if (!queue)
            co_return fail(RemoteError::cancelled());
        if (settled.size > offset)
            noteWrittenCurrentTarget(*queue, *job);
        if (!received)
            co_return fail(received.error());
        if (settled.syncError != 0)
            co_return fail(RemoteError::localFile(
                QStringLiteral("Couldn't save the file: %1").arg(QString::fromLocal8Bit(std::strerror(settled.syncError)))));

        // 10. The size check.
        const auto receivedSize = settled.size;
        if (!job->totalBytes()) {
            job->setTotalBytes(receivedSize);
        } else if (receivedSize != *job->totalBytes()) {
            // The listing's size may be old: a file that grew or shrank on the server since it
            // was listed is fetched again from the partial file against its new size, rather
            // than failing every retry against a stale total.
            std::optional<std::uint64_t> currentSize;
            if (sizeRefreshes < maximumSizeRefreshes) {
                retakeSlot(*queue, *job);
                auto looking = pool->withConnection(
                    [remotePath, stop](std::shared_ptr<RemoteFileSystem> connection)
                        -> QCoro::Task<Result<std::optional<RemoteItem>>> {
                        co_return co_await connection->stat(remotePath, stop);
                    },
                    stop);
                auto item = co_await std::move(looking);
                if (!queue)
                    co_return fail(RemoteError::cancelled());
                if (!item)
                    co_return fail(item.error());
                if (*item && (*item)->size)
                    currentSize = (*item)->size;
            }
            if (currentSize && *currentSize != *job->totalBytes()) {
                job->setTotalBytes(currentSize);
                continue;
            }
            // A transfer that stopped early after bringing bytes lost its connection (an FTP
            // data connection that drops looks like the end of the file): retried from the
            // partial file. One that brought nothing keeps failing the same way.
            if (receivedSize > offset && receivedSize < *job->totalBytes())
                co_return fail(RemoteError::disconnected());
            co_return fail(RemoteError::serverRefused(
                QStringLiteral("The download is incomplete: received %1 of %2 bytes. Retry to resume it.")
                    .arg(receivedSize)
                    .arg(*job->totalBytes())));
        }

        // 11, 12. The server's date, then in place in one step: rename(2) replaces an existing
        // target atomically, so the old file is there until the new one is complete.
        std::optional<QDateTime> date;
        if (queue->settings_.preserveModificationDates)
            date = job->remoteModified();
        auto file = prepared.file;
        auto placing = QtConcurrent::run(&localFileWorkers(*queue),
            [file, partial, target, date, keepingBoth] { return place(file, partial, target, date, keepingBoth); });
        const auto placeError = co_await placing;
        if (!queue)
            co_return fail(RemoteError::cancelled());
        if (placeError)
            co_return fail(RemoteError::localFile(QStringLiteral("Couldn't put the file in place: %1").arg(*placeError)));

        // 13.
        job->setDetail(QString());
        co_return State::completed();
    }
}

} // namespace Kestrova
