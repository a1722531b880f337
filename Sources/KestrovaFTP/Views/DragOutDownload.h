#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include <QCoroTask>
#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaCore/Model/Result.h"

namespace Kestrova {

class ConnectionPool;

// What a drag-out download needs from the window, so that it can run against fakes in tests.
struct DragOutServices {
    // A new, empty folder in the preview cache.
    std::function<Result<QString>()> makePreviewFolder;
    // The server's connection pool; drag-outs never use the window's browsing connection.
    std::function<QCoro::Task<Result<std::shared_ptr<ConnectionPool>>>()> pool;
    // Receives the bytes written so far (from the client's worker thread).
    std::function<void(std::uint64_t)> progress;
    // Closes the local file; answers 0 or -1 with errno set, like close(2).
    std::function<int(int)> closeFile;
};

// Downloads a dragged file into a new preview folder and gives its local path. The path is
// handed out only once the file is completely written and closed: a receiver that opens it at
// once must never find half a file, and a failed close (a full disk on a deferred write) is an
// error, not a finished copy. Nothing is removed on failure; the preview cache is emptied at
// the next launch. A stop ends it as cancelled.
QCoro::Task<Result<QString>> downloadForDrag(RemoteItem item, DragOutServices services, std::stop_token stop = {});

// Runs a drag-out download to its end while the drop target waits for the file: the drag
// machinery asks for the data synchronously, so the event loop keeps turning meanwhile and the
// pointer shows that the application is busy. Escape stops the download; so does the end of
// the application, which ends the waiting loop early. Either way the answer is `cancelled`,
// never a path to a file that is not all there.
Result<QString> waitForDraggedFile(RemoteItem item, DragOutServices services);

} // namespace Kestrova
