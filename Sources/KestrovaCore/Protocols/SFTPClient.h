#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include <QCoroTask>
#include <QString>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Protocols/OperationGate.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"
#include "KestrovaCore/Protocols/SFTPSocket.h"
#include "KestrovaCore/Protocols/WorkerThread.h"

using LIBSSH2_SESSION = struct _LIBSSH2_SESSION;
using LIBSSH2_SFTP = struct _LIBSSH2_SFTP;

namespace Kestrova {

class Transcript;
class TrustStore;

// One SFTP (version 3) connection over SSH-2 on its own TCP socket, driven through libssh2 in
// blocking mode on the client's own worker thread. The host key is checked against the trust
// store before any user name or credential goes to the server.
//
// Threads: the client lives on the UI thread. Every blocking call (connect, handshake, login,
// each SFTP request, the goodbye of close()) runs as a job on `worker_` while its operation
// holds `gate_`, so at most one job uses the session at a time and the jobs need no lock on
// it. The UI thread touches the session only after the job that used it has handed its result
// back. Only `alive_` and `socket_` are used across threads while a job runs: the first is
// atomic, the second shuts down and closes under its own lock.
//
// Cancellation: a stop request during the TCP connect ends the connect at once (a canceller
// the connect waits on); during the handshake, the login or any request it shuts the socket
// down, which breaks the blocked call. Either way the client is then no longer alive.
//
// Failures: a time-out or a broken connection shuts the socket down at once, so the request
// that met it ends within the time-out and everything queued behind it fails straight away.
// close() while requests run or wait ends them as cancelled.
class SFTPClient final : public RemoteFileSystem, public std::enable_shared_from_this<SFTPClient> {
    struct PrivateTag {};

public:
    // Connects, checks the host key, logs in by the configuration's method, starts SFTP and
    // learns the start folder. Gives the open client, or the error of the step that failed
    // (after freeing whatever the attempt had made: the caller never has to close a client
    // that did not open). `timeoutSeconds` bounds the connect to each address and every
    // blocking library call.
    static QCoro::Task<Result<std::shared_ptr<SFTPClient>>> open(ServerConfig config, Credentials credentials,
        std::shared_ptr<TrustStore> trustStore, int timeoutSeconds, std::shared_ptr<Transcript> transcript,
        std::stop_token stop = {});

    SFTPClient(PrivateTag, std::shared_ptr<Transcript> transcript);
    ~SFTPClient() override;

    ServerProtocol serverProtocol() const override { return ServerProtocol::sftp; }
    QString homePath() const override { return homePath_; }
    // Also false once the server has ended the idle session (an idle time-out, a restart, a
    // killed session process): its socket then reads as closed.
    bool isAlive() const override;

    QCoro::Task<Result<std::vector<RemoteItem>>> list(QString folderPath, std::stop_token stop = {}) override;
    QCoro::Task<Result<std::optional<RemoteItem>>> stat(QString path, std::stop_token stop = {}) override;
    QCoro::Task<Result<std::optional<std::uint64_t>>> sizeFollowingLinks(
        QString path, std::stop_token stop = {}) override;
    QCoro::Task<Result<void>> makeDirectory(QString folderPath, std::stop_token stop = {}) override;
    QCoro::Task<Result<void>> rename(QString oldPath, QString newPath, std::stop_token stop = {}) override;
    QCoro::Task<Result<void>> deleteFile(QString path, std::stop_token stop = {}) override;
    QCoro::Task<Result<void>> deleteDirectory(QString folderPath, std::stop_token stop = {}) override;
    QCoro::Task<Result<void>> setPermissions(QString path, std::uint16_t mode, std::stop_token stop = {}) override;
    QCoro::Task<Result<bool>> setModificationDate(QString path, QDateTime date, std::stop_token stop = {}) override;
    QCoro::Task<Result<std::uint64_t>> download(QString remotePath, std::uint64_t offset, int localFile,
        ProgressCallback progress, std::stop_token stop = {}) override;
    QCoro::Task<Result<std::uint64_t>> upload(int localFile, std::uint64_t offset, std::uint64_t length,
        QString remotePath, ProgressCallback progress, std::stop_token stop = {}) override;
    QCoro::Task<void> close() override;

    // Bytes asked of libssh2 per read or write call of a transfer. libssh2 1.10 pipelines one
    // call's bytes as many SFTP requests, so large calls are what make it fast; progress and
    // cancellation checks come once per chunk (the socket shutdown breaks a blocked call).
    static constexpr std::size_t transferChunkSize = 2 * 1024 * 1024;

private:
    // What a job gets: the stop token of its operation. Jobs run on `worker_`.
    template <typename Value>
    using Body = std::function<Result<Value>(const std::stop_token&)>;

    QCoro::Task<Result<void>> openNow(ServerConfig config, Credentials credentials,
        std::shared_ptr<TrustStore> trustStore, int timeoutSeconds, std::stop_token stop);
    Result<QString> handshakeAndAuthenticate(const ServerConfig& config, const Credentials& credentials,
        const TrustStore& trustStore, int timeoutSeconds, const std::stop_token& stop);
    Result<void> authenticate(const ServerConfig& config, const Credentials& credentials);

    // The runner: takes the gate, writes `sentLine` (when not empty) to the transcript as the
    // request goes out, runs `body` on the worker and maps a failure under cancellation or
    // close() to `cancelled`. A stop request shuts the socket down, which breaks a blocked call
    // at once (the connection is then dead).
    template <typename Value>
    QCoro::Task<Result<Value>> cancellable(std::stop_token stop, QString sentLine, Body<Value> body);
    template <typename Value>
    QCoro::Task<Result<Value>> runLocked(std::stop_token stop, QString sentLine, Body<Value> body);
    QCoro::Task<Result<void>> simple(
        QString path, QString sentLine, std::stop_token stop, std::function<int(LIBSSH2_SFTP*)> call);

    // The one mapping of a failed libssh2 call to a RemoteError; unless the server answered
    // with an SFTP status, the connection is broken off (see breakOff). Worker thread only.
    RemoteError failure(int code, const QString& path, const std::stop_token& stop);
    // Marks the client dead and shuts its socket down: whatever still waits on the connection
    // (the handle's close after a time-out, an operation queued behind the failed one) fails at
    // once instead of waiting out another time-out each.
    void breakOff();
    int lastErrno() const;
    Result<void> channelCheck() const;
    // Whether an existing item at `path` (not following a link) stands in the way; an error when
    // the question itself failed.
    Result<bool> exists(const QString& path, const std::stop_token& stop);
    Result<QString> realpath(const QString& path, const std::stop_token& stop);
    Result<std::vector<RemoteItem>> listNow(const QString& path, const std::stop_token& stop);
    Result<RemoteItem> statNow(const QString& path, bool follow, const std::stop_token& stop);
    Result<std::uint64_t> downloadNow(const QString& path, std::uint64_t offset, int localFile,
        const ProgressCallback& progress, const std::stop_token& stop);
    Result<std::uint64_t> uploadNow(int localFile, std::uint64_t offset, std::uint64_t length, const QString& path,
        const ProgressCallback& progress, const std::stop_token& stop);
    // Ends the SFTP channel and the session and closes the socket; the goodbye only when
    // `sayGoodbye`. Worker thread, or any thread once no job can run.
    void releaseConnection(bool sayGoodbye);
    void info(const QString& text) const;
    void sent(const QString& text) const;

    std::shared_ptr<Transcript> transcript_;
    // Shut down from other threads (stop callbacks, close(), the end of the application) while
    // a job uses it; declared before the worker, so it outlives every job.
    SFTPSocket socket_;
    OperationGate gate_;
    WorkerThread worker_;
    QString homePath_ = QStringLiteral("/");
    std::atomic<bool> alive_{false};
    // Set by breakOff(): the socket is shut down and no request can get through any more.
    std::atomic<bool> broken_{false};
    // close() has started: operations still running or queued end as cancelled.
    bool closing_ = false;
    bool closed_ = false;
    // Owned by the job that holds the gate; see the class comment.
    LIBSSH2_SESSION* session_ = nullptr;
    LIBSSH2_SFTP* sftp_ = nullptr;
};

} // namespace Kestrova
