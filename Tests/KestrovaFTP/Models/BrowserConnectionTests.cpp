/*
 * Drives a BrowserModel through connecting, refusal, trust, cancelling, reconnecting and
 * disconnecting against a scripted server, and checks the phase it ends in and how many
 * connections were tried, made and left open. A test stores credentials in the AppModel, creates a
 * browser for the same config, then either runs the connect task to its end or starts an attempt
 * and spins the event loop. Errors queued in server->refusals are used up one per attempt, so they
 * must be queued before the action that should meet them. A Gate in server->hold keeps attempts
 * pending until it is opened, which lets a test act in the middle of one.
 */
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "ModelTestSupport.h"

using namespace KestrovaModelTest;

namespace {

using Kind = BrowserPhase::Kind;

class BrowserConnectionTest : public ModelFixture {
protected:
    // Made while the fixture object is constructed, after its ModelFixture base, so makeApp can
    // already use what the base set up. GoogleTest builds a new fixture object for each test, so
    // credentials, trust records and recents do not carry over.
    std::shared_ptr<AppModel> app = makeApp();

    // The browsers are locals of the test body and are gone by now. Releasing the app first and
    // then spinning lets work still queued on the event loop finish while the fixture exists.
    void TearDown() override
    {
        app.reset();
        spinEvents(200);
    }
};

TEST_F(BrowserConnectionTest, PasswordPreCheck)
{
    // The last column says whether connect must stop at the password prompt. An empty FTP user
    // name is an anonymous login and needs no password, but a single space counts as a user name
    // and does. Key file and agent logins go ahead with nothing stored.
    const struct {
        ServerProtocol serverProtocol;
        const char* user;
        AuthMethod method;
        // With nullopt nothing is stored for the server; with QString() an empty password is
        // stored, which must be treated like a missing one.
        std::optional<QString> stored;
        bool asks;
    } cases[] = {
        {ServerProtocol::ftp, "", AuthMethod::password, std::nullopt, false},
        {ServerProtocol::ftp, "u", AuthMethod::password, std::nullopt, true},
        {ServerProtocol::ftpsExplicit, "u", AuthMethod::password, QString(), true},
        {ServerProtocol::ftpsImplicit, " ", AuthMethod::password, std::nullopt, true},
        {ServerProtocol::ftp, "u", AuthMethod::password, QStringLiteral("pw"), false},
        {ServerProtocol::sftp, "u", AuthMethod::password, QString(), true},
        {ServerProtocol::sftp, "u", AuthMethod::password, QStringLiteral("pw"), false},
        {ServerProtocol::sftp, "u", AuthMethod::keyFile, std::nullopt, false},
        {ServerProtocol::sftp, "u", AuthMethod::agent, std::nullopt, false},
    };
    // The local server config hides the fixture's server, which is why the scripted server is
    // reached through this->server.
    for (const auto& [serverProtocol, user, method, stored, asks] : cases) {
        auto server = config(serverProtocol, QString::fromUtf8(user), method);
        if (stored)
            app->setCredentials(Credentials{stored, std::nullopt}, server, false);
        // The counter runs on across the rows, so each row compares with its own starting value.
        const int connectsBefore = this->server->connects;
        auto browser = BrowserModel::create(app, server);
        runTask(browser->connect());
        if (asks) {
            EXPECT_EQ(browser->phase(), BrowserPhase::needsPassword()) << storedName(serverProtocol).toStdString() << user;
            // The prompt has to come before any attempt: the server must not see a login that
            // lacks its password.
            EXPECT_EQ(this->server->connects, connectsBefore);
        } else {
            EXPECT_EQ(browser->phase(), BrowserPhase::connected()) << storedName(serverProtocol).toStdString() << user;
            EXPECT_EQ(this->server->connects, connectsBefore + 1);
        }
    }
}

TEST_F(BrowserConnectionTest, FailedAttemptsMapToPhases)
{
    const HostKeyInfo key{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:k")};
    const CertificateInfo certificate{QStringLiteral("CN=x"), QStringLiteral("AA"), QStringLiteral("self-signed")};
    // Pairs the error an attempt is refused with and the phase it must lead to. Trust errors
    // travel inside the phase, so the prompt can show the key or certificate. A failed login asks
    // again only where an answer could help, which is for passwords and key passphrases but not
    // for the agent. An error without text of its own gets a default sentence.
    const struct {
        ServerProtocol serverProtocol;
        const char* user;
        AuthMethod method;
        RemoteError error;
        BrowserPhase phase;
    } cases[] = {
        {ServerProtocol::sftp, "u", AuthMethod::password, RemoteError::hostKeyUnknown(key),
            BrowserPhase::needsTrust(RemoteError::hostKeyUnknown(key))},
        {ServerProtocol::sftp, "u", AuthMethod::password, RemoteError::hostKeyChanged(key, key),
            BrowserPhase::needsTrust(RemoteError::hostKeyChanged(key, key))},
        {ServerProtocol::ftpsExplicit, "u", AuthMethod::password, RemoteError::certificateUntrusted(certificate),
            BrowserPhase::needsTrust(RemoteError::certificateUntrusted(certificate))},
        {ServerProtocol::ftpsImplicit, "u", AuthMethod::password,
            RemoteError::certificateChanged(QStringLiteral("BB"), certificate),
            BrowserPhase::needsTrust(RemoteError::certificateChanged(QStringLiteral("BB"), certificate))},
        {ServerProtocol::sftp, "u", AuthMethod::password, RemoteError::authenticationFailed(QStringLiteral("Wrong.")),
            BrowserPhase::needsPassword(QStringLiteral("Wrong."))},
        {ServerProtocol::sftp, "u", AuthMethod::keyFile,
            RemoteError::authenticationFailed(QStringLiteral("The key needs its passphrase.")),
            BrowserPhase::needsPassword(QStringLiteral("The key needs its passphrase."))},
        {ServerProtocol::sftp, "u", AuthMethod::agent, RemoteError::authenticationFailed(QStringLiteral("No key.")),
            BrowserPhase::failed(QStringLiteral("No key."))},
        // A refused anonymous login: the password prompt's answer would never be sent.
        {ServerProtocol::ftp, "", AuthMethod::password,
            RemoteError::authenticationFailed(QStringLiteral("530 Anonymous access denied.")),
            BrowserPhase::failed(QStringLiteral("530 Anonymous access denied."))},
        {ServerProtocol::ftp, "u", AuthMethod::password, RemoteError::authenticationFailed(),
            BrowserPhase::needsPassword(QStringLiteral("The server rejected the user name or password."))},
        {ServerProtocol::sftp, "u", AuthMethod::password, RemoteError::cancelled(),
            BrowserPhase::failed(QStringLiteral("Connection cancelled."))},
        {ServerProtocol::sftp, "u", AuthMethod::password, RemoteError::timedOut(),
            BrowserPhase::failed(QStringLiteral("The server stopped responding."))},
    };
    for (const auto& [serverProtocol, user, method, error, phase] : cases) {
        auto server = config(serverProtocol, QString::fromUtf8(user), method);
        // Every row has a password stored, so that the check made before connecting does not stop
        // the attempt before it meets the refusal.
        app->setCredentials(Credentials{QStringLiteral("pw"), std::nullopt}, server, false);
        this->server->refusals.push_back(error);
        auto browser = BrowserModel::create(app, server);
        runTask(browser->connect());
        EXPECT_EQ(browser->phase(), phase) << error;
    }
    // A server enters the recents only once a connection succeeds, and all the attempts above were
    // refused.
    EXPECT_TRUE(app->recents().isEmpty());
}

TEST_F(BrowserConnectionTest, ConnectingListsTheStartFolderAndNotesTheRecent)
{
    // The home folder is where a relative initial path starts from and where a browser without one
    // ends up.
    server->home = QStringLiteral("/home/u");
    server->tree->addFolder(QStringLiteral("/home"));
    server->tree->addFolder(QStringLiteral("/home/u"));
    server->tree->addFolder(QStringLiteral("/home/u/docs"));
    server->tree->addFile(QStringLiteral("/home/u/docs/a.txt"));

    auto withInitial = config();
    // The spaces are trimmed, the trailing slash is dropped and the rest is joined to the home
    // folder: " docs/ " becomes /home/u/docs.
    withInitial.initialPath = QStringLiteral(" docs/ ");
    auto browser = connectedBrowser(app, withInitial);
    EXPECT_EQ(browser->path(), QStringLiteral("/home/u/docs"));
    EXPECT_EQ(browser->items().size(), 1u);
    // Arriving in the start folder is not a navigation, so there is nothing to go back to.
    EXPECT_TRUE(browser->backStack().isEmpty());
    EXPECT_EQ(app->recents().front().id, withInitial.id);

    auto home = connectedBrowser(app, config());
    EXPECT_EQ(home->path(), QStringLiteral("/home/u"));
}

TEST_F(BrowserConnectionTest, AcceptingTrustStoresTheKeyAndConnects)
{
    const HostKeyInfo key{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:k")};
    auto server = config();
    app->setCredentials(Credentials{QStringLiteral("pw"), std::nullopt}, server, false);
    // Only one refusal is queued, so the attempt that acceptTrust makes meets none and can
    // succeed.
    this->server->refusals.push_back(RemoteError::hostKeyUnknown(key));
    auto browser = BrowserModel::create(app, server);
    runTask(browser->connect());
    ASSERT_EQ(browser->phase().kind(), Kind::needsTrust);

    runTask(browser->acceptTrust());
    EXPECT_EQ(browser->phase(), BrowserPhase::connected());
    // The record is looked up by endpoint and by kind, and must hold the fingerprint that the
    // refusal carried.
    EXPECT_EQ(app->trustStore()->record(server.endpoint(), TrustStore::Record::Kind::sshHostKey)->fingerprint,
        key.fingerprint);

    // In any other phase it does nothing.
    runTask(browser->acceptTrust());
    // One refused attempt and one after accepting make two; the second acceptTrust must not add a
    // third.
    EXPECT_EQ(this->server->connects, 2);
}

TEST_F(BrowserConnectionTest, CancelConnectingOutsideAnAttempt)
{
    auto browser = BrowserModel::create(app, config());
    // With no attempt running there is nothing to stop, but the phase still moves from idle to a
    // failure that says so.
    browser->cancelConnecting();
    EXPECT_EQ(browser->phase(), BrowserPhase::failed(QStringLiteral("Not connected.")));

    auto connected = connectedBrowser(app);
    connected->cancelConnecting();
    EXPECT_EQ(connected->phase(), BrowserPhase::connected());
}

TEST_F(BrowserConnectionTest, CancelDuringAnAttemptEndsItAsCancelled)
{
    // This gate is never opened, so the attempt can end only through the cancel.
    server->hold = std::make_shared<Gate>();
    auto server = config();
    app->setCredentials(Credentials{QStringLiteral("pw"), std::nullopt}, server, false);
    auto browser = BrowserModel::create(app, server);
    // The phase is connecting as soon as startConnect returns; the check below relies on that and
    // does not spin first.
    browser->startConnect();
    ASSERT_EQ(browser->phase(), BrowserPhase::connecting());

    // A second connect while one runs changes nothing.
    runTask(browser->connect());
    EXPECT_EQ(this->server->connects, 1);

    browser->cancelConnecting();
    // Cancelling only asks the attempt to stop. The phase changes when the attempt has ended, so
    // the test must spin until then.
    ASSERT_TRUE(spinUntil([&] { return !browser->phase().is(Kind::connecting); }));
    EXPECT_EQ(browser->phase(), BrowserPhase::failed(QStringLiteral("Connection cancelled.")));
}

TEST_F(BrowserConnectionTest, AnAttemptStoppedAfterItOpenedClosesItsConnection)
{
    // The connection was already open when the stop came: it must not stay logged in.
    server->hold = std::make_shared<Gate>();
    // Makes the scripted server hand over an open connection even though a stop was requested, as
    // happens when the two cross.
    server->openDespiteStop = true;
    auto target = config();
    app->setCredentials(Credentials{QStringLiteral("pw"), std::nullopt}, target, false);

    auto cancelled = BrowserModel::create(app, target);
    cancelled->startConnect();
    // Waits until the attempt is held at the gate, so that the stop reaches it midway and not
    // before it began.
    ASSERT_TRUE(spinUntil([&] { return server->hold->waiting() == 1; }));
    cancelled->cancelConnecting();
    server->hold->open();
    ASSERT_TRUE(spinUntil([&] { return !cancelled->phase().is(Kind::connecting); }));
    EXPECT_EQ(cancelled->phase(), BrowserPhase::failed(QStringLiteral("Connection cancelled.")));

    // The first gate is open by now and would let this attempt straight through, so it needs a new
    // one.
    server->hold = std::make_shared<Gate>();
    auto closed = BrowserModel::create(app, target);
    closed->startConnect();
    ASSERT_TRUE(spinUntil([&] { return server->hold->waiting() == 1; }));
    // Disconnecting sets the phase to idle while the attempt is still held. When the attempt
    // finishes later, it must not replace that phase.
    runTask(closed->disconnect());
    EXPECT_EQ(closed->phase(), BrowserPhase::idle());
    server->hold->open();
    // Waiting for openConnections() == 0 alone would pass at once, before the second connection
    // exists. Requiring two made connections ensures that it was opened and then closed.
    ASSERT_TRUE(spinUntil([&] { return server->made.size() == 2 && server->openConnections() == 0; }));
    // Gives a late result the chance to arrive, so that the checks after it would notice a phase
    // published too late.
    spinEvents();
    EXPECT_EQ(closed->phase(), BrowserPhase::idle());
    EXPECT_EQ(server->openConnections(), 0);
}

TEST_F(BrowserConnectionTest, ASupersededAttemptPublishesNothingAndClosesItsConnection)
{
    server->hold = std::make_shared<Gate>();
    server->openDespiteStop = true;
    auto target = config();
    app->setCredentials(Credentials{QStringLiteral("pw"), std::nullopt}, target, false);
    auto browser = BrowserModel::create(app, target);
    browser->startConnect();
    // Unlike connect(), which leaves a running attempt alone, a second startConnect begins another
    // attempt that takes the place of the first. Both then wait at the same gate.
    browser->startConnect();
    ASSERT_TRUE(spinUntil([&] { return server->hold->waiting() == 2; }));
    server->hold->open();
    // Both attempts end up with an open connection. The newer one is kept and the older one has to
    // be closed, so the count settles at one.
    ASSERT_TRUE(spinUntil([&] { return browser->phase().is(Kind::connected) && server->openConnections() == 1; }));
    spinEvents();
    EXPECT_EQ(server->openConnections(), 1);
    EXPECT_EQ(browser->phase(), BrowserPhase::connected());
}

TEST_F(BrowserConnectionTest, ADeadConnectionIsRemadeOnceForOverlappingCallers)
{
    server->tree->addFolder(QStringLiteral("/a"));
    auto browser = connectedBrowser(app);
    // The connection is dead but not yet closed or replaced; the browser finds out when the next
    // action wants to use it.
    server->made.front()->alive = false;
    server->hold = std::make_shared<Gate>();

    // Both tasks start running when they are called, so they overlap while neither has been waited
    // for.
    auto first = browser->reload();
    auto second = browser->makeFolder(QStringLiteral("new"));
    // Accepts more than one waiter, so a wrong second reconnection shows up in the exact count
    // below and not as a time-out here.
    ASSERT_TRUE(spinUntil([&] { return server->hold->waiting() >= 1; }));
    spinEvents();
    // The first connection and one shared reconnection: 1 + 1 = 2. The second caller has to wait
    // for the attempt already running.
    EXPECT_EQ(server->connects, 2);
    server->hold->open();
    runTask(std::move(first));
    runTask(std::move(second));

    EXPECT_EQ(server->connects, 2);
    EXPECT_EQ(server->made.size(), 2u);
    // The dead connection is closed when it is replaced, and only once although two callers found
    // it dead.
    EXPECT_EQ(server->made.front()->closeCount, 1);
    EXPECT_EQ(server->openConnections(), 1);
    EXPECT_EQ(browser->phase(), BrowserPhase::connected());
    EXPECT_TRUE(server->tree->exists(QStringLiteral("/new")));
    const auto transcript = browser->transcript()->text();
    EXPECT_EQ(transcript.count(QStringLiteral("Reconnecting…")), 1) << transcript.toStdString();
}

TEST_F(BrowserConnectionTest, AFailedReconnectionReportsAndTheNextActionTriesAgain)
{
    auto browser = connectedBrowser(app);
    server->made.front()->alive = false;
    // Queued after the first connection succeeded, so it is the reconnection that meets it.
    server->refusals.push_back(RemoteError::connectionFailed(QStringLiteral("Connection refused.")));
    runTask(browser->makeFolder(QStringLiteral("x")));
    // The action reports the failure; the reload after it makes the connection again.
    EXPECT_EQ(browser->actionError(), QStringLiteral("Connection refused."));
    EXPECT_FALSE(server->tree->exists(QStringLiteral("/x")));
    EXPECT_EQ(browser->phase(), BrowserPhase::connected());
    // The first connection is 1, the refused reconnection for makeFolder is 2 and the one made by
    // the reload is 3.
    EXPECT_EQ(server->connects, 3);
    runTask(browser->makeFolder(QStringLiteral("x")));
    EXPECT_TRUE(server->tree->exists(QStringLiteral("/x")));
    EXPECT_EQ(server->openConnections(), 1);
}

TEST_F(BrowserConnectionTest, TryAgainAfterALostConnectionReturnsToTheFolderThatWasShown)
{
    server->tree->addFolder(QStringLiteral("/docs"));
    server->tree->addFolder(QStringLiteral("/docs/deeper"));
    server->tree->addFile(QStringLiteral("/docs/report.txt"));
    auto browser = connectedBrowser(app);
    runTask(browser->navigate(QStringLiteral("/docs")));
    ASSERT_EQ(browser->path(), QStringLiteral("/docs"));

    // Going deeper finds the connection dead and cannot make it again.
    server->made.front()->alive = false;
    server->refusals.push_back(RemoteError::connectionFailed(QStringLiteral("Connection refused.")));
    runTask(browser->navigate(QStringLiteral("/docs/deeper")));
    // A navigation that cannot reconnect ends in the failed phase, while a failed makeFolder only
    // sets actionError and its reload can recover.
    ASSERT_TRUE(browser->phase().is(BrowserPhase::Kind::failed));

    browser->startConnect();
    // startConnect returns nothing to wait for. Being connected is not enough either, since the
    // folder may still be loading.
    ASSERT_TRUE(spinUntil([&] { return browser->phase().is(BrowserPhase::Kind::connected) && !browser->isLoading(); }));
    // The folder that was last listed is shown again, neither the start folder nor the one whose
    // listing failed.
    EXPECT_EQ(browser->path(), QStringLiteral("/docs"));
    EXPECT_EQ(browser->visibleItems().size(), 2u);
}

TEST_F(BrowserConnectionTest, DisconnectClosesTheConnectionAndALateActionMakesNoNewOne)
{
    auto browser = connectedBrowser(app);
    runTask(browser->disconnect());
    EXPECT_EQ(browser->phase(), BrowserPhase::idle());
    EXPECT_EQ(server->openConnections(), 0);
    // A dead connection is remade on demand, but one the user closed is not: the count stays at 1.
    runTask(browser->reload());
    EXPECT_EQ(server->connects, 1);
    EXPECT_EQ(server->openConnections(), 0);
}

} // namespace
