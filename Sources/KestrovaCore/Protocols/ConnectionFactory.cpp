#include "KestrovaCore/Protocols/ConnectionFactory.h"

#include "KestrovaCore/Protocols/FTPClient.h"
#include "KestrovaCore/Protocols/SFTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"

namespace Kestrova {

namespace {

// Takes everything by value: the factory that started it may be gone before it ends.
QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> connectWith(std::shared_ptr<TrustStore> trustStore,
    int timeoutSeconds, ServerConfig config, Credentials credentials, std::shared_ptr<Transcript> transcript,
    std::stop_token stop)
{
    if (const auto problem = config.validationProblem())
        co_return fail(RemoteError::invalidConfiguration(*problem));

    // Registered before any client exists, whatever the protocol and login method, so neither
    // secret can reach a transcript line.
    if (transcript) {
        transcript->addSecret(credentials.password);
        transcript->addSecret(credentials.keyPassphrase);
    }

    if (config.serverProtocol == ServerProtocol::sftp) {
        // The SFTP client frees whatever a failed open had made before it gives the error.
        auto opened = co_await SFTPClient::open(
            std::move(config), std::move(credentials), std::move(trustStore), timeoutSeconds, std::move(transcript), stop);
        if (!opened)
            co_return fail(opened.error());
        co_return std::shared_ptr<RemoteFileSystem>(std::move(*opened));
    }

    // Anonymous FTP: an empty user name (not trimmed: a name of blanks is sent as it is).
    const bool anonymous = config.username.isEmpty();
    QString user = anonymous ? QString::fromLatin1(ConnectionFactory::anonymousUser) : config.username;
    QString password = anonymous ? QString::fromLatin1(ConnectionFactory::anonymousPassword)
                                 : credentials.password.value_or(QString());
    auto client = FTPClient::make(std::move(config), std::move(user), std::move(password), std::move(trustStore),
        timeoutSeconds, std::move(transcript));
    auto opened = co_await client->open(stop);
    if (!opened) {
        co_await client->close();
        co_return fail(opened.error());
    }
    co_return std::shared_ptr<RemoteFileSystem>(std::move(client));
}

} // namespace

ConnectionFactory::ConnectionFactory(std::shared_ptr<TrustStore> trustStore, int timeoutSeconds)
    : trustStore_(std::move(trustStore))
    , timeoutSeconds_(timeoutSeconds)
{
}

QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> ConnectionFactory::connect(
    ServerConfig config, Credentials credentials, std::shared_ptr<Transcript> transcript, std::stop_token stop) const
{
    return connectWith(
        trustStore_, timeoutSeconds_, std::move(config), std::move(credentials), std::move(transcript), stop);
}

ConnectionOpener ConnectionFactory::opener() const
{
    return [factory = *this](ServerConfig config, Credentials credentials, std::shared_ptr<Transcript> transcript,
               std::stop_token stop) {
        return factory.connect(std::move(config), std::move(credentials), std::move(transcript), std::move(stop));
    };
}

} // namespace Kestrova
