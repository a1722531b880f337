/*
 * Downloads a dragged file in a coroutine and lets a synchronous caller wait for it.
 * downloadForDrag() opens the local file, asks for the server's pool, has a pooled connection
 * write into the descriptor, and gives the path after a successful close. waitForDraggedFile()
 * starts that task and turns a nested event loop until the outcome arrives, while Escape reaches
 * the download through a shared stop state.
 */
#include "KestrovaFTP/Views/DragOutDownload.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScopeGuard>

#include "KestrovaCore/Model/SystemCalls.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"

namespace Kestrova {

QCoro::Task<Result<QString>> downloadForDrag(RemoteItem item, DragOutServices services, std::stop_token stop)
{
    Result<QString> folder = services.makePreviewFolder();
    if (!folder)
        co_return fail(folder.error());
    Result<QString> destination = LocalPathSafety::destination(item.name, *folder);
    if (!destination)
        co_return fail(destination.error());

    const QByteArray localPath = destination->toLocal8Bit();
    // O_NOFOLLOW refuses a symbolic link at this path, and mode 0600 keeps the file to the user.
    // From here on the descriptor belongs to this coroutine: each return below must come after
    // exactly one closeFile call.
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
        [remotePath, file, progress, stop](
            std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<std::uint64_t>> {
            // Named before it is awaited: gcc 12 destroys a closure written inside a co_await
            // expression twice, and this one owns a copy of the progress callback.
            ProgressCallback onBytes = [progress](std::uint64_t bytes) {
                // The callback is optional, and calling an empty std::function would throw.
                if (progress)
                    progress(bytes);
            };
            auto download = connection->download(remotePath, 0, file, std::move(onBytes), stop);
            co_return co_await std::move(download);
        },
        stop);
    Result<std::uint64_t> downloaded = co_await std::move(transfer);
    if (!downloaded) {
        closeFile(file);
        co_return fail(downloaded.error());
    }
    if (closeFile(file) != 0) {
        // Read errno straight after the close, before another call can overwrite it.
        const QString reason = SystemCalls::errorText(errno);
        co_return fail(RemoteError::localFile(
            QStringLiteral("“") + item.name + QStringLiteral("” couldn't be written completely: ") + reason + QStringLiteral(".")));
    }
    co_return *destination;
}

namespace {

// Escape, wherever the keyboard focus is, stops the download the drop waits for.
class EscapeStops final : public QObject {
public:
    explicit EscapeStops(std::stop_source stop)
        : stop_(std::move(stop))
    {
        // A filter on the application object sees key events before the focused widget does.
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EscapeStops() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            stop_.request_stop();
            // Swallows the key, so the same Escape doesn't also act on the focused widget.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::stop_source stop_;
};

// What the download hands back, shared with its task: the task may end after the wait did.
struct DraggedFileWait {
    // Empty means still running, which a failed Result is not.
    std::optional<Result<QString>> outcome;
    // Points to a loop on the waiting function's stack, so it is set just while that loop runs.
    QEventLoop* loop = nullptr;
};

} // namespace

Result<QString> waitForDraggedFile(RemoteItem item, DragOutServices services)
{
    std::stop_source stop;
    // Copies of a stop source share one state, so a request made here reaches the token given to
    // the download.
    const EscapeStops escape(stop);
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });

    auto wait = std::make_shared<DraggedFileWait>();
    auto download = downloadForDrag(std::move(item), std::move(services), stop.get_token());
    auto handedBack = download.then([wait](Result<QString> outcome) {
        wait->outcome = std::move(outcome);
        if (wait->loop)
            wait->loop->quit();
    });
    // The task can finish before this line, for example when the preview folder can't be made. No
    // loop existed to quit then, so entering one now would wait for a signal already gone.
    if (!wait->outcome) {
        QEventLoop loop;
        wait->loop = &loop;
        loop.exec();
        // The loop dies with this block; a task that ends later must find null, not a dangling
        // pointer.
        wait->loop = nullptr;
    }
    // The loop also ends when the application quits: the download is stopped and the drop
    // gets no file.
    if (!wait->outcome) {
        // This only asks the task to stop. It may still end after the return, and then stores its
        // outcome in the state it shares.
        stop.request_stop();
        return fail(RemoteError::cancelled());
    }
    return std::move(*wait->outcome);
}

} // namespace Kestrova
