// One attempt of a file upload: measure the local file, look at the remote destination,
// settle a conflict, send the whole file or the rest of it, and check what the server kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include "KestrovaCore/Model/SystemCalls.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Transfers/LocalFile.h"
#include "KestrovaCore/Transfers/TransferQueueSteps.h"

namespace Kestrova {

using State = TransferJob::State;

namespace {

QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString unreadable(const QString& localPath, const QString& cause)
{
    return QStringLiteral("“%1” can't be read: %2").arg(nameOf(localPath), cause);
}

QString notAFileOrFolder(const QString& localPath)
{
    return QStringLiteral("“%1” isn't a file or a folder.").arg(nameOf(localPath));
}

// The local file of an upload, open for reading, with the size and date of what was opened.
struct LocalSource {
    LocalFile::Handle file{-1};
    std::uint64_t size = 0;
    std::optional<QDateTime> modified;
};

// Opens the local file (links followed) and reads its size and date from the open descriptor,
// so they describe the very file that is sent. open(2) of a named pipe waits for a writer, and
// that of a device may do anything: the open never waits (O_NONBLOCK), and anything but a
// regular file is refused before a byte is read. Touches the disk: run it on a worker.
Result<LocalSource> openLocalSource(const QString& localPath)
{
    LocalSource source;
    source.file = LocalFile::Handle(
        ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int descriptor = source.file.descriptor();
    if (descriptor < 0)
        return fail(RemoteError::localFile(unreadable(localPath, SystemCalls::errorText(errno))));
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return fail(RemoteError::localFile(unreadable(localPath, SystemCalls::errorText(errno))));
    if (!S_ISREG(status.st_mode))
        return fail(RemoteError::localFile(notAFileOrFolder(localPath)));
    // The clients read with plain blocking reads on their own threads.
    if (const int flags = ::fcntl(descriptor, F_GETFL); flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(RemoteError::localFile(unreadable(localPath, SystemCalls::errorText(errno))));
    source.size = static_cast<std::uint64_t>(status.st_size);
    const qint64 milliseconds = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    source.modified = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
    return source;
}

// The size of what a remote path leads to, as far as a stat can tell. A link's own size is
// the length of its target's path, not the file's: it counts as not reported.
std::optional<std::uint64_t> sizeBehind(const RemoteItem& item)
{
    if (item.kind == RemoteItem::Kind::symlink)
        return std::nullopt;
    return item.size;
}

// Where a retry of the job's own sending continues the remote file: only onto bytes the job
// put there. The file must have changed since the job first found it (a server that stores
// uploads under a temporary name, as ProFTPD's HiddenStores does, leaves the old copy untouched
// after a cut) and be no longer than what was sent. Otherwise 0: the file is sent again whole.
std::uint64_t continuationOffset(const TransferJob::UploadStart& start, const RemoteItem& now, std::uint64_t localSize)
{
    const bool unchanged = start.found && start.found->kind == now.kind && start.found->size == now.size
        && start.found->modified == now.modified;
    const auto size = sizeBehind(now);
    if (unchanged || !size || !start.sentUpTo || *size > *start.sentUpTo || *size >= localSize)
        return 0;
    return *size;
}

struct SplitName {
    QString base;
    QString extension;
    bool hasExtension = false;
};

SplitName split(const QString& name)
{
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {name, {}, false};
    return {name.left(dot), name.mid(dot + 1), true};
}

} // namespace

QString TransferQueueSteps::uniqueName(const QString& name, const QSet<QString>& taken)
{
    if (!taken.contains(name))
        return name;
    const auto parts = split(name);
    for (std::uint64_t number = 2;; ++number) {
        QString candidate = parts.base + QLatin1Char(' ') + QString::number(number);
        if (parts.hasExtension)
            candidate += QLatin1Char('.') + parts.extension;
        if (!taken.contains(candidate))
            return candidate;
    }
}

QCoro::Task<Result<State>> TransferQueueSteps::upload(
    QueuePointer queue, JobPointer job, PoolPointer pool, std::stop_token stop)
{
    // 1, 2. The local file, links followed: a link to a file uploads the file. Opened here, on
    // a worker, and sent from this descriptor: the UI thread never waits on the disk, and what
    // is measured is what is sent.
    const QString localPath = job->localURL();
    auto opening = QtConcurrent::run([localPath] { return openLocalSource(localPath); });
    // Awaited without its value and then taken: the result holds a descriptor, not to be copied.
    QFuture<void> opened(opening);
    co_await opened;
    auto local = opening.takeResult();
    if (!queue)
        co_return fail(RemoteError::cancelled());
    if (!local)
        co_return fail(local.error());
    const std::uint64_t localSize = local->size;
    job->setTotalBytes(localSize);
    // A job readying ahead of its slot has its file open: it waits here for a slot.
    const bool given = co_await takeSlot(queue, job, stop);
    if (!given)
        co_return fail(RemoteError::cancelled());

    // 3. What is at the destination.
    const QString remotePath = job->remotePath();
    auto looking = pool->withConnection(
        [remotePath, stop](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<std::optional<RemoteItem>>> {
            co_return co_await connection->stat(remotePath, stop);
        },
        stop);
    auto existing = co_await std::move(looking);
    if (!queue)
        co_return fail(RemoteError::cancelled());
    if (!existing)
        co_return fail(existing.error());

    // What stood at the destination before the job's first byte: noted once per path, so that a
    // later attempt can tell the job's own bytes from a copy that was there before.
    if (!job->uploadStart_ || job->uploadStart_->remotePath != remotePath)
        job->uploadStart_ = TransferJob::UploadStart{remotePath, *existing, std::nullopt};

    std::uint64_t offset = 0;
    QString target = remotePath;
    const bool createsTarget = !*existing;
    // An empty file this run made itself (an attempt that failed before its first byte) is
    // simply written again: there is nothing to ask about and nothing to continue.
    const bool ownEmptyCopy = *existing && hasWrittenCurrentTarget(*queue, *job) && sizeBehind(**existing) == 0
        && !(*existing)->isDirectoryLike();
    if (*existing && !ownEmptyCopy) {
        const RemoteItem& item = **existing;
        // 5. A folder is never overwritten by a file.
        if (item.isDirectoryLike())
            co_return fail(RemoteError::alreadyExists(remotePath));
        const auto policy = job->decision().value_or(queue->settings_.conflictPolicy);
        const auto& start = *job->uploadStart_;
        if (policy == ConflictPolicy::resume && start.sentUpTo) {
            // A retry after this job sent bytes here: the conflict was settled before the first
            // of them, and only the job's own bytes may be continued.
            offset = continuationOffset(start, item, localSize);
        } else {
            // 6. A file: settle the conflict.
            const auto existingSize = sizeBehind(item);
            ConflictInfo conflict;
            conflict.name = item.name;
            conflict.existingSize = existingSize;
            conflict.existingDate = item.modified;
            conflict.incomingSize = localSize;
            conflict.incomingDate = local->modified;
            conflict.canResume = existingSize && *existingSize > 0 && *existingSize < localSize;
            const bool canResume = conflict.canResume;
            auto answer = co_await decide(queue, job, std::move(conflict), stop);
            if (!queue)
                co_return fail(RemoteError::cancelled());
            if (!answer)
                co_return fail(answer.error());
            switch (*answer) {
            case ConflictPolicy::skip:
                co_return State::skipped();
            case ConflictPolicy::resume:
                // decide() gives resume only when the remote copy is shorter and not empty.
                offset = canResume ? *existingSize : 0;
                break;
            case ConflictPolicy::keepBoth: {
                const QString parent = RemotePath::parent(remotePath);
                auto listing = pool->withConnection(
                    [parent, stop](std::shared_ptr<RemoteFileSystem> connection)
                        -> QCoro::Task<Result<std::vector<RemoteItem>>> { co_return co_await connection->list(parent, stop); },
                    stop);
                auto entries = co_await std::move(listing);
                if (!queue)
                    co_return fail(RemoteError::cancelled());
                if (!entries)
                    co_return fail(entries.error());
                QSet<QString> taken;
                for (const auto& entry : *entries)
                    taken.insert(entry.name);
                // Names other running uploads of this server have chosen in that folder are taken
                // too, so two keep-both answers never pick the same free name.
                const QString prefix = QStringLiteral("remote:") + job->server().id.toString(QUuid::WithoutBraces);
                const QString folderPrefix = parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
                for (auto held = queue->busyDestinations_.keyBegin(); held != queue->busyDestinations_.keyEnd(); ++held) {
                    if (held->startsWith(prefix + folderPrefix)) {
                        const auto rest = held->mid(prefix.size() + folderPrefix.size());
                        if (!rest.contains(QLatin1Char('/')))
                            taken.insert(rest);
                    }
                }
                target = folderPrefix + uniqueName(item.name, taken);
                job->setRemotePath(target);
                moveDestination(*queue, *job);
                // A free name: nothing stood there before the job's first byte.
                job->uploadStart_ = TransferJob::UploadStart{target, std::nullopt, std::nullopt};
                offset = 0;
                break;
            }
            case ConflictPolicy::replace:
            case ConflictPolicy::ask:
                offset = 0;
                break;
            }
        }
    }

    // 7. The local file, positioned at the offset (no disk access: the descriptor is open).
    if (::lseek(local->file.descriptor(), static_cast<off_t>(offset), SEEK_SET) < 0)
        co_return fail(RemoteError::localFile(unreadable(localPath, SystemCalls::errorText(errno))));

    // 8, 9.
    job->counter().store(offset);
    job->setBytesDone(offset);
    const bool preserveDate = queue->settings_.preserveModificationDates;

    // 10–13. Send, verify and date on one connection.
    struct Sent {
        bool dateApplied = true;
        // The server kept another size than the local file's.
        std::optional<std::uint64_t> keptSize;
    };
    const int descriptor = local->file.descriptor();
    auto* counter = &job->counter();
    const std::uint64_t length = localSize - offset;
    const auto localDate = local->modified;
    auto sending = pool->withConnection(
        [descriptor, offset, length, target, localSize, localDate, preserveDate, counter, stop](
            std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<Sent>> {
            // Named: GCC 12 destroys a lambda written inside a co_await expression twice.
            ProgressCallback progress = [counter](std::uint64_t count) { counter->store(count); };
            auto sent = co_await connection->upload(descriptor, offset, length, target, progress, stop);
            if (!sent)
                co_return fail(sent.error());
            auto kept = co_await connection->stat(target, stop);
            if (!kept)
                co_return fail(kept.error());
            if (!*kept)
                co_return fail(RemoteError::serverRefused(QStringLiteral("The server didn't keep “%1”.").arg(target)));
            std::optional<std::uint64_t> remoteSize = sizeBehind(**kept);
            if ((*kept)->kind == RemoteItem::Kind::symlink) {
                // Through a link the bytes went to the file behind it, and the stat reports the
                // link: measure the file it leads to.
                auto behind = co_await connection->sizeFollowingLinks(target, stop);
                if (!behind)
                    co_return fail(behind.error());
                remoteSize = *behind;
            }
            Sent result;
            if (remoteSize && *remoteSize != localSize) {
                result.keptSize = remoteSize;
                co_return result;
            }
            if (preserveDate && localDate) {
                auto dated = co_await connection->setModificationDate(target, *localDate, stop);
                if (!dated)
                    co_return fail(dated.error());
                result.dateApplied = *dated;
            }
            co_return result;
        },
        stop);
    auto sent = co_await std::move(sending);
    if (!queue)
        co_return fail(RemoteError::cancelled());
    // Bytes reached the remote file, or the file is one this run created: from now on it is
    // this run's own copy, which a retry may continue.
    if (const auto reached = job->counter().read(); reached > offset || createsTarget) {
        noteWrittenCurrentTarget(*queue, *job);
        auto& start = *job->uploadStart_;
        start.sentUpTo = std::max(start.sentUpTo.value_or(0), reached);
    }
    if (!sent)
        co_return fail(sent.error());
    if (sent->keptSize) {
        // An FTP data connection that drops mid-file looks like the end of the file to the
        // server, and the client may have handed every byte to its socket: the transfer ended
        // early without an error. When this attempt got bytes across, that is a lost
        // connection, retried from what the server kept; otherwise the server keeps refusing.
        if (*sent->keptSize > offset && *sent->keptSize < localSize)
            co_return fail(RemoteError::disconnected());
        co_return fail(RemoteError::serverRefused(
            QStringLiteral("The upload is incomplete: the server has %1 of %2 bytes. Retry to resume it.")
                .arg(*sent->keptSize)
                .arg(localSize)));
    }

    // 14.
    job->setDetail(sent->dateApplied ? QString() : QStringLiteral("The server doesn't support setting modification dates."));
    co_return State::completed();
}

} // namespace Kestrova
