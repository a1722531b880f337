/*
 * Tests opening an SFTP connection step by step: connecting, handshake, host key check, login,
 * SFTP start and start folder, with the error and the transcript lines that each step leaves. Real
 * sshd processes cover the normal logins, and scripted servers cover stalls, hang-ups and unusual
 * login rules. Most tests first fill a TrustStore through trustingStore, because without a record
 * of the host key an attempt ends before the login. They then call openClient, which returns an
 * Attempt holding the result together with its transcript. The SFTPClientWithSshd tests share one
 * server whose log keeps growing, so checks on that log look just at what was added since a mark.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <pwd.h>
#include <unistd.h>
#include <memory>
#include <stop_token>

#include <QDir>
#include <QTimer>

#include "KestrovaCore/Protocols/SFTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ScriptedSshServer.h"
#include "Support/SshdServer.h"

using namespace Kestrova;
using namespace KestrovaTest;
using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

using Kind = RemoteError::Kind;
// A trust record is looked up by endpoint and kind, so the tests have to store and read host keys
// under this same kind.
constexpr auto sshHostKey = TrustStore::Record::Kind::sshHostKey;

// The key path matters for key file logins and stays empty for the others. The user name and the
// path are taken by value and moved into the configuration.
ServerConfig configFor(std::uint16_t port, QString user, AuthMethod method = AuthMethod::password,
    std::optional<QString> keyPath = std::nullopt)
{
    ServerConfig config = KestrovaTest::loopbackServerConfig(ServerProtocol::sftp, port, std::move(user));
    config.authMethod = method;
    config.privateKeyPath = std::move(keyPath);
    return config;
}

// Keeps the result and the transcript of one attempt together, so the lines can still be read when
// opening failed and there is no client. openClient hands it out in a unique_ptr, which leaves a
// single owner to close the client.
struct Attempt {
    // Holds an error as a placeholder until openClient stores the real result, so destroying an
    // unused attempt closes nothing.
    Result<std::shared_ptr<SFTPClient>> client = fail(RemoteError::cancelled());
    std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>();

    // Copies the texts alone, in the order they were written; the tests compare them by position
    // or look at the last one.
    QStringList lines() const
    {
        QStringList texts;
        for (const auto& line : transcript->lines())
            texts << line.text;
        return texts;
    }
    // Closes the client even when an ASSERT leaves the test early. A test may have closed it
    // already, so closing twice has to work.
    ~Attempt()
    {
        if (client)
            runTask((*client)->close());
    }
};

// Runs the whole opening to its end before returning, whatever the outcome. The defaults fit tests
// that stop at the host key: no credentials, 10 seconds and a token that never asks for a stop.
std::unique_ptr<Attempt> openClient(const ServerConfig& config, std::shared_ptr<TrustStore> trust,
    Credentials credentials = {}, int timeoutSeconds = 10, std::stop_token stop = {})
{
    auto attempt = std::make_unique<Attempt>();
    attempt->client = runTask(SFTPClient::open(config, credentials, trust, timeoutSeconds, attempt->transcript, stop));
    return attempt;
}

// Trusts whatever key the server shows now, by the same first-contact route the user takes.
std::shared_ptr<TrustStore> trustingStore(const ServerConfig& config)
{
    auto trust = std::make_shared<TrustStore>();
    // This attempt uses up a connection of its own and needs no credentials, since an unknown key
    // ends it before the login. The test servers therefore have to accept more than one
    // connection.
    auto first = openClient(config, trust);
    // With any other outcome the store stays empty, and the caller's next attempt fails its own
    // checks.
    if (!first->client && first->client.error().kind() == Kind::hostKeyUnknown) {
        const auto& key = first->client.error().hostKey();
        (void)trust->trust(config.endpoint(), sshHostKey, key.algorithm, key.fingerprint);
    }
    return trust;
}

// Leaves the second member, the key passphrase, without a value.
Credentials withPassword(const QString& password)
{
    return Credentials{password, std::nullopt};
}

} // namespace

// Starts one sshd for the whole group, with an Ed25519 and an ECDSA host key, since starting a
// server for each test would be slow. Tests that need to change the server's keys or options start
// their own, so that the shared one stays the same for the others.
class SFTPClientWithSshd : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new SshdServer(SshdOptions{{QStringLiteral("ed25519"), QStringLiteral("ecdsa")}}); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so a server that didn't start is
    // reported once with its log instead of as a series of connection errors.
    void SetUp() override { ASSERT_TRUE(server_->isRunning()) << server_->log().toStdString(); }

    ServerConfig keyConfig(const QString& keyPath) const
    {
        return configFor(server_->port(), SshdServer::currentUser(), AuthMethod::keyFile, keyPath);
    }

    // Static because gtest makes a new fixture object for each test. It is set by SetUpTestSuite
    // and null again after TearDownTestSuite.
    static SshdServer* server_;
};

SshdServer* SFTPClientWithSshd::server_ = nullptr;

TEST_F(SFTPClientWithSshd, FirstContactStopsAtTheUnknownKeyBeforeAnyUserNameIsSent)
{
    const QString key = server_->makeUserKey(QStringLiteral("ed25519"));
    // Marks the end of the log so far, as earlier tests have left login requests in it. The check
    // below cuts the log at this length and looks at the rest.
    const QString logBefore = server_->log();
    auto attempt = openClient(keyConfig(key), std::make_shared<TrustStore>());
    ASSERT_FALSE(attempt->client);
    const RemoteError& error = attempt->client.error();
    ASSERT_EQ(error.kind(), Kind::hostKeyUnknown) << error;
    EXPECT_TRUE(error.hostKey().fingerprint.startsWith(QStringLiteral("SHA256:")));
    // "SHA256:" has 7 characters. A SHA-256 digest of 32 bytes takes 44 characters in Base64, the
    // last one a padding "=", so without the padding it is 43, and 7 + 43 = 50.
    EXPECT_EQ(error.hostKey().fingerprint.size(), 50);
    EXPECT_FALSE(error.hostKey().fingerprint.endsWith(QLatin1Char('=')));
    // The same text OpenSSH shows for the key, so a user can compare it with the server's.
    EXPECT_THAT(server_->hostKeyFingerprints(), testing::Contains(error.hostKey().fingerprint));
    // Exactly two lines: a third one about authenticating would mean that the attempt went past
    // the host key.
    EXPECT_THAT(attempt->lines(),
        testing::ElementsAre(QStringLiteral("Connecting to 127.0.0.1 port %1 (SFTP)…").arg(server_->port()),
            QStringLiteral("Server host key: %1 %2").arg(error.hostKey().algorithm, error.hostKey().fingerprint)));
    // sshd logs every login request with its user name: there must have been none.
    const QString newLog = server_->log().mid(logBefore.size());
    EXPECT_FALSE(newLog.contains(QStringLiteral("userauth-request"))) << newLog.toStdString();
    EXPECT_FALSE(newLog.contains(SshdServer::currentUser() + QStringLiteral(" service"))) << newLog.toStdString();
}

// Runs each key type with and without a passphrase. Every round makes its own key and its own
// trust store, so no round depends on the one before.
TEST_F(SFTPClientWithSshd, LogsInWithEachKindOfKeyFileOnceTheHostKeyIsTrusted)
{
    const struct {
        const char* type;
        const char* passphrase;
    } cases[] = {{"ed25519", ""}, {"ecdsa", ""}, {"ed25519", "key-passphrase"}, {"ecdsa", "key-passphrase"}};
    for (const auto& keyCase : cases) {
        SCOPED_TRACE(std::string(keyCase.type) + (*keyCase.passphrase ? " with passphrase" : ""));
        const QString key = server_->makeUserKey(QString::fromLatin1(keyCase.type), QString::fromLatin1(keyCase.passphrase));
        const ServerConfig config = keyConfig(key);
        auto trust = trustingStore(config);
        Credentials credentials;
        // Without a passphrase the member keeps no value at all, which is not the same as handing
        // over an empty text.
        if (*keyCase.passphrase)
            credentials.keyPassphrase = QString::fromLatin1(keyCase.passphrase);
        auto attempt = openClient(config, trust, credentials);
        ASSERT_TRUE(attempt->client) << attempt->client.error();
        auto& client = **attempt->client;
        EXPECT_TRUE(client.isAlive());
        EXPECT_EQ(client.serverProtocol(), ServerProtocol::sftp);
        // The server's answer for ".": the user's home in the password database, not $HOME.
        EXPECT_EQ(client.homePath(), QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_dir));
        const QStringList lines = attempt->lines();
        EXPECT_EQ(lines.value(2), QStringLiteral("Authenticating as %1 with key %2…").arg(config.username, key));
        EXPECT_EQ(lines.value(3), QStringLiteral("Logged in."));
        EXPECT_TRUE(lines.value(4).startsWith(QStringLiteral("Start folder: /")));
        // The passphrase never reaches the transcript.
        if (*keyCase.passphrase) {
            for (const QString& line : lines)
                EXPECT_FALSE(line.contains(QString::fromLatin1(keyCase.passphrase)));
        }
        // Closed here to see isAlive change. The destructor of the attempt closes it a second
        // time.
        runTask(client.close());
        EXPECT_FALSE(client.isAlive());
    }
}

// Two different causes have to end the same way: a key that the server doesn't know, and a known
// key that can't be unlocked with the passphrase given. Both name the user and the methods the
// server accepts, so the user sees what else could work.
TEST_F(SFTPClientWithSshd, RefusedKeyLoginsNameTheUserAndWhatTheServerAccepts)
{
    const QString unauthorized = server_->makeUserKey(QStringLiteral("ed25519"), {}, false);
    const QString locked = server_->makeUserKey(QStringLiteral("ed25519"), QStringLiteral("right"));
    // The unauthorized key is good enough here, because learning the host key never gets as far as
    // the login. The one store then serves both rounds, as the server is the same.
    auto trust = trustingStore(keyConfig(unauthorized));

    for (const auto& [key, credentials] : {std::pair{unauthorized, Credentials{}},
             std::pair{locked, Credentials{std::nullopt, QStringLiteral("wrong")}}}) {
        auto attempt = openClient(keyConfig(key), trust, credentials);
        ASSERT_FALSE(attempt->client);
        const RemoteError& error = attempt->client.error();
        EXPECT_EQ(error.kind(), Kind::authenticationFailed) << error;
        EXPECT_TRUE(error.text().startsWith(
            QStringLiteral("The server rejected the login for \u201C%1\u201D. ").arg(SshdServer::currentUser())))
            << error;
        EXPECT_THAT(error.text().toStdString(), HasSubstr(" (It accepts: publickey,password,keyboard-interactive.)"));
        // The failure must also be the last thing in the transcript, with nothing tried after it.
        EXPECT_TRUE(attempt->lines().last().startsWith(QStringLiteral("Authentication failed: ")));
    }
}

// The key file is read on this side before the server is asked to log anyone in, so a wrong path
// must not cost a login attempt, which servers may count against the user.
TEST_F(SFTPClientWithSshd, AMissingKeyFileFailsWithoutALoginAttempt)
{
    auto trust = trustingStore(keyConfig(server_->makeUserKey(QStringLiteral("ed25519"))));
    const QString logBefore = server_->log();
    // "~" is this user's home, "~name" that user's (the password database's, not $HOME).
    const QString rootHome = QString::fromLocal8Bit(::getpwnam("root")->pw_dir);
    // "~/" and "~root/" are replaced by the home folder. For a user that doesn't exist the path is
    // left as typed, so the error shows the text the user entered.
    const struct {
        QString path;
        QString expanded;
    } cases[] = {
        {QStringLiteral("~/no-such-key-file"), QDir::homePath() + QStringLiteral("/no-such-key-file")},
        {QStringLiteral("~root/no-such-key-file"), rootHome + QStringLiteral("/no-such-key-file")},
        {QStringLiteral("~no-such-user-here/key"), QStringLiteral("~no-such-user-here/key")},
    };
    for (const auto& keyCase : cases) {
        SCOPED_TRACE(keyCase.path.toStdString());
        auto attempt = openClient(keyConfig(keyCase.path), trust);
        ASSERT_FALSE(attempt->client);
        EXPECT_EQ(attempt->client.error(),
            RemoteError::authenticationFailed(
                QStringLiteral("The private key file \u201C%1\u201D can't be read.").arg(keyCase.expanded)));
        // The line names the expanded path and is the last one, so it is written before the file
        // is read and no second line follows the failure.
        EXPECT_EQ(attempt->lines().last(),
            QStringLiteral("Authenticating as %1 with key %2…").arg(SshdServer::currentUser(), keyCase.expanded));
    }
    EXPECT_FALSE(server_->log().mid(logBefore.size()).contains(QStringLiteral("userauth-request")));
}

// An agent without keys, an agent with the right key and no agent at all are tried in turn with
// the same configuration and store. The two failures must both count as failed logins, not as lost
// connections.
TEST_F(SFTPClientWithSshd, LogsInThroughTheAgentAndFailsWithAnEmptyOrMissingAgent)
{
    const QString key = server_->makeUserKey(QStringLiteral("ed25519"));
    ServerConfig config = configFor(server_->port(), SshdServer::currentUser(), AuthMethod::agent);
    auto trust = trustingStore(config);
    {
        // Lives in its own block, so this agent has ended before the environment variable is saved
        // and replaced below.
        SshAgent agent;
        ASSERT_TRUE(agent.isRunning());
        auto empty = openClient(config, trust);
        ASSERT_FALSE(empty->client);
        EXPECT_EQ(empty->client.error().kind(), Kind::authenticationFailed) << empty->client.error();

        ASSERT_TRUE(agent.add(key));
        auto attempt = openClient(config, trust);
        ASSERT_TRUE(attempt->client) << attempt->client.error();
        EXPECT_THAT(attempt->lines(),
            testing::Contains(QStringLiteral("Authenticating as %1 with the SSH agent…").arg(config.username)));
    }
    // qgetenv returns an empty value both for an unset and for an empty variable, which is why an
    // empty one is unset again further down.
    const QByteArray saved = qgetenv("SSH_AUTH_SOCK");
    qputenv("SSH_AUTH_SOCK", "/nonexistent/agent.sock");
    auto missing = openClient(config, trust);
    // Restored before the result is checked: a failing ASSERT returns at once and would leave the
    // wrong socket path for the tests that follow.
    qputenv("SSH_AUTH_SOCK", saved);
    if (saved.isEmpty())
        qunsetenv("SSH_AUTH_SOCK");
    ASSERT_FALSE(missing->client);
    EXPECT_EQ(missing->client.error().kind(), Kind::authenticationFailed) << missing->client.error();
}

// Covers a right and a wrong password. Neither the refusal nor anything else in the transcript may
// contain the password that was tried.
TEST_F(SFTPClientWithSshd, PasswordLoginsThroughPamAndTheirRefusal)
{
    const auto user = SshdServer::passwordUser();
    if (!user)
        GTEST_SKIP() << "password logins need a local user, which needs root";
    const ServerConfig config = configFor(server_->port(), user->name);
    auto trust = trustingStore(config);

    auto attempt = openClient(config, trust, withPassword(user->password));
    // On failure the last 2000 characters of the server's log are printed as well, since the
    // client can't tell why PAM refused a login.
    ASSERT_TRUE(attempt->client) << attempt->client.error() << server_->log().right(2000).toStdString();
    EXPECT_EQ((*attempt->client)->homePath(), QStringLiteral("/home/") + user->name);
    EXPECT_THAT(attempt->lines(), testing::Contains(QStringLiteral("Start folder: /home/") + user->name));

    auto refused = openClient(config, trust, withPassword(QStringLiteral("not the password")));
    ASSERT_FALSE(refused->client);
    EXPECT_EQ(refused->client.error().kind(), Kind::authenticationFailed) << refused->client.error();
    for (const QString& line : refused->lines())
        EXPECT_FALSE(line.contains(QStringLiteral("not the password")));
}

// A key that differs from the record must end the attempt before the login, and the error has to
// carry both keys so that they can be compared.
TEST_F(SFTPClientWithSshd, AChangedKeyStopsBeforeCredentialsEvenWhenItsTypeChanged)
{
    const QString key = server_->makeUserKey(QStringLiteral("ed25519"));
    // A server of its own, as its host key is replaced below and the shared server's key must stay
    // as it is.
    SshdServer changing(SshdOptions{{QStringLiteral("ed25519")}});
    ASSERT_TRUE(changing.isRunning());
    const ServerConfig config = configFor(changing.port(), SshdServer::currentUser(), AuthMethod::keyFile, key);
    auto trust = trustingStore(config);
    const auto record = trust->record(config.endpoint(), sshHostKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->label, QStringLiteral("ssh-ed25519"));

    // Same type, new key; then a server that offers only a different type of key. With the
    // recorded algorithm as the only preference the second handshake would fail outright.
    for (const QString& type : {QStringLiteral("ed25519"), QStringLiteral("ecdsa")}) {
        SCOPED_TRACE(type.toStdString());
        // The configuration isn't rebuilt, so the server has to come back on the same port;
        // otherwise the record, stored by endpoint, would not apply. The log mark is taken after
        // the restart.
        ASSERT_TRUE(changing.restart(SshdOptions{{type}})) << changing.log().toStdString();
        const QString logBefore = changing.log();
        auto attempt = openClient(config, trust);
        ASSERT_FALSE(attempt->client);
        const RemoteError& error = attempt->client.error();
        ASSERT_EQ(error.kind(), Kind::hostKeyChanged) << error;
        // hostKey() is the recorded key and presentedHostKey() the one just shown. The store isn't
        // changed by the refusal, so the second round is still measured against the first Ed25519
        // key.
        EXPECT_EQ(error.hostKey(), (HostKeyInfo{record->label, record->fingerprint}));
        EXPECT_NE(error.presentedHostKey().fingerprint, record->fingerprint);
        // An ECDSA key is named with its curve, so the algorithm's name differs from the type used
        // to start the server.
        EXPECT_EQ(error.presentedHostKey().algorithm,
            type == QStringLiteral("ecdsa") ? QStringLiteral("ecdsa-sha2-nistp256") : QStringLiteral("ssh-ed25519"));
        EXPECT_EQ(attempt->lines().last(), QStringLiteral("HOST KEY CHANGED. Connection refused; no credentials were sent."));
        EXPECT_FALSE(changing.log().mid(logBefore.size()).contains(QStringLiteral("userauth-request")));
    }
}

TEST_F(SFTPClientWithSshd, TrustedEcdsaKeyIsPreferredOverTheServersOtherKeys)
{
    // The server has both kinds; a record for the ECDSA key must make the handshake pick it.
    const QString key = server_->makeUserKey(QStringLiteral("ed25519"));
    const ServerConfig config = keyConfig(key);
    // With an empty store the attempt must fail, which shows that the later success comes from the
    // record and from nothing else.
    auto probe = openClient(config, std::make_shared<TrustStore>());
    ASSERT_FALSE(probe->client);
    auto trust = std::make_shared<TrustStore>();
    // Learn the ECDSA key's fingerprint by trusting whatever is shown under an ECDSA label first.
    (void)trust->trust(config.endpoint(), sshHostKey, QStringLiteral("ecdsa-sha2-nistp256"), QStringLiteral("SHA256:x"));
    // The made-up fingerprint can't match a real key, so the attempt stops with hostKeyChanged and
    // reveals the true one. The record's label still steers the handshake towards ECDSA, which is
    // the point of the test.
    auto changed = openClient(config, trust);
    ASSERT_FALSE(changed->client);
    ASSERT_EQ(changed->client.error().kind(), Kind::hostKeyChanged);
    const HostKeyInfo shown = changed->client.error().presentedHostKey();
    EXPECT_EQ(shown.algorithm, QStringLiteral("ecdsa-sha2-nistp256"));
    (void)trust->trust(config.endpoint(), sshHostKey, shown.algorithm, shown.fingerprint);
    // The second call to trust has replaced the made-up fingerprint for this endpoint, so the same
    // key is now accepted and the login goes through.
    auto attempt = openClient(config, trust);
    EXPECT_TRUE(attempt->client) << attempt->client.error();
}

// The second option switches SFTP off while logins still work. The failure must count as a
// connection failure, because calling it a failed login would send the user looking for a wrong
// password.
TEST(SFTPClientSubsystem, ALoginToAServerWithoutSftpFailsAfterLoggingIn)
{
    SshdServer server(SshdOptions{{QStringLiteral("ed25519")}, false});
    ASSERT_TRUE(server.isRunning());
    const ServerConfig config = configFor(
        server.port(), SshdServer::currentUser(), AuthMethod::keyFile, server.makeUserKey(QStringLiteral("ed25519")));
    auto trust = trustingStore(config);
    auto attempt = openClient(config, trust);
    ASSERT_FALSE(attempt->client);
    EXPECT_EQ(attempt->client.error().kind(), Kind::connectionFailed);
    EXPECT_TRUE(attempt->client.error().text().startsWith(QStringLiteral("The server doesn't offer SFTP: ")))
        << attempt->client.error();
    // Nothing after the login is logged, so no start folder was asked for.
    EXPECT_EQ(attempt->lines().last(), QStringLiteral("Logged in."));
}

TEST(SFTPClientHandshake, AServerWithNoCommonCipherIsNamedWithWhatItOffers)
{
    // libssh2 1.10 speaks none of the AEAD ciphers.
    SshdServer server(SshdOptions{.extraConfiguration = {QStringLiteral("Ciphers chacha20-poly1305@openssh.com")}});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // An empty trust store is enough: without a common cipher the handshake fails before there is
    // a host key to judge. The two sides exchange their lists of algorithms in the clear at the
    // start, so the server's offer can still be named.
    auto attempt = openClient(configFor(server.port(), SshdServer::currentUser()), std::make_shared<TrustStore>());
    ASSERT_FALSE(attempt->client);
    EXPECT_EQ(attempt->client.error(),
        RemoteError::connectionFailed(QStringLiteral("The SSH handshake failed: no encryption method in common with the "
                                                     "server (it offers chacha20-poly1305@openssh.com).")));
}

// The server takes keyboard-interactive but not plain passwords, as the list in the refusal shows.
// The configuration still asks for a password login, so the client has to answer the prompts with
// that same password.
TEST(SFTPClientKeyboardInteractive, APasswordLoginFallsBackToPamsPrompts)
{
    const auto user = SshdServer::passwordUser();
    if (!user)
        GTEST_SKIP() << "password logins need a local user, which needs root";
    SshdServer server(SshdOptions{{QStringLiteral("ed25519")}, true, false, true});
    ASSERT_TRUE(server.isRunning());
    const ServerConfig config = configFor(server.port(), user->name);
    auto trust = trustingStore(config);
    auto attempt = openClient(config, trust, withPassword(user->password));
    ASSERT_TRUE(attempt->client) << attempt->client.error();
    // The fallback must not hide a wrong password: a refused prompt ends as a failed login like
    // any other.
    auto refused = openClient(config, trust, withPassword(QStringLiteral("wrong")));
    ASSERT_FALSE(refused->client);
    EXPECT_EQ(refused->client.error().kind(), Kind::authenticationFailed);
    EXPECT_THAT(refused->client.error().text().toStdString(), HasSubstr("(It accepts: publickey,keyboard-interactive.)"));
}

// Each block runs its own server with one login rule and ends it before the next one starts.
TEST(SFTPClientScripted, LoginOutcomesOfUnusualServers)
{
    {
        ScriptedSshServer server(ScriptedSshMode::none);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        const ServerConfig config = configFor(server.port(), server.username());
        // The password isn't the server's own, and the login must succeed all the same.
        auto attempt = openClient(config, trustingStore(config), withPassword(QStringLiteral("unused")));
        ASSERT_TRUE(attempt->client) << attempt->client.error();
        EXPECT_EQ((*attempt->client)->homePath(), QStringLiteral("/"));
    }
    {
        ScriptedSshServer server(ScriptedSshMode::kbdint);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        const ServerConfig config = configFor(server.port(), server.username());
        auto trust = trustingStore(config);
        auto attempt = openClient(config, trust, withPassword(server.password()));
        EXPECT_TRUE(attempt->client) << attempt->client.error();
    }
    {
        // The password is the right one, but this server accepts keys alone. The refusal has to
        // list that method so the user knows that another password won't help.
        ScriptedSshServer server(ScriptedSshMode::publickey);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        const ServerConfig config = configFor(server.port(), server.username());
        auto attempt = openClient(config, trustingStore(config), withPassword(server.password()));
        ASSERT_FALSE(attempt->client);
        EXPECT_EQ(attempt->client.error().kind(), Kind::authenticationFailed);
        EXPECT_TRUE(attempt->client.error().text().endsWith(QStringLiteral(" (It accepts: publickey.)")))
            << attempt->client.error();
    }
}

// The password is correct, so a refusal would mislead the user. A connection-level error tells the
// caller that the link broke, not that the credentials were wrong.
TEST(SFTPClientScripted, AConnectionLostDuringTheLoginIsAConnectionFailureNotARefusal)
{
    ScriptedSshServer server(ScriptedSshMode::dropOnAuth);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const ServerConfig config = configFor(server.port(), server.username());
    auto attempt = openClient(config, trustingStore(config), withPassword(server.password()));
    ASSERT_FALSE(attempt->client);
    EXPECT_EQ(attempt->client.error().kind(), Kind::connectionFailed) << attempt->client.error();
    EXPECT_TRUE(attempt->client.error().isConnectionLevel());
}

// The same time-out of 1 second strikes at two different steps, and the text has to tell them
// apart.
TEST(SFTPClientTimeOuts, EachOpeningStepReportsItsOwnKindOfFailure)
{
    {
        // The TCP connection itself is never completed here, so the message speaks of connecting
        // and names the address and the port.
        UnansweredListener listener;
        ASSERT_TRUE(listener.isReady());
        auto attempt = openClient(configFor(listener.port(), QStringLiteral("u")), std::make_shared<TrustStore>(), {}, 1);
        ASSERT_FALSE(attempt->client);
        EXPECT_EQ(attempt->client.error(),
            RemoteError::connectionFailed(
                QStringLiteral("Could not connect to 127.0.0.1 port %1 (Connection timed out).").arg(listener.port())));
    }
    {
        // This server accepts the connection and then says nothing, so the attempt gets past
        // connecting and fails in the handshake. Just the start of the text is compared, as the
        // reason after it comes from further down.
        ScriptedSshServer server(ScriptedSshMode::silent);
        ASSERT_TRUE(server.isRunning());
        auto attempt = openClient(configFor(server.port(), QStringLiteral("u")), std::make_shared<TrustStore>(), {}, 1);
        ASSERT_FALSE(attempt->client);
        EXPECT_EQ(attempt->client.error().kind(), Kind::connectionFailed) << attempt->client.error();
        EXPECT_TRUE(attempt->client.error().text().startsWith(QStringLiteral("The SSH handshake failed: ")));
    }
}

TEST(SFTPClientTimeOuts, AServerThatStopsAnsweringOrHangsUpAfterTheHandshakeIsNeitherARefusalNorAMissingSftp)
{
    // A login that gets no answer refused nothing (the user must not be asked for the password
    // again), and a session that stalls or breaks before SFTP starts says nothing about SFTP.
    const struct {
        ScriptedSshMode mode;
        const char* name;
        // Compared as a whole error, so a time-out and a hang-up can't be mistaken for each other.
        RemoteError expected;
    } cases[] = {
        {ScriptedSshMode::stallAuth, "stalled login", RemoteError::timedOut()},
        {ScriptedSshMode::stallSftp, "stalled SFTP start", RemoteError::timedOut()},
        {ScriptedSshMode::dropSftp, "hang-up at the SFTP start", RemoteError::disconnected()},
    };
    for (const auto& [mode, name, expected] : cases) {
        SCOPED_TRACE(name);
        ScriptedSshServer server(mode);
        ASSERT_TRUE(server.isRunning());
        const ServerConfig config = configFor(server.port(), server.username());
        // Works in all three modes, since the host key is shown before the point where these
        // servers stall or hang up.
        auto trust = trustingStore(config);
        // Two seconds keep the stalled rounds short; the default would make each of them wait for
        // 10.
        auto attempt = openClient(config, trust, withPassword(server.password()), 2);
        ASSERT_FALSE(attempt->client);
        EXPECT_EQ(attempt->client.error(), expected);
        // The transcript has to agree with the error: a stalled login must not be written down as
        // a failed one.
        EXPECT_FALSE(attempt->lines().last().startsWith(QStringLiteral("Authentication failed"))) << attempt->lines().last().toStdString();
    }
}

// A server that answers but can't name a start folder is still usable, so the client opens at "/".
// A stall or a hang-up at the same step means that the session itself is broken, and opening a
// client on it would just put off the error.
TEST(SFTPClientStartFolder, FallsBackToTheRootOnlyWhenTheServerAnswersWithoutAFolder)
{
    const struct {
        ScriptedSshMode mode;
        const char* name;
        std::optional<RemoteError> expected; // none: opens with the start folder "/"
    } cases[] = {
        {ScriptedSshMode::noRealpath, "refused", std::nullopt},
        {ScriptedSshMode::stallRealpath, "stalled", RemoteError::timedOut()},
        {ScriptedSshMode::dropRealpath, "hung up", RemoteError::disconnected()},
    };
    for (const auto& [mode, name, expected] : cases) {
        SCOPED_TRACE(name);
        ScriptedSshServer server(mode);
        ASSERT_TRUE(server.isRunning());
        const ServerConfig config = configFor(server.port(), server.username());
        auto attempt = openClient(config, trustingStore(config), withPassword(server.password()), 2);
        if (!expected) {
            ASSERT_TRUE(attempt->client) << attempt->client.error();
            EXPECT_EQ((*attempt->client)->homePath(), QStringLiteral("/"));
            EXPECT_TRUE((*attempt->client)->isAlive());
            // The fallback is logged like a real start folder, so the transcript shows where the
            // client really begins.
            EXPECT_EQ(attempt->lines().last(), QStringLiteral("Start folder: /"));
            continue;
        }
        ASSERT_FALSE(attempt->client);
        EXPECT_EQ(attempt->client.error(), *expected);
    }
}

// Cancels once while connecting and once while waiting for the handshake, then with a stop
// requested before the start.
TEST(SFTPClientCancellation, CancellingAnOpenEndsItAtOnceInEveryStep)
{
    UnansweredListener listener;
    ASSERT_TRUE(listener.isReady());
    ScriptedSshServer silent(ScriptedSshMode::silent);
    ASSERT_TRUE(silent.isRunning());
    // The listener never completes the connection and the silent server never answers the
    // handshake, so each port holds the attempt at a different step.
    for (const std::uint16_t port : {listener.port(), silent.port()}) {
        std::stop_source source;
        // The timer fires only while this thread's event loop runs, so the request arrives in the
        // middle of the attempt, about 100 ms after its start.
        QTimer::singleShot(100ms, [&source] { source.request_stop(); });
        const auto start = std::chrono::steady_clock::now();
        // A minute's time-out: only the cancellation can end these attempts early.
        auto attempt = openClient(configFor(port, QStringLiteral("u")), std::make_shared<TrustStore>(), {}, 60,
            source.get_token());
        ASSERT_FALSE(attempt->client);
        EXPECT_EQ(attempt->client.error(), RemoteError::cancelled());
        // 30 seconds is half the time-out: generous enough for a slow machine, yet out of reach
        // for an attempt that waited for the time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
    // Here the stop comes before the call. The empty transcript shows that not even the
    // "Connecting to" line was written, so the token is checked before any work begins.
    std::stop_source already;
    already.request_stop();
    auto attempt = openClient(configFor(silent.port(), QStringLiteral("u")), std::make_shared<TrustStore>(), {}, 60,
        already.get_token());
    EXPECT_EQ(attempt->client.error(), RemoteError::cancelled());
    EXPECT_TRUE(attempt->lines().isEmpty());
}
