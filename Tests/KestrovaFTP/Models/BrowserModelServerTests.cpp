// The browser model against real servers: ProFTPD for FTP and FTPS, OpenSSH for SFTP.

#include <QDir>
#include <QTemporaryDir>

#include "KestrovaCore/Safety/Transcript.h"
#include "ModelTestSupport.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
#include "Support/SshdServer.h"

using namespace KestrovaModelTest;
using KestrovaTest::loopbackServerConfig;
using KestrovaTest::ProftpdOptions;
using KestrovaTest::ProftpdServer;
using KestrovaTest::SshdServer;

namespace {

using Kind = BrowserPhase::Kind;

class BrowserModelServerTest : public ModelFixture {
protected:
    // Takes the fixture's environment but replaces its connector with the standard one, so
    // connections go over the network to the loopback servers while everything else stays as the
    // fixture set it up.
    std::shared_ptr<AppModel> realApp()
    {
        auto environment = this->environment();
        environment.connector = standardConnector();
        return AppModel::create(std::move(environment));
    }

    // There is no app to release here: each test holds its own as a local, which is gone by now.
    // Only the queued work has to run out.
    void TearDown() override { spinEvents(200); }

    // Settled means neither connecting nor loading, which is also true of a failed or idle
    // browser, so callers check the phase afterwards. It returns false if that takes more than 90
    // seconds, a limit that leaves room for slow logins.
    static bool waitUntilSettled(const std::shared_ptr<BrowserModel>& browser)
    {
        return spinUntil([&] { return !browser->phase().is(Kind::connecting) && !browser->isLoading(); }, std::chrono::seconds(90));
    }
};

TEST_F(BrowserModelServerTest, SftpTrustOnFirstUseThenPasswordRefusal)
{
    // Without such a user no password login can succeed, so the test is skipped and not failed.
    const auto user = SshdServer::passwordUser();
    if (!user)
        GTEST_SKIP() << "password logins need a local user, which needs root";
    SshdServer sshd;
    ASSERT_TRUE(sshd.isRunning()) << sshd.log().toStdString();
    auto app = realApp();
    auto server = loopbackServerConfig(ServerProtocol::sftp, sshd.port(), user->name);

    app->setCredentials(Credentials{user->password, std::nullopt}, server, false);
    auto browser = BrowserModel::create(app, server);
    runTask(browser->connect());
    // The correct password is stored, yet the first attempt stops here because the trust store has
    // no key for this server.
    ASSERT_EQ(browser->phase().kind(), Kind::needsTrust) << browser->phase().failureText().toStdString();
    EXPECT_EQ(browser->phase().trustError()->kind(), RemoteError::Kind::hostKeyUnknown);
    // The server may have several host keys and the client picks one, so the fingerprint only has
    // to be among them.
    EXPECT_TRUE(sshd.hostKeyFingerprints().contains(browser->phase().trustError()->hostKey().fingerprint));

    // Stores the key and connects again with the same credentials.
    runTask(browser->acceptTrust());
    ASSERT_TRUE(waitUntilSettled(browser));
    EXPECT_EQ(browser->phase(), BrowserPhase::connected());
    EXPECT_EQ(app->recents().front().id, server.id);

    // Replaces the stored password for the same server. The host key is trusted by now, so the new
    // browser gets as far as the login and is refused there. The first browser keeps its open
    // connection.
    app->setCredentials(Credentials{QStringLiteral("not the password"), std::nullopt}, server, false);
    auto refused = BrowserModel::create(app, server);
    runTask(refused->connect());
    ASSERT_EQ(refused->phase().kind(), Kind::needsPassword);
    ASSERT_TRUE(refused->phase().passwordMessage());
    EXPECT_FALSE(refused->phase().passwordMessage()->isEmpty());
    // The transcript records the session, but a password that was sent must not appear in it, even
    // when it was refused.
    EXPECT_FALSE(refused->transcript()->text().contains(QStringLiteral("not the password")));
    runTask(browser->disconnect());
}

TEST_F(BrowserModelServerTest, FtpsCertificateTrustAndPasswordRefusal)
{
    ProftpdServer proftpd(ProftpdOptions{false, false, 0, true, true});
    ASSERT_TRUE(proftpd.isRunning()) << proftpd.log().toStdString();
    auto app = realApp();
    auto server = loopbackServerConfig(ServerProtocol::ftpsExplicit, proftpd.ftpPort(), proftpd.username());

    app->setCredentials(Credentials{proftpd.password(), std::nullopt}, server, false);
    auto browser = BrowserModel::create(app, server);
    runTask(browser->connect());
    ASSERT_EQ(browser->phase().kind(), Kind::needsTrust) << browser->phase().failureText().toStdString();
    EXPECT_EQ(browser->phase().trustError()->kind(), RemoteError::Kind::certificateUntrusted);
    // The prompt has to show the fingerprint of the certificate the server presents, as that is
    // what the user compares.
    EXPECT_EQ(browser->phase().trustError()->certificate().fingerprint, proftpd.certificateFingerprint());

    runTask(browser->acceptTrust());
    ASSERT_TRUE(waitUntilSettled(browser));
    EXPECT_EQ(browser->phase(), BrowserPhase::connected());

    // The certificate was accepted above and is stored in the same app, so this attempt fails on
    // the password and not on trust.
    app->setCredentials(Credentials{QStringLiteral("wrong"), std::nullopt}, server, false);
    auto refused = BrowserModel::create(app, server);
    runTask(refused->connect());
    // The server's refusal of the login leads back to the password prompt, with a message to show
    // there.
    ASSERT_EQ(refused->phase().kind(), Kind::needsPassword) << refused->phase().failureText().toStdString();
    EXPECT_TRUE(refused->phase().passwordMessage());
    runTask(browser->disconnect());
}

TEST_F(BrowserModelServerTest, AKilledFtpSessionIsRemadeForTheNextAction)
{
    ProftpdServer proftpd(ProftpdOptions{false, false, 0, true, false});
    ASSERT_TRUE(proftpd.isRunning()) << proftpd.log().toStdString();
    auto app = realApp();
    auto server = loopbackServerConfig(ServerProtocol::ftp, proftpd.ftpPort(), proftpd.username());
    app->setCredentials(Credentials{proftpd.password(), std::nullopt}, server, false);
    auto browser = BrowserModel::create(app, server);
    runTask(browser->connect());
    ASSERT_TRUE(waitUntilSettled(browser));
    ASSERT_EQ(browser->phase(), BrowserPhase::connected()) << browser->phase().failureText().toStdString();

    // Stopping the server ends every session it forked; it comes back on the same port.
    ASSERT_TRUE(proftpd.restartWithNewCertificate(false)) << proftpd.log().toStdString();
    // The first action after the restart meets the dead session. Whether this folder gets made is
    // not checked; what counts is that the session is remade by the time the next one runs.
    runTask(browser->makeFolder(QStringLiteral("during")));
    runTask(browser->makeFolder(QStringLiteral("after")));
    EXPECT_TRUE(browser->transcript()->text().contains(QStringLiteral("Reconnecting…")));
    EXPECT_EQ(browser->phase(), BrowserPhase::connected()) << browser->phase().failureText().toStdString();
    // Looks in the server's own home folder on disk, so the check does not depend on what the
    // browser lists.
    EXPECT_TRUE(QDir(proftpd.homeFolder() + QStringLiteral("/after")).exists());
    // A folder just made becomes the selection, given by its full path on the server.
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/after"}));
    runTask(browser->disconnect());
}

// An SFTP session that the server ended while the window was idle (here its process killed; an
// idle time-out or a restart end it the same way) is known dead before the next listing uses it.
TEST_F(BrowserModelServerTest, AnSftpSessionTheServerEndedIsRemadeForTheNextListing)
{
    SshdServer sshd;
    ASSERT_TRUE(sshd.isRunning()) << sshd.log().toStdString();
    // Holds a single folder, so one visible item shows that this folder was listed, both before
    // and after the reconnection.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("marker")));
    auto app = realApp();
    auto server = loopbackServerConfig(ServerProtocol::sftp, sshd.port(), SshdServer::currentUser());
    // A key login as the current user needs no stored password and no root, so this test also runs
    // where the password test is skipped.
    server.authMethod = AuthMethod::keyFile;
    server.privateKeyPath = sshd.makeUserKey(QStringLiteral("ed25519"));
    server.initialPath = folder.path();
    auto browser = BrowserModel::create(app, server);
    runTask(browser->connect());
    ASSERT_EQ(browser->phase().kind(), Kind::needsTrust) << browser->phase().failureText().toStdString();
    runTask(browser->acceptTrust());
    ASSERT_TRUE(waitUntilSettled(browser));
    ASSERT_EQ(browser->phase(), BrowserPhase::connected()) << browser->phase().failureText().toStdString();
    ASSERT_EQ(browser->visibleItems().size(), 1u);

    // At least one session has to be killed; otherwise the reload would use a live connection and
    // prove nothing.
    ASSERT_GE(sshd.killSessions(), 1);
    // The end reaches the client's socket over loopback a moment after the kill.
    spinUntil([] { return false; }, std::chrono::milliseconds(200));
    // The reload has to notice the dead session, reconnect and list, all within the one call.
    runTask(browser->reload());
    EXPECT_EQ(browser->phase(), BrowserPhase::connected()) << browser->phase().failureText().toStdString();
    EXPECT_TRUE(browser->transcript()->text().contains(QStringLiteral("Reconnecting…")));
    // Reconnecting keeps the folder that was shown, and the key stored earlier means no second
    // trust prompt.
    EXPECT_EQ(browser->path(), folder.path());
    EXPECT_EQ(browser->visibleItems().size(), 1u);
    // The message after the check is evaluated only if it fails, when actionError holds a value,
    // so dereferencing it there is valid.
    EXPECT_FALSE(browser->actionError()) << browser->actionError()->toStdString();
    runTask(browser->disconnect());
}

} // namespace
