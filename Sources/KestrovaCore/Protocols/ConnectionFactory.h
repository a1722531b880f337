#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include <QCoroTask>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"

namespace Kestrova {

class Transcript;
class TrustStore;

// Makes one open connection, or fails with the reason. The connection pool borrows through
// this, passing the borrower's stop token: a stop request ends the connect at once with
// `cancelled`. The application gives the pool a connection factory's `opener()`, tests their own.
using ConnectionOpener = std::function<QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>>(
    ServerConfig config, Credentials credentials, std::shared_ptr<Transcript> transcript, std::stop_token stop)>;

// The one place where connections are made: it checks the configuration, registers the secrets
// with the transcript, builds the client for the protocol, opens it and hands it out only when
// it is open. A plain value; every connect builds a new client, and several may run at once
// (they share only the trust store and, within one pool, the transcript).
class ConnectionFactory {
public:
    // Sent as the password of an anonymous FTP login (an empty user name). Servers ask for an
    // e-mail address there (RFC 1635); this one names nobody.
    static constexpr char anonymousUser[] = "anonymous";
    static constexpr char anonymousPassword[] = "anonymous@example.com";

    ConnectionFactory(std::shared_ptr<TrustStore> trustStore, int timeoutSeconds);

    const std::shared_ptr<TrustStore>& trustStore() const { return trustStore_; }
    int timeoutSeconds() const { return timeoutSeconds_; }
    void setTimeoutSeconds(int timeoutSeconds) { timeoutSeconds_ = timeoutSeconds; }

    // An open connection for `config`, which the caller owns and must close() when done; or
    // `invalidConfiguration` with the configuration's problem (nothing else happens then), or
    // the error of the client's open unchanged (a trust error with the identity the server
    // presented). A client that failed to open is closed before the error comes back.
    QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> connect(ServerConfig config, Credentials credentials,
        std::shared_ptr<Transcript> transcript, std::stop_token stop = {}) const;

    // `connect` of a copy of this factory, for a connection pool.
    ConnectionOpener opener() const;

private:
    std::shared_ptr<TrustStore> trustStore_;
    int timeoutSeconds_;
};

} // namespace Kestrova
