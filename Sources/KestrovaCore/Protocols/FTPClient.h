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
    // connect, each wait for a reply, and a transfer that moves less than a byte per second for
    // that long.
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
    bool isAlive() const override { return isAlive_; }

    QCoro::Task<Result<std::vector<RemoteItem>>> list(QString folderPath, std::stop_token stop = {}) override;
    QCoro::Task<Result<std::optional<RemoteItem>>> stat(QString path, std::stop_token stop = {}) override;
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
    using Configure = std::function<void(CURL* handle)>;

    FTPClient(ServerConfig config, QString user, QString password, std::shared_ptr<TrustStore> trustStore,
        int timeoutSeconds, std::shared_ptr<Transcript> transcript);

    // The exchanges behind the public operations; the caller holds the gate.
    QCoro::Task<Result<void>> perform(QString url, Configure configure, std::stop_token stop);
    QCoro::Task<Result<void>> quoteHoldingGate(QStringList commands, std::stop_token stop);
    QCoro::Task<Result<std::vector<RemoteItem>>> listHoldingGate(QString folderPath, std::stop_token stop);
    QCoro::Task<Result<std::optional<RemoteItem>>> statHoldingGate(QString path, std::stop_token stop);
    QCoro::Task<Result<void>> runCommands(QStringList commands, std::stop_token stop);

    void applyBaseOptions(CURL* handle) const;
    QString url(const QString& path, bool directory) const;
    // The mapped error of the last transfer; marks the client not alive when the connection
    // can no longer be trusted.
    RemoteError mapError(int curlCode, long replyCode, const QString& url);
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
    kv_cert_verifier* verifierToken_ = nullptr;
    QString homePath_ = QStringLiteral("/");
    bool isAlive_ = false;
    // Set by close(): operations still queued behind it end as cancelled instead of starting.
    bool closing_ = false;
    std::optional<QString> listCommand_;
    // The reply code of the last transfer, for the listing fallback.
    long lastReplyCode_ = 0;
    int lastCurlCode_ = 0;
    // The entry path libcurl learnt at login (PWD), for the start folder.
    std::optional<QString> lastEntryPath_;
};

} // namespace Kestrova
