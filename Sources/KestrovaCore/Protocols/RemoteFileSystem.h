#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Model/ServerProtocol.h"

namespace Kestrova {

// Receives the absolute count of the file's bytes done (the start offset plus the bytes moved
// so far). Called on the client's worker thread: it must be safe to call from any thread.
using ProgressCallback = std::function<void(std::uint64_t bytesDone)>;

// One open connection to a server, whatever its protocol. A client is used on the UI thread
// only; its operations are coroutines that suspend there while the blocking library calls
// run on the client's own worker thread. One operation at a time runs on a connection (the
// others wait their turn in call order). Clients are held by `std::shared_ptr` and keep
// themselves alive until every running operation has ended, even when the caller drops the
// task.
//
// Cancellation: every operation takes the calling task's stop token; a request to stop ends
// a running operation early with `cancelled`.
//
// Paths are absolute remote paths. A local file is an open POSIX file descriptor that the
// caller owns and positions; the client reads or writes from its current position.
class RemoteFileSystem {
public:
    virtual ~RemoteFileSystem() = default;

    virtual ServerProtocol serverProtocol() const = 0;
    // The start folder learnt at login, "/" when the server gave none.
    virtual QString homePath() const = 0;
    // Whether the connection can be used again.
    virtual bool isAlive() const = 0;

    // The folder's entries without "." and "..", in the order the server sent them.
    virtual QCoro::Task<Result<std::vector<RemoteItem>>> list(QString folderPath, std::stop_token stop = {}) = 0;
    // The item itself (a link is not followed), or nothing when nothing exists at the path.
    virtual QCoro::Task<Result<std::optional<RemoteItem>>> stat(QString path, std::stop_token stop = {}) = 0;
    // The size of the file the path leads to, links followed: a write through a link changes the
    // file behind it, and the link's own stat tells the length of its target's name. Nothing
    // when nothing is there or the server does not say (not a plain file, say).
    virtual QCoro::Task<Result<std::optional<std::uint64_t>>> sizeFollowingLinks(
        QString path, std::stop_token stop = {}) = 0;
    // Creates one folder, not its missing parents.
    virtual QCoro::Task<Result<void>> makeDirectory(QString folderPath, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<Result<void>> rename(QString oldPath, QString newPath, std::stop_token stop = {}) = 0;
    // Removes one file or link.
    virtual QCoro::Task<Result<void>> deleteFile(QString path, std::stop_token stop = {}) = 0;
    // Removes one empty folder.
    virtual QCoro::Task<Result<void>> deleteDirectory(QString folderPath, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<Result<void>> setPermissions(QString path, std::uint16_t mode, std::stop_token stop = {}) = 0;
    // True when the date was set, false when the server cannot set dates.
    virtual QCoro::Task<Result<bool>> setModificationDate(QString path, QDateTime date, std::stop_token stop = {}) = 0;
    // Reads the remote file from `offset` to its end into `localFile` at its current position;
    // gives the bytes written by this call.
    virtual QCoro::Task<Result<std::uint64_t>> download(QString remotePath, std::uint64_t offset, int localFile,
        ProgressCallback progress, std::stop_token stop = {}) = 0;
    // Sends `length` bytes from `localFile`'s current position. Offset 0 creates or truncates the
    // remote file; a larger offset continues it. Gives the bytes sent by this call.
    virtual QCoro::Task<Result<std::uint64_t>> upload(int localFile, std::uint64_t offset, std::uint64_t length,
        QString remotePath, ProgressCallback progress, std::stop_token stop = {}) = 0;
    // Never fails; may be called at any time. Ends a running operation early, waits for it and
    // frees the connection; afterwards `isAlive` is false.
    virtual QCoro::Task<void> close() = 0;
};

} // namespace Kestrova
