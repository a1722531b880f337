#include "KestrovaFTP/Views/DragOutDownload.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "KestrovaCore/Model/SystemCalls.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"

namespace Kestrova {

QCoro::Task<Result<QString>> downloadForDrag(RemoteItem item, DragOutServices services)
{
    Result<QString> folder = services.makePreviewFolder();
    if (!folder)
        co_return fail(folder.error());
    Result<QString> destination = LocalPathSafety::destination(item.name, *folder);
    if (!destination)
        co_return fail(destination.error());

    const QByteArray localPath = destination->toLocal8Bit();
    const int file = ::open(localPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0)
        co_return fail(RemoteError::localFile(QStringLiteral("Can't create the file.")));
    auto closeFile = services.closeFile ? services.closeFile : [](int descriptor) { return ::close(descriptor); };

    Result<std::shared_ptr<ConnectionPool>> pool = co_await services.pool();
    if (!pool) {
        closeFile(file);
        co_return fail(pool.error());
    }
    auto progress = services.progress;
    const QString remotePath = item.path;
    auto transfer = (*pool)->withConnection(
        [remotePath, file, progress](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<std::uint64_t>> {
            // Named before it is awaited: gcc 12 destroys a closure written inside a co_await
            // expression twice, and this one owns a copy of the progress callback.
            ProgressCallback onBytes = [progress](std::uint64_t bytes) {
                if (progress)
                    progress(bytes);
            };
            auto download = connection->download(remotePath, 0, file, std::move(onBytes));
            co_return co_await std::move(download);
        });
    Result<std::uint64_t> downloaded = co_await std::move(transfer);
    if (!downloaded) {
        closeFile(file);
        co_return fail(downloaded.error());
    }
    if (closeFile(file) != 0) {
        const QString reason = SystemCalls::errorText(errno);
        co_return fail(RemoteError::localFile(
            QStringLiteral("“") + item.name + QStringLiteral("” couldn't be written completely: ") + reason + QStringLiteral(".")));
    }
    co_return *destination;
}

} // namespace Kestrova
