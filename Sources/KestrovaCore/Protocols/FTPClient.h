#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Protocols/OperationGate.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"
#include "KestrovaCore/Protocols/WorkerThread.h"

typedef void CURL;
struct kv_cert_verifier;

namespace Kestrova {

class CertificateEvaluator;
class FTPCallbackBox;
class Transcript;
class TrustStore;

// One FTP, explicit FTPS or implicit FTPS connection on one libcurl easy handle. Every exchange,
// the login included, is one libcurl transfer on that handle; the handle is reset and given its
// options again before each, and keeps its logged-in control connection across resets (libcurl
// logs in again only when the server dropped it).
//
// The client lives on the UI thread; the blocking libcurl calls run on its own worker thread,
// one at a time behind the operation gate. A running transfer is stopped through the cancel
// flag that libcurl's progress and read callbacks read.
//
// TLS certificates are judged only by the certificate evaluation (the system's CA store and the
// host name, then the user's earlier acceptance): libcurl's peer verification stays on so that
// a refusal fails the handshake, and its own host-name check is off.
class FTPClient final : public RemoteFileSystem, public std::enable_shared_from_this<FTPClient> {
public:
    // A client built for `config` (one of the FTP kinds) and not yet open. `user` and `password`
    // are the login (the factory applies the anonymous-login rule); `timeoutSeconds` bounds the
    // connect, each wait for a reply, and a transfer during which nothing moves for that long.
    // A time-out ends the connection: later operations fail as disconnected.
    static std::shared_ptr<FTPClient> make(ServerConfig config, QString user, QString password,
        std::shared_ptr<TrustStore> trustStore, int timeoutSeconds, std::shared_ptr<Transcript> transcript);

    ~FTPClient() override;
    FTPClient(const FTPClient&) = delete;
    FTPClient& operator=(const FTPClient&) = delete;

    // Connects, upgrades to TLS where the kind asks for it, logs in and learns the start folder.
    // Called once, before the client is handed out. When it fails, the caller awaits close()
    // and passes the error on unchanged (a certificate error carries the certificate for the
    // trust prompt).
    QCoro::Task<Result<void>> open(std::stop_token stop = {});

    ServerProtocol serverProtocol() const override { return config_.serverProtocol; }
    QString homePath() const override { return homePath_; }
    // Also false once the server has closed the idle connection or said goodbye on it (421).
    bool isAlive() const override;

    QCoro::Task<Result<std::vector<RemoteItem>>> list(QString folderPath, std::stop_token stop = {}) override;
    QCoro::Task<Result<std::optional<RemoteItem>>> stat(QString path, std::stop_token stop = {}) override;
    QCoro::Task<Result<std::optional<std::uint64_t>>> sizeFollowingLinks(
        QString path, std::stop_token stop = {}) override;
    QCoro::Task<Result<void>> makeDirectory(QString folderPath, std::stop_token stop = {}) override;
    // Fails with alreadyExists when something exists at `newPath`: FTP's RNTO would replace it.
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

    // The listing command that worked last ("MLSD", "LIST -a" or "LIST"), empty before the
    // first listing.
    QString listCommand() const { return listCommand_.value_or(QString()); }

private:
    // The options of one transfer, set after the base options and the URL; runs on the worker.
    // Gives the first option libcurl refused (CURLE_OK when all were set).
    using Configure = std::function<int(CURL* handle)>;

    // What one exchange with the server came to, returned by perform(). Each request reads its
    // own: a reply code an earlier request left behind answers nothing about this one.
    struct Exchange {
        Result<void> result;
        // False when the request ended before anything was sent (a stop asked for, the client
        // closed or closing): no reply of the server belongs to it.
        bool sent = false;
        int curlCode = 0;
        // The code and last line of the server's last reply in this exchange (0 and empty when
        // none came).
        long replyCode = 0;
        QString lastReply;
        std::optional<QString> entryPath;
        // The file size libcurl learnt (SIZE), -1 when none.
        std::int64_t remoteSize = -1;
    };

    FTPClient(ServerConfig config, QString user, QString password, std::shared_ptr<TrustStore> trustStore,
        int timeoutSeconds, std::shared_ptr<Transcript> transcript);

    // The exchanges behind the public operations; the caller holds the gate. `subjectPath` is
    // the path a refusal names (the URL's path when empty).
    QCoro::Task<Exchange> perform(QString url, Configure configure, std::stop_token stop, QString subjectPath = {});
    QCoro::Task<Exchange> quoteHoldingGate(QStringList commands, QString subjectPath, std::stop_token stop);
    QCoro::Task<Result<std::vector<RemoteItem>>> listHoldingGate(QString folderPath, std::stop_token stop);
    QCoro::Task<Result<std::optional<RemoteItem>>> statHoldingGate(QString path, std::stop_token stop);
    // What "MLST <path>" told about an item; `answered` is false when the server could not say
    // (the caller then looks in the parent folder's listing).
    struct MachineStat {
        bool answered = false;
        std::optional<RemoteItem> item;
    };
    // `path` is in normal form, not the root, and checked for command safety.
    QCoro::Task<Result<MachineStat>> machineStatHoldingGate(QString path, std::stop_token stop);
    QCoro::Task<Result<void>> runCommands(QStringList commands, QString subjectPath, std::stop_token stop);
    // Before an upload continues a remote file: its size on the server must be `offset`.
    QCoro::Task<Result<void>> checkRemoteSize(QString remotePath, std::uint64_t offset, std::stop_token stop);

    // Gives the first option libcurl refused, CURLE_OK when all were set.
    int applyBaseOptions(CURL* handle) const;
    QString url(const QString& path, bool directory) const;
    // The mapped error of a failed exchange; marks the client not alive when the connection can
    // no longer be trusted.
    RemoteError mapError(const Exchange& exchange, const QString& subjectPath);
    // Whether the idle control connection has something to read: the server has closed it or
    // said goodbye (421) since the last exchange.
    bool controlConnectionEnded() const;
    void note(const QString& line) const;

    ServerConfig config_;
    QString user_;
    QString password_;
    int timeoutSeconds_;
    std::shared_ptr<Transcript> transcript_;
    std::shared_ptr<CertificateEvaluator> evaluator_;
    std::unique_ptr<FTPCallbackBox> box_;
    OperationGate gate_;
    WorkerThread worker_;
    CURL* curl_ = nullptr;
    // The multi handle the transfers run on (kv_curl_session_new); it keeps the connection.
    void* session_ = nullptr;
    kv_cert_verifier* verifierToken_ = nullptr;
    QString homePath_ = QStringLiteral("/");
    bool isAlive_ = false;
    // Set by close(): operations still queued behind it end as cancelled instead of starting.
    bool closing_ = false;
    // Set when an exchange timed out: the connection is not used again, and every later
    // operation fails as disconnected at once.
    bool timedOut_ = false;
    std::optional<QString> listCommand_;
    // Set once the server has answered MLST as a command it doesn't know: every later stat of
    // this connection looks in the parent folder's listing.
    bool lacksMachineStat_ = false;
    // Set once the server has answered MFMT as a command it doesn't know: dates are not sent
    // again on this connection.
    bool lacksMFMT_ = false;
    // The folder the last listing changed into, as libcurl remembers it (it then leaves out a
    // CWD to the same folder); none when that change was refused.
    std::optional<QString> enteredFolder_;
};

} // namespace Kestrova
