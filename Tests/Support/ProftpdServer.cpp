#include "Support/ProftpdServer.h"

#include <chrono>
#include <grp.h>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "Support/ChildProcess.h"
#include "Support/FreePort.h"
#include "Support/TestCertificates.h"

namespace KestrovaTest {

namespace {

constexpr auto userName = "kestrova";

bool writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(content) == content.size();
    file.close();
    return written && file.setPermissions(permissions);
}

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString randomPassword()
{
    static constexpr char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    for (int i = 0; i < 20; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return password;
}

// mod_tls checks the key type against the directive ("expected RSA certificate, found EC"):
// name the type the file really has.
bool isEllipticCurveCertificate(const QString& certificatePath)
{
    QString text;
    runCommand(QStringLiteral("openssl"),
        {QStringLiteral("x509"), QStringLiteral("-in"), certificatePath, QStringLiteral("-noout"),
            QStringLiteral("-text")},
        &text);
    return text.contains(QStringLiteral("id-ecPublicKey"));
}

QString currentUserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
}

QString currentGroupName()
{
    const group* entry = ::getgrgid(::getegid());
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(::getegid());
}

QString quoted(const QString& path)
{
    return u'"' + path + u'"';
}

} // namespace

struct ProftpdServer::State {
    ProftpdOptions options;
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/kestrova-proftpd-XXXXXX")};
    ChildProcess process;
    std::uint16_t ftpPort = 0;
    std::uint16_t implicitPort = 0;
    std::uint16_t sftpPort = 0;
    QString password = randomPassword();
    QString fingerprint;
    bool ellipticCurveCertificate = false;
    bool running = false;
    QString setupError;

    QString path(const QString& name) const { return root.path() + u'/' + name; }
    QString home() const { return path(QStringLiteral("home")); }

    bool prepare();
    bool installCertificate(bool selfSigned);
    QString configuration() const;
    bool start();
    bool launch();
    bool waitUntilListening();
};

bool ProftpdServer::State::prepare()
{
    if (::geteuid() != 0) {
        // DefaultRoot (the home folder as "/") needs chroot, which only root may call.
        setupError = QStringLiteral("ProFTPD test servers need root (as CI runs the tests): only root can confine "
                                    "the user to the home folder");
        return false;
    }
    if (!root.isValid() || !QDir().mkpath(home())) {
        setupError = QStringLiteral("no temporary folder for ProFTPD");
        return false;
    }
    QString hash;
    if (runCommand(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), password}, &hash) != 0) {
        setupError = QStringLiteral("openssl passwd failed: ") + hash;
        return false;
    }
    // The virtual user is the test process's own user: what the test writes into the home
    // folder, the server may read and replace, and the other way round.
    const QString uid = QString::number(::getuid());
    const QString gid = QString::number(::getgid());
    const QString passwdLine = QStringLiteral("%1:%2:%3:%4:Kestrova test user:%5:/bin/false\n")
                                   .arg(QLatin1String(userName), hash.trimmed(), uid, gid, home());
    const QString groupLine = QStringLiteral("%1:x:%2:%1\n").arg(QLatin1String(userName), gid);
    // mod_auth_file refuses world-writable user files (and ones in world-writable folders).
    const auto privateFile = QFile::ReadOwner | QFile::WriteOwner;
    if (!writeFile(path(QStringLiteral("passwd")), passwdLine.toUtf8(), privateFile)
        || !writeFile(path(QStringLiteral("group")), groupLine.toUtf8(), privateFile)) {
        setupError = QStringLiteral("could not write the user files");
        return false;
    }
    if (options.sftp) {
        // libssh2 1.10 speaks no rsa-sha2: the host keys are ed25519 and ECDSA.
        for (const auto& type : {QStringLiteral("ed25519"), QStringLiteral("ecdsa")}) {
            QString output;
            const QString keyPath = path(QStringLiteral("ssh_host_%1_key").arg(type));
            if (runCommand(QStringLiteral("ssh-keygen"),
                    {QStringLiteral("-q"), QStringLiteral("-N"), QString(), QStringLiteral("-t"), type,
                        QStringLiteral("-f"), keyPath},
                    &output)
                != 0) {
                setupError = QStringLiteral("ssh-keygen failed: ") + output;
                return false;
            }
        }
    }
    return installCertificate(options.selfSignedCertificate);
}

bool ProftpdServer::State::installCertificate(bool selfSigned)
{
    auto& authority = TestCertificates::authority();
    const ServerCertificate certificate = selfSigned ? authority.selfSigned() : authority.issue();
    // Copies in the server's own folder, so a restart can swap them under the same names.
    const QString certificatePath = path(QStringLiteral("server-certificate.pem"));
    const QString keyPath = path(QStringLiteral("server-key.pem"));
    const QString certificateText = readFile(certificate.certificatePath);
    const QString keyText = readFile(certificate.keyPath);
    if (certificateText.isEmpty() || keyText.isEmpty()
        || !writeFile(certificatePath, certificateText.toUtf8(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)
        || !writeFile(keyPath, keyText.toUtf8(), QFile::ReadOwner | QFile::WriteOwner)) {
        setupError = QStringLiteral("no server certificate");
        return false;
    }
    fingerprint = certificate.fingerprint;
    ellipticCurveCertificate = isEllipticCurveCertificate(certificatePath);
    return true;
}

QString ProftpdServer::State::configuration() const
{
    const QString certificateDirectives
        = QStringLiteral("  TLSEngine on\n"
                         "  TLSLog %1\n"
                         "  TLSProtocol TLSv1.2 TLSv1.3\n"
                         "  TLS%2CertificateFile %3\n"
                         "  TLS%2CertificateKeyFile %4\n"
                         "  TLSVerifyClient off\n")
              .arg(quoted(path(QStringLiteral("tls.log"))),
                  ellipticCurveCertificate ? QStringLiteral("EC") : QStringLiteral("RSA"),
                  quoted(path(QStringLiteral("server-certificate.pem"))),
                  quoted(path(QStringLiteral("server-key.pem"))));

    QString text;
    text += QStringLiteral("ModulePath /usr/lib/proftpd\n"
                           "LoadModule mod_tls.c\n");
    if (options.sftp)
        text += QStringLiteral("LoadModule mod_sftp.c\n");
    text += QStringLiteral("ServerName \"Kestrova test server\"\n"
                           "ServerType standalone\n"
                           "UseIPv6 off\n"
                           // Only loopback: SocketBindTight makes each server listen on its own
                           // address alone instead of the wildcard address.
                           "DefaultAddress 127.0.0.1\n"
                           "SocketBindTight on\n"
                           "Port %1\n"
                           "PidFile %2\n"
                           "ScoreboardFile %3\n"
                           "SystemLog %4\n"
                           "TransferLog none\n"
                           "WtmpLog off\n"
                           "UseReverseDNS off\n"
                           // mod_delay pads failed and successful logins to hide timing; tests
                           // need no such padding.
                           "DelayEngine off\n"
                           // Its control socket sits at one fixed path for every instance.
                           "ControlsEngine off\n")
                .arg(QString::number(ftpPort), quoted(path(QStringLiteral("proftpd.pid"))),
                    quoted(path(QStringLiteral("proftpd.scoreboard"))), quoted(path(QStringLiteral("proftpd.log"))));
    // The daemon keeps the test process's user; sessions switch to the virtual user's uid,
    // which is that same user's.
    text += QStringLiteral("User %1\nGroup %2\n").arg(currentUserName(), currentGroupName());

    // No PassivePorts: the kernel picks a free ephemeral port for each data connection, which
    // no fixed range can promise when several test programs run at once.
    text += QStringLiteral("<Global>\n"
                           "  AuthPAM off\n"
                           "  AuthOrder mod_auth_file.c\n"
                           "  AuthUserFile %1\n"
                           "  AuthGroupFile %2\n"
                           "  RequireValidShell off\n"
                           "  DefaultRoot ~\n"
                           "  Umask 022\n"
                           "  AllowOverwrite on\n"
                           "  AllowStoreRestart on\n"
                           "  AllowRetrieveRestart on\n"
                           "  ShowSymlinks %3\n"
                           "  TimeoutIdle 300\n")
                .arg(quoted(path(QStringLiteral("passwd"))), quoted(path(QStringLiteral("group"))),
                    options.showSymlinks ? QStringLiteral("on") : QStringLiteral("off"));
    // The virtual user is root (see prepare()); ProFTPD refuses uid 0 logins unless told.
    text += QStringLiteral("  RootLogin on\n");
    if (options.maxClientsPerUser > 0)
        text += QStringLiteral("  MaxClientsPerUser %1 \"Too many connections for this user\"\n")
                    .arg(options.maxClientsPerUser);
    if (options.hiddenStores)
        text += QStringLiteral("  HiddenStores on\n");
    text += QStringLiteral("</Global>\n");

    // Explicit FTPS on the main port; plain FTP stays allowed there.
    text += QStringLiteral("<IfModule mod_tls.c>\n") + certificateDirectives
        + QStringLiteral("  TLSRequired off\n"
                         // curl (and other clients) open each data connection with a new TLS
                         // session; ProFTPD would otherwise refuse it with 522.
                         "  TLSOptions NoSessionReuseRequired\n"
                         "</IfModule>\n");

    if (options.implicitTls) {
        text += QStringLiteral("<VirtualHost 127.0.0.1>\n"
                               "  ServerName \"Kestrova test server (implicit FTPS)\"\n"
                               "  Port %1\n")
                    .arg(QString::number(implicitPort))
            + certificateDirectives
            + QStringLiteral("  TLSRequired on\n"
                             "  TLSOptions NoSessionReuseRequired UseImplicitSSL\n"
                             "</VirtualHost>\n");
    }
    if (options.sftp) {
        text += QStringLiteral("<VirtualHost 127.0.0.1>\n"
                               "  ServerName \"Kestrova test server (SFTP)\"\n"
                               "  Port %1\n"
                               "  SFTPEngine on\n"
                               "  SFTPLog %2\n"
                               "  SFTPHostKey %3\n"
                               "  SFTPHostKey %4\n"
                               "  SFTPAuthMethods password\n"
                               "</VirtualHost>\n")
                    .arg(QString::number(sftpPort), quoted(path(QStringLiteral("sftp.log"))),
                        quoted(path(QStringLiteral("ssh_host_ed25519_key"))),
                        quoted(path(QStringLiteral("ssh_host_ecdsa_key"))));
    }
    return text;
}

bool ProftpdServer::State::launch()
{
    const QString configPath = path(QStringLiteral("proftpd.conf"));
    if (!writeFile(configPath, configuration().toUtf8(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        return false;
    // -n: stay in the foreground (so the process group can be stopped); -q: no banner noise.
    return process.start(QStringLiteral("proftpd"),
        {QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-c"), configPath},
        path(QStringLiteral("output.log")));
}

bool ProftpdServer::State::waitUntilListening()
{
    std::vector<std::uint16_t> ports{ftpPort};
    if (options.implicitTls)
        ports.push_back(implicitPort);
    if (options.sftp)
        ports.push_back(sftpPort);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (const std::uint16_t port : ports) {
        // Short waits, so a server that failed to start (a port taken meanwhile) is seen at once.
        while (!waitForLoopbackPort(port, 100)) {
            if (!process.isRunning() || std::chrono::steady_clock::now() > deadline)
                return false;
        }
    }
    // Another program may have held one of the ports: then ProFTPD gives up after binding the
    // others.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return process.isRunning();
}

bool ProftpdServer::State::start()
{
    running = launch() && waitUntilListening();
    if (!running)
        process.stop();
    return running;
}

ProftpdServer::ProftpdServer(ProftpdOptions options)
    : state_(std::make_unique<State>())
{
    state_->options = options;
    if (!state_->prepare())
        return;
    // A free port may be taken by another test program between the pick and ProFTPD's bind:
    // try again with new ports.
    for (int attempt = 0; attempt < 3 && !state_->running; ++attempt) {
        state_->ftpPort = freeLoopbackPort();
        state_->implicitPort = options.implicitTls ? freeLoopbackPort() : 0;
        state_->sftpPort = options.sftp ? freeLoopbackPort() : 0;
        const bool samePortTwice = state_->ftpPort == state_->implicitPort
            || (options.sftp && (state_->sftpPort == state_->ftpPort || state_->sftpPort == state_->implicitPort));
        if (samePortTwice)
            continue;
        state_->start();
    }
}

ProftpdServer::~ProftpdServer()
{
    state_->process.stop();
}

bool ProftpdServer::isRunning() const
{
    return state_->running && state_->process.isRunning();
}

std::uint16_t ProftpdServer::ftpPort() const
{
    return state_->ftpPort;
}

std::uint16_t ProftpdServer::implicitPort() const
{
    return state_->implicitPort;
}

std::uint16_t ProftpdServer::sftpPort() const
{
    return state_->sftpPort;
}

QString ProftpdServer::username() const
{
    return QLatin1String(userName);
}

QString ProftpdServer::password() const
{
    return state_->password;
}

QString ProftpdServer::homeFolder() const
{
    return state_->home();
}

QString ProftpdServer::certificateFingerprint() const
{
    return state_->fingerprint;
}

bool ProftpdServer::restartWithNewCertificate(bool selfSigned)
{
    state_->process.stop();
    state_->running = false;
    if (!state_->installCertificate(selfSigned))
        return false;
    return state_->start();
}

QString ProftpdServer::log() const
{
    QString text;
    if (!state_->setupError.isEmpty())
        text += QStringLiteral("setup: ") + state_->setupError + u'\n';
    for (const auto& name : {QStringLiteral("output.log"), QStringLiteral("proftpd.log"), QStringLiteral("tls.log"),
             QStringLiteral("sftp.log"), QStringLiteral("proftpd.conf")}) {
        const QString content = readFile(state_->path(name));
        if (!content.isEmpty())
            text += QStringLiteral("== %1 ==\n%2\n").arg(name, content);
    }
    return text;
}

} // namespace KestrovaTest
