#pragma once

#include <memory>
#include <string>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
#include "Support/RunTask.h"
#include "Support/SshdServer.h"
#include "Support/TestCertificates.h"

// For tests of the layers above the protocol clients (mirroring, editing): a real server of one
// kind with a folder that the test fills through the local file system, a configuration and
// credentials to reach it, and connections or a pool to it. Header-only, so that it is compiled
// only into the test programs that link the protocol layer.
namespace KestrovaTest {

enum class ServerFolderKind {
    proftpdFtp,
    proftpdExplicitFtps,
    openSsh,
};

inline std::string serverFolderKindName(ServerFolderKind kind)
{
    switch (kind) {
    case ServerFolderKind::proftpdFtp: return "ProFTPD";
    case ServerFolderKind::proftpdExplicitFtps: return "ProFTPDExplicitFTPS";
    case ServerFolderKind::openSsh: return "OpenSSH";
    }
    return {};
}

class ServerFolder {
public:
    explicit ServerFolder(ServerFolderKind kind) : trust_(std::make_shared<Kestrova::TrustStore>())
    {
        using namespace Kestrova;
        switch (kind) {
        case ServerFolderKind::proftpdFtp:
        case ServerFolderKind::proftpdExplicitFtps: {
            // The server's certificate is signed by the test authority, which must be in the
            // CA store before the first TLS connection.
            if (kind == ServerFolderKind::proftpdExplicitFtps)
                TestCertificates::authority();
            proftpd_ = std::make_unique<ProftpdServer>(ProftpdOptions{.implicitTls = false});
            if (!proftpd_->isRunning()) {
                problem_ = proftpd_->log();
                return;
            }
            config_ = loopbackServerConfig(kind == ServerFolderKind::proftpdFtp ? ServerProtocol::ftp
                                                                                : ServerProtocol::ftpsExplicit,
                proftpd_->ftpPort(), proftpd_->username());
            credentials_.password = proftpd_->password();
            localBase_ = proftpd_->homeFolder();
            remoteBase_ = QStringLiteral("/");
            break;
        }
        case ServerFolderKind::openSsh: {
            sshd_ = std::make_unique<SshdServer>();
            if (!sshd_->isRunning()) {
                problem_ = sshd_->log();
                return;
            }
            config_ = loopbackServerConfig(ServerProtocol::sftp, sshd_->port(), SshdServer::currentUser());
            config_.authMethod = AuthMethod::keyFile;
            config_.privateKeyPath = sshd_->makeUserKey(QStringLiteral("ed25519"));
            localBase_ = folder_.path();
            remoteBase_ = folder_.path();
            // Trusted on first contact, as the user would.
            auto first = runTask(factory().connect(config_, credentials_, std::make_shared<Transcript>()));
            if (first)
                runTask((*first)->close());
            else if (first.error().kind() == RemoteError::Kind::hostKeyUnknown)
                (void)trust_->trust(config_.endpoint(), TrustStore::Record::Kind::sshHostKey,
                    first.error().hostKey().algorithm, first.error().hostKey().fingerprint);
            break;
        }
        }
    }

    // Empty when the server runs.
    const QString& problem() const { return problem_; }
    const Kestrova::ServerConfig& config() const { return config_; }
    const Kestrova::Credentials& credentials() const { return credentials_; }
    Kestrova::ConnectionFactory factory() const { return Kestrova::ConnectionFactory(trust_, 10); }

    // An open connection the caller closes, or the reason.
    Kestrova::Result<std::shared_ptr<Kestrova::RemoteFileSystem>> connect() const
    {
        return runTask(factory().connect(config_, credentials_, std::make_shared<Kestrova::Transcript>()));
    }
    std::shared_ptr<Kestrova::ConnectionPool> makePool(int limit = 2) const
    {
        return Kestrova::ConnectionPool::create(
            config_, credentials_, factory(), std::make_shared<Kestrova::Transcript>(), limit);
    }

    // Where a path relative to the test folder lies on this computer and on the server.
    QString local(const QString& relative) const { return localBase_ + QLatin1Char('/') + relative; }
    QString remote(const QString& relative) const
    {
        return remoteBase_.endsWith(QLatin1Char('/')) ? remoteBase_ + relative : remoteBase_ + QLatin1Char('/') + relative;
    }

    void makeFolder(const QString& relative) const { QDir().mkpath(local(relative)); }
    void writeFile(const QString& relative, const QByteArray& contents) const
    {
        QFile file(local(relative));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(contents);
    }
    QByteArray readFile(const QString& relative) const
    {
        QFile file(local(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Relative targets, so that they also resolve inside the FTP server's chroot.
    void makeLink(const QString& relative, const QString& target) const { QFile::link(target, local(relative)); }

private:
    std::shared_ptr<Kestrova::TrustStore> trust_;
    QTemporaryDir folder_;
    std::unique_ptr<ProftpdServer> proftpd_;
    std::unique_ptr<SshdServer> sshd_;
    Kestrova::ServerConfig config_;
    Kestrova::Credentials credentials_;
    QString localBase_;
    QString remoteBase_;
    QString problem_;
};

} // namespace KestrovaTest
