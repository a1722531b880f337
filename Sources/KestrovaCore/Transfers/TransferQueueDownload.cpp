// One attempt of a file download: into a partial file beside the target, continuing what an
// earlier attempt left, checked against the expected size and renamed onto the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QLocale>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Transfers/LocalFile.h"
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

} // namespace

QCoro::Task<Result<State>> TransferQueueSteps::download(
    QueuePointer queue, JobPointer job, PoolPointer pool, std::stop_token stop)
{
    // 1. The folder.
    QString target = job->localURL();
    const QString folder = folderOf(target);
    if (auto made = LocalFile::makeFolders(folder); !made)
        co_return fail(RemoteError::localFile(QStringLiteral("Can't create the folder “%1”: %2").arg(folder, made.error())));

    // 2, 3. A file at the target is a conflict, unless this job continues its partial file.
    const auto targetInfo = LocalFile::statFollowingLinks(target);
    if (targetInfo && targetInfo->isFolder)
        co_return fail(RemoteError::alreadyExists(target));
    const bool continuing
        = job->decision() == ConflictPolicy::resume && LocalFile::exists(LocalPathSafety::partialPath(target));
    if (LocalFile::exists(target) && !continuing) {
        ConflictInfo conflict;
        conflict.name = nameOf(target);
        if (targetInfo) {
            conflict.existingSize = targetInfo->size;
            conflict.existingDate = targetInfo->modified;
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
            // A name no other running job has claimed either, so two keep-both answers in one
            // folder never pick the same free name.
            const auto taken = [&](const QString& path) {
                return LocalPathSafety::existsOnDisk(path) || LocalPathSafety::existsOnDisk(LocalPathSafety::partialPath(path))
                    || queue->busyDestinations_.contains(QStringLiteral("local:") + path)
                    || queue->busyDestinations_.contains(
                        QStringLiteral("local:") + LocalPathSafety::partialPath(path));
            };
            target = folder + QLatin1Char('/') + LocalPathSafety::uniqueName(nameOf(target), folder, taken);
            job->setLocalURL(target);
            moveDestination(*queue, *job);
        }
    }

    for (int sizeRefreshes = 0;; ++sizeRefreshes) {
        // 4. Where to start: the end of the partial file, unless it is larger than the file or
        // the user chose to replace and this run has not written it yet.
        const QString partial = LocalPathSafety::partialPath(target);
        std::uint64_t offset = 0;
        if (LocalFile::exists(partial)) {
            offset = LocalFile::statFollowingLinks(partial).transform([](const auto& info) { return info.size; }).value_or(0);
            if (job->totalBytes() && *job->totalBytes() < offset)
                offset = 0;
            if (job->decision() == ConflictPolicy::replace && !hasWrittenCurrentTarget(*queue, *job))
                offset = 0;
        } else if (!LocalFile::createEmpty(partial)) {
            co_return fail(RemoteError::localFile(
                QStringLiteral("Can't write in “%1”. Check that the folder exists and you have permission.").arg(folder)));
        }

        // 5. Open, cut to the offset and position.
        auto file = LocalFile::openForWriting(partial, offset);
        if (!file)
            co_return fail(RemoteError::localFile(
                QStringLiteral("Can't write “%1”: %2").arg(nameOf(partial), file.error())));

        // 6. Progress starts at the offset.
        job->counter().store(offset);
        job->setBytesDone(offset);
        if (offset != 0)
            job->setDetail(QStringLiteral("Resuming from ")
                + QLocale().formattedDataSize(static_cast<qint64>(offset), 1, QLocale::DataSizeSIFormat));

        // 7, 8. Receive.
        const int descriptor = file->descriptor();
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
        if (LocalFile::sizeOf(descriptor) > offset)
            noteWrittenCurrentTarget(*queue, *job);
        if (!received)
            co_return fail(received.error());

        // 9. To disk. The wait can take many milliseconds on a busy disk: off the UI thread.
        // Made first, then awaited: GCC 12 destroys a lambda inside a co_await expression twice.
        auto syncing = QtConcurrent::run([descriptor] { return LocalFile::writeDataToDisk(descriptor); });
        const int syncError = co_await syncing;
        if (!queue)
            co_return fail(RemoteError::cancelled());
        if (syncError != 0)
            co_return fail(RemoteError::localFile(
                QStringLiteral("Couldn't save the file: %1").arg(QString::fromLocal8Bit(std::strerror(syncError)))));
        file->close();

        // 10. The size check.
        const auto receivedSize
            = LocalFile::statFollowingLinks(partial).transform([](const auto& info) { return info.size; }).value_or(0);
        if (!job->totalBytes()) {
            job->setTotalBytes(receivedSize);
        } else if (receivedSize != *job->totalBytes()) {
            // The listing's size may be old: a file that grew or shrank on the server since it
            // was listed is fetched again from the partial file against its new size, rather
            // than failing every retry against a stale total.
            std::optional<std::uint64_t> currentSize;
            if (sizeRefreshes < maximumSizeRefreshes) {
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

        // 11. The server's date.
        if (queue->settings_.preserveModificationDates && job->remoteModified())
            LocalFile::setModificationDate(partial, *job->remoteModified());

        // 12. In place, in one step: rename(2) replaces an existing target atomically, so the
        // old file is there until the new one is complete.
        if (auto placed = LocalFile::renameOnto(partial, target); !placed)
            co_return fail(RemoteError::localFile(QStringLiteral("Couldn't put the file in place: %1").arg(placed.error())));

        // 13.
        job->setDetail(QString());
        co_return State::completed();
    }
}

} // namespace Kestrova
