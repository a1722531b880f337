/*
 * Logs in to FTP servers over TLS and checks that no credentials leave before the server's
 * certificate has been judged. The parameterised tests run once for explicit and once for implicit
 * TLS, each building its settings with tlsConfig. A Connection has already tried to open when its
 * constructor returns, so the tests read the outcome, the transcript and the counts of sent
 * commands straight from it. Accepted certificates live in the TrustStore passed to each
 * Connection, and sharing one store is how a decision carries over to a later attempt.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QUuid>

#include "KestrovaCore/Protocols/FTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/FtpConnection.h"
#include "Support/ProftpdServer.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ScriptedFtpServer.h"
#include "Support/TestCertificates.h"

using namespace Kestrova;
using KestrovaTest::runTask;
using Connection = KestrovaTest::FtpConnection;

namespace {

struct Kind {
    ServerProtocol serverProtocol;
    // Becomes the end of the test's name through kindName, so GoogleTest needs it unique in the
    // suite and made of letters, digits or underscores.
    const char* name;
};

// The host can be replaced so that a test reaches the same server under a name its certificate
// does not carry.
ServerConfig tlsConfig(const KestrovaTest::ProftpdServer& server, ServerProtocol serverProtocol,
    QString host = QStringLiteral("127.0.0.1"))
{
    ServerConfig config;
    config.id = QUuid::createUuid();
    config.serverProtocol = serverProtocol;
    config.host = std::move(host);
    // Implicit TLS has a port of its own because the session is encrypted from the first byte;
    // explicit TLS starts on the ordinary FTP port and upgrades there.
    config.port = serverProtocol == ServerProtocol::ftpsImplicit ? server.implicitPort() : server.ftpPort();
    config.username = server.username();
    return config;
}

class FTPClientTLS : public testing::TestWithParam<Kind> {
protected:
    // GoogleTest calls this once before the suite's first test, so the authority is requested
    // before a server starts.
    static void SetUpTestSuite() { KestrovaTest::TestCertificates::authority(); }
    ServerProtocol kind() const { return GetParam().serverProtocol; }
};

// Gives names ending in /explicit and /implicit instead of /0 and /1.
std::string kindName(const testing::TestParamInfo<Kind>& info)
{
    return info.param.name;
}

} // namespace

TEST_P(FTPClientTLS, ACertificateTheSystemTrustsOpensAndEncryptsDataConnectionsToo)
{
    KestrovaTest::ProftpdServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // The test records no acceptance in this store, so the certificate has to pass on the system's
    // verdict.
    Connection connection(tlsConfig(server, kind()), server.password(), std::make_shared<TrustStore>());
    ASSERT_TRUE(connection.opened) << connection.opened.error() << connection.transcript->text().toStdString();
    EXPECT_TRUE(connection.client->isAlive());
    EXPECT_EQ(connection.client->serverProtocol(), kind());
    // Explicit TLS asks for the upgrade (libcurl tries AUTH SSL, then AUTH TLS); implicit starts in TLS.
    EXPECT_EQ(connection.countSent(QStringLiteral("AUTH ")) > 0, kind() == ServerProtocol::ftpsExplicit);
    const QString text = connection.transcript->text();
    // This also backs the order check below: indexOf gives -1 for a missing text, which would
    // count as coming before USER.
    EXPECT_TRUE(text.contains(QStringLiteral("\u2022 Certificate trusted by the system."))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Plain FTP")));
    // libcurl's notes on the connection and its TLS session are kept; its per-record trace is not.
    EXPECT_TRUE(text.contains(QStringLiteral("\u2022 Connected to 127.0.0.1"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\u2022 SSL connection using TLS"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\u2022 Server certificate"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("TLS handshake"))) << text.toStdString();
    EXPECT_FALSE(text.contains(server.password()));
    // The certificate was judged before the credentials went out.
    EXPECT_LT(text.indexOf(QStringLiteral("Certificate trusted")), text.indexOf(QStringLiteral("USER ")));

    QFile file(server.homeFolder() + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("over TLS");
    file.close();
    // A listing travels over a data connection, which the login alone does not open.
    const auto listed = runTask(connection.client->list(QStringLiteral("/")));
    ASSERT_TRUE(listed) << listed.error() << connection.transcript->text().toStdString();
    // Must stop the test on an empty list, since front() is undefined there.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, QStringLiteral("secret.txt"));
}

// Three attempts share one config and one store: unknown certificate, the same one accepted, then
// a different one at the same endpoint.
TEST_P(FTPClientTLS, AnUnknownCertificateStopsBeforeLoginUntilAcceptedAndAChangedOneStopsAgain)
{
    KestrovaTest::ProftpdServer server({.selfSignedCertificate = true});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    auto trustStore = std::make_shared<TrustStore>();
    const ServerConfig config = tlsConfig(server, kind());
    // Kept now because the server reports its new fingerprint after the restart.
    const QString firstFingerprint = server.certificateFingerprint();

    // Outlives the first connection, whose error holds the certificate details needed to record
    // trust.
    CertificateInfo presented;
    {
        Connection connection(config, server.password(), trustStore);
        ASSERT_FALSE(connection.opened);
        const RemoteError& error = connection.opened.error();
        ASSERT_EQ(error.kind(), RemoteError::Kind::certificateUntrusted) << error;
        EXPECT_EQ(error.certificate().fingerprint, firstFingerprint);
        EXPECT_FALSE(error.certificate().systemVerdict.isEmpty());
        EXPECT_FALSE(connection.client->isAlive());
        EXPECT_EQ(connection.countSent(QStringLiteral("USER")), 0);
        EXPECT_EQ(connection.countSent(QStringLiteral("PASS")), 0);
        EXPECT_TRUE(connection.transcript->text().contains(QStringLiteral("\u2022 Certificate refused: ")));
        presented = error.certificate();
    }

    // Records what the refused connection presented, under the endpoint the next attempts use.
    ASSERT_TRUE(trustStore->trust(config.endpoint(), TrustStore::Record::Kind::tlsCertificate, presented.subject,
        presented.fingerprint));
    {
        Connection connection(config, server.password(), trustStore);
        ASSERT_TRUE(connection.opened) << connection.opened.error();
        EXPECT_TRUE(connection.transcript->text().contains(QStringLiteral("accepted by you earlier (") + firstFingerprint));
        EXPECT_TRUE(runTask(connection.client->list(QStringLiteral("/"))));
    }

    ASSERT_TRUE(server.restartWithNewCertificate(true)) << server.log().toStdString();
    // With an unchanged fingerprint the stored acceptance would still match and the last attempt
    // would prove nothing.
    ASSERT_NE(server.certificateFingerprint(), firstFingerprint);
    {
        Connection connection(config, server.password(), trustStore);
        ASSERT_FALSE(connection.opened);
        const RemoteError& error = connection.opened.error();
        // The first attempt had no record and gave certificateUntrusted; now a record exists with
        // another fingerprint, so the kind differs.
        ASSERT_EQ(error.kind(), RemoteError::Kind::certificateChanged) << error;
        EXPECT_EQ(error.trustedFingerprint(), firstFingerprint);
        EXPECT_EQ(error.certificate().fingerprint, server.certificateFingerprint());
        EXPECT_EQ(connection.countSent(QStringLiteral("USER")), 0);
    }
}

TEST_P(FTPClientTLS, ACertificateForAnotherNameIsNotTrustedBySystem)
{
    KestrovaTest::ProftpdServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // "127.1" reaches 127.0.0.1, but the certificate names only localhost and 127.0.0.1: with
    // libcurl's own host check off, the evaluation alone must notice.
    Connection connection(tlsConfig(server, kind(), QStringLiteral("127.1")), server.password(),
        std::make_shared<TrustStore>());
    ASSERT_FALSE(connection.opened);
    EXPECT_EQ(connection.opened.error().kind(), RemoteError::Kind::certificateUntrusted) << connection.opened.error();
    // Shows that the other spelling of the address reached this very server, so only the name is
    // at odds.
    EXPECT_EQ(connection.opened.error().certificate().fingerprint, server.certificateFingerprint());
    EXPECT_EQ(connection.countSent(QStringLiteral("USER")), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FTPClientTLS,
    testing::Values(Kind{ServerProtocol::ftpsExplicit, "explicit"}, Kind{ServerProtocol::ftpsImplicit, "implicit"}),
    kindName);

TEST(FTPClientTLSUpgrade, AServerWithoutTLSGetsNoCredentials)
{
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::normal);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ServerConfig config;
    config.id = QUuid::createUuid();
    // Explicit TLS begins unencrypted, so a refused upgrade leaves a session in which a login
    // could still be sent in the clear; the USER count below rules that out.
    config.serverProtocol = ServerProtocol::ftpsExplicit;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.username = server.username();
    Connection connection(config, server.password(), std::make_shared<TrustStore>());
    ASSERT_FALSE(connection.opened);
    // No certificate was presented, so this is a connection failure and not a question of trust.
    EXPECT_EQ(connection.opened.error().kind(), RemoteError::Kind::connectionFailed);
    EXPECT_TRUE(connection.opened.error().text().startsWith(
        QStringLiteral("The server doesn't support FTP with TLS on this port. ")))
        << connection.opened.error();
    EXPECT_EQ(connection.countSent(QStringLiteral("USER")), 0);
    EXPECT_FALSE(connection.client->isAlive());
}
