/*
 * Runs ConnectionFactory::connect against servers on the loopback interface and checks its stages
 * in order: the configuration is validated, the secrets are registered with the transcript, and
 * then the connection is opened. The RemoteError shows where a connect stopped, and a probe line
 * written to the transcript shows whether the secrets were registered by then. runTask drives each
 * coroutine to its end, so the tests read from top to bottom. ProFTPD and sshd stand for real
 * servers, while LoginRecorder answers on a thread of its own and shares its list of commands with
 * the test under a mutex.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QStringList>
#include <QUuid>

#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Safety/Redactor.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/SshdServer.h"

using namespace Kestrova;
using namespace KestrovaTest;

namespace {

// Tests overwrite the host, the authentication method or the key path afterwards where a case
// needs it.
ServerConfig configFor(ServerProtocol serverProtocol, std::uint16_t port, QString username)
{
    return KestrovaTest::loopbackServerConfig(serverProtocol, port, std::move(username));
}

// Whether `secret` is masked in lines appended to the transcript from now on.
bool masks(Transcript& transcript, const QString& secret)
{
    // Reads back the last stored line and compares all of it, so a secret masked only in part
    // counts as not masked. Nothing else may append in between, and each call leaves a probe line
    // behind.
    transcript.append(Transcript::Direction::info, QStringLiteral("probe ") + secret);
    return transcript.lines().back().text == QStringLiteral("probe ") + Redactor::mask();
}

// An FTP server that only records the login it is sent and refuses it, to see the exact USER
// and PASS arguments (ProFTPD and pyftpdlib keep the password out of their logs).
class LoginRecorder {
public:
    // On failure port_ stays 0 and no thread starts, so a test has to check port() before it
    // connects.
    LoginRecorder()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves sin_port at 0, which makes the system pick a free port.
        // getsockname then reads back which one it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_, 1) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // The socket is already listening here, so a client may connect as soon as it knows the
        // port, even before the thread reaches accept().
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The descriptor is closed only after the join, so its number cannot be reused while serve()
    // may still need it. Shutting down the listener does not end a recv() on an accepted client,
    // so that client has to close its side for the join to return.
    ~LoginRecorder()
    {
        // Ends a wait in accept() when no client came.
        ::shutdown(listener_, SHUT_RDWR);
        // Without a started thread there is nothing to join, and join() would throw.
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    // The thread captures this and the object owns the socket, so it must stay the only one and
    // stay in place.
    LoginRecorder(const LoginRecorder&) = delete;
    LoginRecorder& operator=(const LoginRecorder&) = delete;

    std::uint16_t port() const { return port_; }
    QStringList commands() const
    {
        // Returns a copy made under the lock, because serve() may still be appending, for example
        // a QUIT.
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    // Serves a single client until it closes, then ends, so each login to be recorded needs a
    // recorder of its own.
    void serve()
    {
        const int peer = ::accept(listener_, nullptr, nullptr);
        if (peer < 0)
            return;
        // An FTP client waits for this greeting before it sends USER.
        send(peer, "220 Recorder ready.\r\n");
        // TCP does not keep line boundaries, so bytes gather here until a full line is there.
        // After "USER bob\r\nPA" one command is taken out and "PA" waits for the next recv().
        QByteArray pending;
        char buffer[512];
        for (;;) {
            const auto got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            pending.append(buffer, got);
            qsizetype end;
            while ((end = pending.indexOf("\r\n")) >= 0) {
                const auto line = QString::fromUtf8(pending.left(end));
                // Drops the line ending as well: for "PASS x\r\n" end is 6 and 8 bytes go.
                pending.remove(0, end + 2);
                {
                    // Recorded before the reply is sent, so once the client has seen the 530 its
                    // PASS line is already in the list. The lock is released before the socket is
                    // written.
                    std::lock_guard lock(mutex_);
                    commands_.append(line);
                }
                // Every command gets an answer, since a client left without one would wait for its
                // time-out. PASS is matched without a blank, so an empty password is recognised
                // with or without one after it.
                if (line.startsWith(QLatin1String("USER ")))
                    send(peer, "331 Password required.\r\n");
                else if (line.startsWith(QLatin1String("PASS")))
                    send(peer, "530 Login incorrect.\r\n");
                else if (line.startsWith(QLatin1String("QUIT")))
                    send(peer, "221 Goodbye.\r\n");
                else
                    send(peer, "500 Not understood.\r\n");
            }
        }
        ::close(peer);
    }
    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the test
    // program. The result can be ignored because the next recv() notices the closed connection.
    static void send(int peer, const char* reply) { (void)::send(peer, reply, std::strlen(reply), MSG_NOSIGNAL); }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Mutable so that the const commands() can lock it.
    mutable std::mutex mutex_;
    QStringList commands_;
};

} // namespace

// No server runs here: validation refuses both configurations before a connection is tried, and
// its text comes back inside the error. Each case has a new transcript, so a secret found masked
// could only come from that connect.
TEST(ConnectionFactory, RefusesAnInvalidConfigurationBeforeRegisteringAnySecret)
{
    struct Case {
        const char* name;
        ServerConfig config;
        QString problem;
    };
    auto noHost = configFor(ServerProtocol::ftp, 21, QStringLiteral("user"));
    // Blanks alone are trimmed away, so this host counts as empty.
    noHost.host = QStringLiteral("  ");
    const std::vector<Case> cases{
        {"SFTP without a user name", configFor(ServerProtocol::sftp, 22, QString()),
            QStringLiteral("Enter a user name.")},
        {"FTP without a host", noHost, QStringLiteral("Enter the server address.")},
    };
    ConnectionFactory factory(std::make_shared<TrustStore>(), 5);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto transcript = std::make_shared<Transcript>();
        auto connection = runTask(factory.connect(
            testCase.config, Credentials{QStringLiteral("hunter2"), QStringLiteral("xyzzy")}, transcript));
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error(), RemoteError::invalidConfiguration(testCase.problem));
        EXPECT_FALSE(masks(*transcript, QStringLiteral("hunter2")));
        EXPECT_FALSE(masks(*transcript, QStringLiteral("xyzzy")));
    }
}

// Only a truly empty user name means an anonymous login, and then the stored password is not sent.
// Blanks are a user name like any other and go out unchanged, and a missing password is sent as an
// empty PASS argument.
TEST(ConnectionFactory, LogsInToFtpByTheAnonymousRuleAndRegistersTheSecretsAnyway)
{
    struct Case {
        const char* name;
        QString username;
        std::optional<QString> password;
        QString sentUser;
        QString sentPassword;
    };
    const std::vector<Case> cases{
        {"an empty user name, with a stored password", QString(), QStringLiteral("stored-secret"),
            QStringLiteral("anonymous"), QString::fromLatin1(ConnectionFactory::anonymousPassword)},
        {"a user name of blanks", QStringLiteral("  "), QStringLiteral("stored-secret"), QStringLiteral("  "),
            QStringLiteral("stored-secret")},
        {"a user name without a stored password", QStringLiteral("someone"), std::nullopt, QStringLiteral("someone"),
            QString()},
    };
    // By FTP custom the password of an anonymous login looks like an e-mail address.
    EXPECT_TRUE(QString::fromLatin1(ConnectionFactory::anonymousPassword).contains(QLatin1Char('@')));
    ConnectionFactory factory(std::make_shared<TrustStore>(), 10);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        LoginRecorder recorder;
        ASSERT_NE(recorder.port(), 0);
        auto transcript = std::make_shared<Transcript>();
        auto connection = runTask(factory.connect(configFor(ServerProtocol::ftp, recorder.port(), testCase.username),
            Credentials{testCase.password, QStringLiteral("unused-passphrase")}, transcript));
        // The recorder refuses every login, so a failed connect is the expected outcome and the
        // recorded commands are the real result.
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().kind(), RemoteError::Kind::authenticationFailed) << connection.error();
        const auto commands = recorder.commands();
        EXPECT_TRUE(commands.contains(QStringLiteral("USER ") + testCase.sentUser)) << commands.join(" | ").toStdString();
        EXPECT_TRUE(commands.contains(QStringLiteral("PASS ") + testCase.sentPassword))
            << commands.join(" | ").toStdString();
        // The third case has no password to probe. In the first one the password is masked
        // although it was never sent.
        if (testCase.password) {
            EXPECT_TRUE(masks(*transcript, *testCase.password));
        }
        // FTP has no use for a passphrase, yet it is registered too, so masking does not depend on
        // which secret a protocol needs.
        EXPECT_TRUE(masks(*transcript, QStringLiteral("unused-passphrase")));
    }
}

// Both connects use the same configuration and server, so the password alone decides between an
// open connection and authenticationFailed.
TEST(ConnectionFactory, OpensAnFtpConnectionOrPassesItsLoginFailureOn)
{
    ProftpdServer server(ProftpdOptions{.implicitTls = false});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ConnectionFactory factory(std::make_shared<TrustStore>(), 10);
    const auto config = configFor(ServerProtocol::ftp, server.ftpPort(), server.username());

    auto transcript = std::make_shared<Transcript>();
    auto opened = runTask(factory.connect(config, Credentials{server.password(), std::nullopt}, transcript));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE((*opened)->isAlive());
    EXPECT_EQ((*opened)->serverProtocol(), ServerProtocol::ftp);
    // A listing proves that the session works beyond the login, and it adds more traffic to the
    // transcript before that is searched for the password.
    auto listing = runTask((*opened)->list(QStringLiteral("/")));
    EXPECT_TRUE(listing) << listing.error();
    EXPECT_FALSE(transcript->text().contains(server.password()));
    runTask((*opened)->close());
    EXPECT_FALSE((*opened)->isAlive());

    auto refused = runTask(factory.connect(config, Credentials{QStringLiteral("wrong"), std::nullopt},
        std::make_shared<Transcript>()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RemoteError::Kind::authenticationFailed) << refused.error();
}

// The first connect stops because the trust store is empty, and its error carries the key to be
// trusted. The factory shares the store with the test, so the second connect sees the new record
// without a new factory.
TEST(ConnectionFactory, StopsAtAnUnknownSshHostKeyAndOpensOnceItIsTrusted)
{
    SshdServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    auto config = configFor(ServerProtocol::sftp, server.port(), SshdServer::currentUser());
    config.authMethod = AuthMethod::keyFile;
    config.privateKeyPath = server.makeUserKey(QStringLiteral("ed25519"));
    auto trust = std::make_shared<TrustStore>();
    ConnectionFactory factory(trust, 10);
    // One transcript for every connect, as a pool has: its secrets are registered once.
    auto transcript = std::make_shared<Transcript>();
    // The login uses the key file, so neither secret is needed, but both are registered all the
    // same.
    const Credentials credentials{QStringLiteral("unused password"), QStringLiteral("unused passphrase")};

    auto unknown = runTask(factory.connect(config, credentials, transcript));
    ASSERT_FALSE(unknown);
    ASSERT_EQ(unknown.error().kind(), RemoteError::Kind::hostKeyUnknown) << unknown.error();
    const auto key = unknown.error().hostKey();
    EXPECT_EQ(key.algorithm, QStringLiteral("ssh-ed25519"));
    EXPECT_TRUE(key.fingerprint.startsWith(QStringLiteral("SHA256:"))) << key.fingerprint.toStdString();

    // The record is stored under the endpoint, host and port together, with exactly the algorithm
    // and fingerprint the error reported.
    ASSERT_TRUE(trust->trust(config.endpoint(), TrustStore::Record::Kind::sshHostKey, key.algorithm, key.fingerprint));
    auto opened = runTask(factory.connect(config, credentials, transcript));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)->serverProtocol(), ServerProtocol::sftp);
    EXPECT_TRUE((*opened)->isAlive());
    runTask((*opened)->close());
    // Two connects with the same two secrets leave 2 entries, not 4, because registering a known
    // secret again adds nothing.
    EXPECT_EQ(transcript->secretCount(), 2u);
    EXPECT_TRUE(masks(*transcript, QStringLiteral("unused passphrase")));
}
