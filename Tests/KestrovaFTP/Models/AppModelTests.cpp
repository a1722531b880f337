/*
 * Checks how the application model keeps shortcuts, recents, settings, secrets, trust records and
 * connection pools in step between memory, files and the keyring. The tests build the model on a
 * shared fixture with a secret store that can refuse or hold calls and a fake server that notes
 * the credentials it was given. runTask yields the result of an asynchronous call, while spinUntil
 * keeps the event loop turning until a condition holds. Files are written in the background, so
 * tests that read one back first call waitForPendingWrites or let the model go.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QThread>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "ModelTestSupport.h"

using namespace KestrovaModelTest;

namespace {

class AppModelTest : public ModelFixture {};

// One id is put into recents, then into the unsaved servers, then into the shortcuts, each time
// under another name. The name that comes back tells which list answered.
TEST_F(AppModelTest, ConfigPrefersShortcutsThenUnsavedServersThenRecents)
{
    auto app = makeApp();
    auto server = config();
    auto asRecent = server;
    asRecent.name = QStringLiteral("recent");
    auto unsaved = server;
    unsaved.name = QStringLiteral("unsaved");
    app->noteConnected(asRecent);
    EXPECT_EQ(app->config(server.id)->name, QStringLiteral("recent"));
    app->adHoc()[server.id] = unsaved;
    EXPECT_EQ(app->config(server.id)->name, QStringLiteral("unsaved"));
    ASSERT_TRUE(runTask(app->save(server, std::nullopt, std::nullopt)));
    EXPECT_EQ(app->config(server.id)->name, QStringLiteral("Test"));
    // An id that is in none of the three lists gives an empty result.
    EXPECT_FALSE(app->config(QUuid::createUuid()));
}

TEST_F(AppModelTest, SavingAnUnsavedRecentAddsItUpdatesTheRecentAndDropsThePool)
{
    auto app = makeApp();
    auto first = config();
    auto server = config();
    ASSERT_TRUE(runTask(app->save(first, std::nullopt, std::nullopt)));
    app->noteConnected(server);
    app->adHoc()[server.id] = server;
    // Kept as a shared pointer so that the old pool stays alive. A later pool therefore cannot
    // reuse its address, and the comparison below really tells two pools apart.
    const auto pool = *runTask(app->pool(server));

    server.host = QStringLiteral("new.example.org");
    ASSERT_TRUE(runTask(app->save(server, QStringLiteral("pw"), std::nullopt)));
    // A newly saved server goes to the end of the shortcuts. The recent entry carries the new host
    // too, since the comparison is with the changed server.
    EXPECT_EQ(app->shortcuts(), (QList<ServerConfig>{first, server}));
    EXPECT_EQ(app->recents(), (QList<ServerConfig>{server}));
    EXPECT_FALSE(app->adHoc().contains(server.id));
    EXPECT_FALSE(app->hasPool(server.id));
    EXPECT_NE(*runTask(app->pool(server)), pool);
    EXPECT_EQ(runTask(app->credentials(server))->password, QStringLiteral("pw"));

    // Saving again keeps its place, and the file holds what memory holds.
    server.name = QStringLiteral("Renamed");
    ASSERT_TRUE(runTask(app->save(server, std::nullopt, std::nullopt)));
    EXPECT_EQ(app->shortcuts().at(1).name, QStringLiteral("Renamed"));
    // Must come before the load, because the save can return before the background write has
    // reached the file.
    ASSERT_TRUE(app->waitForPendingWrites(QDeadlineTimer(20000)));
    auto stored = ShortcutStore(dataPath(QStringLiteral("shortcuts.json"))).load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->shortcuts, app->shortcuts());
    EXPECT_EQ(stored->recents, app->recents());
}

TEST_F(AppModelTest, EverySettingsAssignmentIsWrittenButOnlyChangesAreSignalled)
{
    auto app = makeApp();
    SignalCounter changed(app.get(), &AppModel::settingsChanged);
    auto settings = app->settings();
    // With the file gone, its return after an assignment of equal settings proves that a write
    // took place, although no signal is sent.
    QFile::remove(settingsPath());
    app->setSettings(settings);
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(app->waitForPendingWrites(QDeadlineTimer(20000)));
    EXPECT_TRUE(QFile::exists(settingsPath()));

    settings.showHiddenFiles = true;
    app->setSettings(settings);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(app->waitForPendingWrites(QDeadlineTimer(20000)));
    QSettings reopened(settingsPath(), QSettings::IniFormat);
    EXPECT_TRUE(AppSettings::load(reopened).showHiddenFiles);
}

TEST_F(AppModelTest, LaunchWithoutADataFolderReportsBothProblemsAndKeepsChangesInMemory)
{
    // Has to be set before makeApp, since the model meets the missing folder while it starts.
    dataFolderAvailable = false;
    auto app = makeApp();
    EXPECT_EQ(app->launchProblem(),
        QStringLiteral("Trusted server keys couldn't be loaded (No home folder). Every server will ask again.\n\n"
                       "The data folder isn't available, so shortcuts can't be saved."));
    EXPECT_FALSE(app->trustStore()->url());
    EXPECT_FALSE(app->hasShortcutStore());

    auto server = config();
    // Without a store, save and remove still report success and work on the lists in memory. The
    // last check makes sure that no file appears on the way.
    EXPECT_TRUE(runTask(app->save(server, std::nullopt, std::nullopt)));
    app->noteConnected(server);
    EXPECT_EQ(app->shortcuts().size(), 1);
    EXPECT_TRUE(runTask(app->remove(server)));
    EXPECT_TRUE(app->shortcuts().isEmpty());
    EXPECT_FALSE(QFile::exists(dataPath(QStringLiteral("shortcuts.json"))));
}

TEST_F(AppModelTest, UnreadableShortcutsFileIsOneProblemAndMovedAside)
{
    QDir().mkpath(folder.filePath(QStringLiteral("data")));
    QFile damaged(dataPath(QStringLiteral("shortcuts.json")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{ not json");
    damaged.close();

    auto app = makeApp();
    ASSERT_TRUE(app->launchProblem());
    // Two launch problems are joined by an empty line, as the test above shows, so the absence of
    // one means that a single problem was reported.
    EXPECT_FALSE(app->launchProblem()->contains(QStringLiteral("\n\n")));
    EXPECT_TRUE(app->shortcuts().isEmpty());
    // The damaged file no longer has the name of the live one, so the next save cannot overwrite
    // it.
    EXPECT_FALSE(QFile::exists(dataPath(QStringLiteral("shortcuts.json"))));
}

// The destination is an index into the list as it was before the move, and the moved items keep
// their own order. In ABCD, moving 0 to 2 puts A in front of C and gives BACD. Moving 0 and 2 to 4
// puts A and C at the end and gives BDAC. Moving 3 to 4 changes nothing.
TEST_F(AppModelTest, MoveShortcutsPutsThemInFrontOfTheDestination)
{
    const struct {
        std::set<int> positions;
        int destination;
        QString order;
    } cases[] = {
        {{0}, 2, QStringLiteral("BACD")},
        {{2}, 0, QStringLiteral("CABD")},
        {{0, 2}, 4, QStringLiteral("BDAC")},
        {{1, 3}, 0, QStringLiteral("BDAC")},
        {{3}, 4, QStringLiteral("ABCD")},
    };
    for (const auto& [positions, destination, order] : cases) {
        auto app = makeApp();
        app->clearRecents();
        // The rows share one data folder, so a new model can find the shortcuts of the row before.
        // The loop needs this copy because each remove shortens the model's own list.
        const auto earlier = app->shortcuts();
        for (const auto& existing : earlier)
            (void)runTask(app->remove(existing));
        for (const char* name : {"A", "B", "C", "D"}) {
            auto server = config();
            server.name = QString::fromLatin1(name);
            ASSERT_TRUE(runTask(app->save(server, std::nullopt, std::nullopt)));
        }
        app->moveShortcuts(positions, destination);
        QString names;
        for (const auto& shortcut : app->shortcuts())
            names += shortcut.name;
        EXPECT_EQ(names, order) << "to " << destination;
    }
}

TEST_F(AppModelTest, CredentialsInMemoryComeBeforeTheKeyring)
{
    auto app = makeApp();
    auto server = config();
    secrets->items[{server.id, SecretStore::Secret::password}] = QStringLiteral("from keyring");
    EXPECT_EQ(runTask(app->credentials(server))->password, QStringLiteral("from keyring"));

    // The last argument is the choice to remember. With false the typed password is used from
    // memory and the entry in the keyring stays as it was.
    app->setCredentials(Credentials{QStringLiteral("typed"), std::nullopt}, server, false);
    EXPECT_EQ(*runTask(app->credentials(server)), (Credentials{QStringLiteral("typed"), std::nullopt}));
    EXPECT_EQ((secrets->items[{server.id, SecretStore::Secret::password}]), QStringLiteral("from keyring"));

    // Remembered: the keyring takes over and the memory forgets.
    app->setCredentials(Credentials{QStringLiteral("kept"), QStringLiteral("phrase")}, server, true);
    const Credentials kept{QStringLiteral("kept"), QStringLiteral("phrase")};
    EXPECT_EQ(*runTask(app->credentials(server)), kept);
    // The store happens in the background. The two writes are the password and the key's
    // passphrase.
    ASSERT_TRUE(spinUntil([&] { return secrets->writes == 2; }));
    EXPECT_EQ((secrets->items[{server.id, SecretStore::Secret::password}]), QStringLiteral("kept"));

    // A keyring that cannot be read gives no secret.
    secrets->refuseReads = true;
    // A fresh config has no secrets in memory, so the model has to turn to the keyring. The
    // refused read ends in empty credentials, not in an error.
    EXPECT_EQ(*runTask(app->credentials(config())), Credentials{});
}

TEST_F(AppModelTest, ARefusedKeyringKeepsTheTypedSecretForThisRunAndSaysSoOnce)
{
    auto app = makeApp();
    auto server = config();
    secrets->refuseWrites = true;
    secrets->refuseReads = true;
    SignalCounter told(app.get(), &AppModel::keyringProblemChanged);

    app->setCredentials(Credentials{QStringLiteral("typed"), std::nullopt}, server, true);
    EXPECT_EQ(runTask(app->credentials(server))->password, QStringLiteral("typed"));
    // The refusal arrives later, through the event loop, whereas the typed password can be used at
    // once.
    ASSERT_TRUE(spinUntil([&] { return app->keyringProblem().has_value(); }));
    EXPECT_TRUE(app->keyringProblem()->contains(QStringLiteral("the unlock was refused")));
    // Clearing the problem sends the signal as well. That is the second of the two signals counted
    // below, the first being the refusal itself.
    app->setKeyringProblem(std::nullopt);

    // Once per run: a second refusal keeps the secret without telling again.
    auto other = config();
    ASSERT_TRUE(runTask(app->save(other, QStringLiteral("second"), std::nullopt)));
    EXPECT_EQ(runTask(app->credentials(other))->password, QStringLiteral("second"));
    // The count goes up for refused writes too: one for the typed password and one for the
    // password saved with the other server.
    ASSERT_TRUE(spinUntil([&] { return secrets->writes == 2; }));
    // Gives a second report, if there were one, the chance to arrive before its absence is
    // checked.
    spinEvents();
    EXPECT_FALSE(app->keyringProblem());
    EXPECT_EQ(told.count(), 2);

    // The browser connects with it instead of asking again.
    auto browser = BrowserModel::create(app, server);
    runTask(browser->connect());
    EXPECT_EQ(browser->phase(), BrowserPhase::connected());
    // The local config hides the fixture's fake server of the same name, hence the this.
    EXPECT_EQ(this->server->credentialsSeen.back().password, QStringLiteral("typed"));
}

TEST_F(AppModelTest, SaveAndDeleteDropThePoolAndWriteTheFileWhateverFailed)
{
    auto app = makeApp();
    auto server = config();
    ASSERT_TRUE(runTask(app->save(server, std::nullopt, std::nullopt)));

    // A shortcuts file that can no longer be replaced: the save fails, the pool still goes.
    (void)runTask(app->pool(server));
    QFile::remove(dataPath(QStringLiteral("shortcuts.json")));
    // A folder under the file's name cannot be replaced by a file, which makes the write fail
    // without any change of permissions.
    ASSERT_TRUE(QDir().mkpath(dataPath(QStringLiteral("shortcuts.json"))));
    server.host = QStringLiteral("other.example.org");
    EXPECT_FALSE(runTask(app->save(server, std::nullopt, std::nullopt)));
    EXPECT_FALSE(app->hasPool(server.id));
    // The change holds in memory although the file could not be written, so the next pool is made
    // for the new host.
    EXPECT_EQ((*runTask(app->pool(server)))->config().host, QStringLiteral("other.example.org"));
    // Clears the way again, since the second half of the test expects the file to be written.
    QDir(dataPath(QStringLiteral("shortcuts.json"))).removeRecursively();

    // A keyring that refuses the delete: the file is still written without the shortcut.
    secrets->refuseRemoves = true;
    // The keyring's refusal is handed to the caller, but only after the pool and the shortcut are
    // gone.
    const auto removed = runTask(app->remove(server));
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().contains(QStringLiteral("no Secret Service")));
    EXPECT_FALSE(app->hasPool(server.id));
    ASSERT_TRUE(app->waitForPendingWrites(QDeadlineTimer(20000)));
    auto stored = ShortcutStore(dataPath(QStringLiteral("shortcuts.json"))).load();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->shortcuts.isEmpty());
}

// For a changed host key the record must hold the presented key, not the old one. A host key and a
// certificate are kept under separate kinds, so one endpoint can have both.
TEST_F(AppModelTest, TrustStoresThePresentedIdentityAndDropsThePool)
{
    auto app = makeApp();
    auto server = config();
    const HostKeyInfo old{QStringLiteral("ssh-rsa"), QStringLiteral("SHA256:old")};
    const HostKeyInfo presented{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:new")};

    (void)runTask(app->pool(server));
    ASSERT_TRUE(app->trust(RemoteError::hostKeyChanged(old, presented), server));
    const auto record = app->trustStore()->record(server.endpoint(), TrustStore::Record::Kind::sshHostKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->label, presented.algorithm);
    EXPECT_EQ(record->fingerprint, presented.fingerprint);
    EXPECT_FALSE(app->hasPool(server.id));

    const CertificateInfo certificate{QStringLiteral("CN=files"), QStringLiteral("AB:CD"), QStringLiteral("self-signed")};
    ASSERT_TRUE(app->trust(RemoteError::certificateChanged(QStringLiteral("00:11"), certificate), server));
    EXPECT_EQ(app->trustStore()->record(server.endpoint(), TrustStore::Record::Kind::tlsCertificate)->fingerprint,
        QStringLiteral("AB:CD"));

    (void)runTask(app->pool(server));
    // An error that carries no identity stores nothing, yet the call succeeds and still drops the
    // pool. The record count therefore stays at 2.
    ASSERT_TRUE(app->trust(RemoteError::timedOut(), server));
    EXPECT_FALSE(app->hasPool(server.id));
    EXPECT_EQ(app->trustStore()->contents().records.size(), 2u);
}

// The limit is read when a pool is made. Raising connectionsPerServer from 3 to 5 leaves the
// existing pool at 3, and only after the new credentials have replaced that pool does the next one
// get 5.
TEST_F(AppModelTest, PoolsKeepTheLimitTheyWereMadeWith)
{
    auto app = makeApp();
    auto server = config();
    const auto pool = *runTask(app->pool(server));
    EXPECT_EQ(pool->limit(), 3);
    auto settings = app->settings();
    settings.connectionsPerServer = 5;
    app->setSettings(settings);
    EXPECT_EQ(*runTask(app->pool(server)), pool);
    EXPECT_EQ(pool->limit(), 3);
    app->setCredentials(Credentials{QStringLiteral("pw"), std::nullopt}, server, false);
    EXPECT_EQ((*runTask(app->pool(server)))->limit(), 5);
}

TEST_F(AppModelTest, RecentsPutTheLatestFirstAndSurviveARestart)
{
    auto servers = std::vector<ServerConfig>{config(), config()};
    {
        auto app = makeApp();
        app->noteConnected(servers[0]);
        app->noteConnected(servers[1]);
        // Connecting to a known server again moves its entry to the front instead of adding a
        // second, so three calls leave two recents.
        app->noteConnected(servers[0]);
        EXPECT_EQ(app->recents(), (QList<ServerConfig>{servers[0], servers[1]}));
    }
    // The first model went at the end of the block above, so these recents can only come from the
    // file.
    auto app = makeApp();
    EXPECT_EQ(app->recents(), (QList<ServerConfig>{servers[0], servers[1]}));
    EXPECT_FALSE(app->launchProblem());
    app->clearRecents();
    // The first model is still alive when the next one is made, so the cleared list has to be in
    // the file by now.
    ASSERT_TRUE(app->waitForPendingWrites(QDeadlineTimer(20000)));
    EXPECT_TRUE(makeApp()->recents().isEmpty());
}

} // namespace

namespace {

// Ticks while the event loop runs.
struct LoopTicks {
    // The timer fires only when events are handled on its thread, so a rising count proves that
    // the UI thread is not blocked.
    QTimer timer;
    int count = 0;
    LoopTicks()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++count; });
        timer.start(5);
    }
};

// Lets a held keyring go after a while, so that a model that waits for it on the UI thread
// shows up as a slow call instead of a test that never ends.
std::jthread releaseLater(std::shared_ptr<MemorySecretStore> secrets, std::chrono::milliseconds after)
{
    return std::jthread([secrets, after](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wakeUp;
        std::unique_lock lock(mutex);
        // The condition is always false, so the wait ends only by the time limit or by a stop
        // request. The secrets are released in both cases. The destructor of the jthread requests
        // the stop and joins, so a test that finishes early does not sit out the full time.
        wakeUp.wait_for(lock, stop, after, [] { return false; });
        secrets->release();
    });
}

} // namespace

TEST_F(AppModelTest, ASilentKeyringHoldsNoWindowWhileAConnectWaitsForItsSecret)
{
    auto app = makeApp();
    auto server = config();
    secrets->items[{server.id, SecretStore::Secret::password}] = QStringLiteral("from keyring");
    // From here on calls to the keyring stay unanswered until release.
    secrets->hold();
    // The three seconds lie well above the one second allowed below. A model that waits on the UI
    // thread is freed after about three seconds and fails the time check.
    auto releaser = releaseLater(secrets, std::chrono::seconds(3));

    QElapsedTimer clock;
    clock.start();
    auto browser = BrowserModel::create(app, server);
    auto connecting = browser->connect();
    // A first transfer asks for the server's pool meanwhile.
    auto pooling = app->pool(server);
    EXPECT_LT(clock.elapsed(), 1000) << "the connect waited for the keyring on the UI thread";

    LoopTicks ticks;
    // At one tick each 5 ms, 20 ticks take about 100 ms. The limit of two seconds ends before the
    // releaser acts, so the keyring is still silent when the phase is checked.
    ASSERT_TRUE(spinUntil([&] { return ticks.count >= 20 && secrets->isHoldingACall(); }, std::chrono::seconds(2)));
    EXPECT_FALSE(browser->phase().is(BrowserPhase::Kind::connected));

    secrets->release();
    runTask(std::move(connecting));
    EXPECT_EQ(browser->phase(), BrowserPhase::connected());
    EXPECT_EQ(this->server->credentialsSeen.back().password, QStringLiteral("from keyring"));
    const auto pool = runTask(std::move(pooling));
    ASSERT_TRUE(pool);
    // Both waited for one read of the server's two secrets, which the run then keeps.
    EXPECT_EQ(secrets->calls, 2);
    // Even after the window has disconnected the secrets come from memory, so the number of calls
    // stays at 2.
    runTask(browser->disconnect());
    EXPECT_EQ(runTask(app->credentials(server))->password, QStringLiteral("from keyring"));
    EXPECT_EQ(secrets->calls, 2);
}

TEST_F(AppModelTest, ASilentKeyringHoldsNoWindowWhileSecretsAreStoredOrDeleted)
{
    auto app = makeApp();
    auto server = config();
    ASSERT_TRUE(runTask(app->save(server, std::nullopt, std::nullopt)));
    secrets->hold();
    auto releaser = releaseLater(secrets, std::chrono::seconds(3));

    QElapsedTimer clock;
    clock.start();
    // The password prompt's "remember", the editor's save and a shortcut's delete.
    app->setCredentials(Credentials{QStringLiteral("typed"), std::nullopt}, server, true);
    // The store is still held up at this point, so the password can only come from memory.
    EXPECT_EQ(runTask(app->credentials(server))->password, QStringLiteral("typed")) << "used before it is stored";
    auto other = config();
    ASSERT_TRUE(runTask(app->save(other, QStringLiteral("other"), std::nullopt)));
    // The task is kept and awaited after the release, because the delete in the keyring cannot
    // finish before that.
    auto removing = app->remove(server);
    EXPECT_FALSE(app->isSaved(server.id)) << "the shortcut leaves the list before the keyring answers";
    EXPECT_LT(clock.elapsed(), 1000) << "a secret was stored or deleted on the UI thread";

    secrets->release();
    EXPECT_TRUE(runTask(std::move(removing)));
    // One write for the typed password and one for the other server. Without this wait the second
    // could still be under way when the items are read.
    ASSERT_TRUE(spinUntil([&] { return secrets->writes == 2; }));
    // In the order given: the typed password was written, then deleted with its shortcut.
    EXPECT_FALSE(secrets->items.contains({server.id, SecretStore::Secret::password}));
    EXPECT_EQ((secrets->items[{other.id, SecretStore::Secret::password}]), QStringLiteral("other"));
    EXPECT_EQ(*runTask(app->credentials(server)), Credentials{});
}

namespace {

// Two in-memory servers told apart by host, behind the model's connector: what each one was
// sent is what a real server at that address would have seen.
struct TwoServers {
    std::shared_ptr<FakeServer> old = std::make_shared<FakeServer>();
    std::shared_ptr<FakeServer> moved = std::make_shared<FakeServer>();

    Connector connector() const
    {
        // The lambda holds its own shared pointers, so the connector stays usable apart from the
        // struct. Any host other than old.example.org leads to the moved server.
        return [old = old, moved = moved](const ConnectionFactory& factory, ServerConfig server,
                   Credentials credentials, std::shared_ptr<Transcript>, std::stop_token stop) {
            const auto& reached = server.host == QStringLiteral("old.example.org") ? old : moved;
            return connectToFake(reached, factory.timeoutSeconds(), std::move(credentials), stop);
        };
    }
    static bool sawPassword(const FakeServer& server, const QString& password)
    {
        return std::any_of(server.credentialsSeen.begin(), server.credentialsSeen.end(),
            [&](const Credentials& seen) { return seen.password == password; });
    }
};

// Borrows a connection and gives it straight back, which makes the pool connect for real. The pool
// is taken by value and the body is a named local, so both live in the coroutine frame until the
// borrowing is over.
QCoro::Task<Result<bool>> borrowOnce(std::shared_ptr<ConnectionPool> pool)
{
    auto body = [](std::shared_ptr<RemoteFileSystem>) -> QCoro::Task<Result<bool>> { co_return true; };
    auto borrowing = pool->withConnection(body);
    co_return co_await std::move(borrowing);
}

} // namespace

// Follows work that still holds a copy of the settings from before a change of host. Such a copy
// has the same id as the new settings, so the id alone must not be enough to get a pool or
// credentials.
TEST_F(AppModelTest, ANewPasswordNeverReachesTheAddressTheServerHadBefore)
{
    TwoServers servers;
    auto environment = this->environment();
    environment.connector = servers.connector();
    auto app = AppModel::create(environment);

    auto before = config();
    before.host = QStringLiteral("old.example.org");
    ASSERT_TRUE(runTask(app->save(before, QStringLiteral("old password"), std::nullopt)));
    // A queued transfer and an open window hold this copy of the settings.
    auto pool = runTask(app->queue().pool(before));
    ASSERT_TRUE(pool);
    ASSERT_TRUE(runTask(borrowOnce(*pool)));
    auto browser = BrowserModel::create(app, before);
    runTask(browser->connect());
    ASSERT_EQ(browser->phase(), BrowserPhase::connected());

    auto after = before;
    after.host = QStringLiteral("new.example.org");
    ASSERT_TRUE(runTask(app->save(after, QStringLiteral("new password"), std::nullopt)));

    // The job's retry and the window's reconnection stop; the window's prompt stores nothing.
    const auto retried = runTask(app->queue().pool(before));
    ASSERT_FALSE(retried);
    EXPECT_EQ(retried.error().errorDescription(), QStringLiteral("The server's settings changed. Start the transfer again."));
    // Kills the connection made last, the one of the window, so that the reload cannot go on using
    // it.
    servers.old->made.back()->alive = false;
    runTask(browser->reload());
    // Asks to remember a password for the old copy. If it were stored under the shared id, the new
    // address would be sent it, which the check on the moved server below rules out.
    app->setCredentials(Credentials{QStringLiteral("typed for the old address"), std::nullopt}, before, true);
    runTask(browser->connect());
    EXPECT_EQ(browser->phase(),
        BrowserPhase::failed(QStringLiteral("The server's settings changed. Close this window and connect again.")));

    // New work goes to the new address with the new password.
    auto moved = runTask(app->queue().pool(after));
    ASSERT_TRUE(moved);
    ASSERT_TRUE(runTask(borrowOnce(*moved)));
    // A job from before the change is not lent the new address's pool either.
    EXPECT_FALSE(runTask(app->queue().pool(before)));

    EXPECT_FALSE(TwoServers::sawPassword(*servers.old, QStringLiteral("new password")));
    EXPECT_FALSE(TwoServers::sawPassword(*servers.moved, QStringLiteral("typed for the old address")));
    EXPECT_TRUE(TwoServers::sawPassword(*servers.moved, QStringLiteral("new password")));
    // Counts connections made, not open ones. The refused retry, reload and reconnection must not
    // have added to it.
    EXPECT_EQ(servers.old->connects, 2) << "the first transfer and the window only";

    // The idle connections close through the event loop once their pools are gone.
    runTask(browser->disconnect());
    browser.reset();
    moved->reset();
    pool->reset();
    app.reset();
    ASSERT_TRUE(spinUntil([&] { return servers.old->openConnections() + servers.moved->openConnections() == 0; }));
    spinEvents();
}

// Host, port, protocol and user name decide where a secret is sent and for whom, so changing one
// of them cuts off work with the old copy. The case of a host name does not matter: other than by
// letter case it is the same address. The display name and start folder have no say in it either.
TEST_F(AppModelTest, OnlyAChangeOfWhereSecretsGoStopsWorkHoldingTheOldSettings)
{
    const struct {
        const char* change;
        std::function<void(ServerConfig&)> apply;
        bool stops;
    } cases[] = {
        {"host", [](ServerConfig& server) { server.host = QStringLiteral("other.example.org"); }, true},
        {"port", [](ServerConfig& server) { server.port = 2222; }, true},
        {"protocol", [](ServerConfig& server) { server.serverProtocol = ServerProtocol::ftpsExplicit; }, true},
        {"user name", [](ServerConfig& server) { server.username = QStringLiteral("someone"); }, true},
        {"host's case", [](ServerConfig& server) { server.host = server.host.toUpper(); }, false},
        {"name", [](ServerConfig& server) { server.name = QStringLiteral("Renamed"); }, false},
        {"start folder", [](ServerConfig& server) { server.initialPath = QStringLiteral("/www"); }, false},
    };
    for (const auto& test : cases) {
        auto app = makeApp();
        auto before = config();
        ASSERT_TRUE(runTask(app->save(before, QStringLiteral("pw"), std::nullopt)));
        auto after = before;
        test.apply(after);
        ASSERT_TRUE(runTask(app->save(after, std::nullopt, std::nullopt)));
        // The expression is true when no pool is given, which is what stops means. The credentials
        // of the old copy must follow the same rule.
        EXPECT_EQ(!runTask(app->pool(before)).has_value(), test.stops) << test.change;
        EXPECT_EQ(!runTask(app->credentials(before)).has_value(), test.stops) << test.change;
        EXPECT_TRUE(runTask(app->pool(after))) << test.change;
    }
}

// The pool is asked for while the settings still match, and they change while the keyring read is
// under way. A check made only at the start would let the old copy through, so the answer has to
// be judged against the settings as they are after the wait.
TEST_F(AppModelTest, AChangeWhileTheKeyringAnswersStillStopsTheOldSettings)
{
    auto app = makeApp();
    auto before = config();
    ASSERT_TRUE(runTask(app->save(before, std::nullopt, std::nullopt)));
    secrets->items[{before.id, SecretStore::Secret::password}] = QStringLiteral("old password");
    secrets->hold();
    auto pooling = app->pool(before);
    // Makes sure that the read has begun before the settings change. Otherwise the test would
    // repeat the simpler case of a copy that is already outdated.
    ASSERT_TRUE(spinUntil([&] { return secrets->isHoldingACall(); }));

    auto after = before;
    after.host = QStringLiteral("new.example.org");
    ASSERT_TRUE(runTask(app->save(after, QStringLiteral("new password"), std::nullopt)));
    secrets->release();
    EXPECT_FALSE(runTask(std::move(pooling)));
    // The late answer must not leave a pool for the old host behind under the shared id.
    EXPECT_FALSE(app->hasPool(before.id));
}

namespace {

// Opens the named pipe for writing once a reader waits at its other end (the stop, or the time
// limit as a guard), and writes an empty shortcuts file into it.
std::jthread feedPipeLater(QString path, std::chrono::milliseconds after)
{
    return std::jthread([path, after](std::stop_token stop) {
        {
            std::mutex mutex;
            std::condition_variable_any wakeUp;
            std::unique_lock lock(mutex);
            // A stop request cuts this first wait short but does not skip the writing, which the
            // reader needs to get on.
            wakeUp.wait_for(lock, stop, after, [] { return false; });
        }
        const QByteArray name = QFile::encodeName(path);
        QElapsedTimer clock;
        clock.start();
        int pipe = -1;
        while (pipe < 0 && clock.elapsed() < 20000) {
            // Opening a pipe for writing without blocking fails while nobody has it open for
            // reading, so success means that a reader is there. A blocking open could hang for
            // good if no reader came, and joining the thread would hang with it.
            pipe = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (pipe < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (pipe < 0)
            return;
        // Valid contents without entries, so the waiting reader gets a file it can parse.
        const QByteArray empty = ShortcutStore::encode(ShortcutStore::Contents{});
        (void)::write(pipe, empty.constData(), static_cast<size_t>(empty.size()));
        ::close(pipe);
    });
}

} // namespace

TEST_F(AppModelTest, ShortcutsAndSettingsAreWrittenOffTheUIThreadLatestStateLast)
{
    auto environment = this->environment();
    auto storesOpenedElsewhere = std::make_shared<std::atomic<int>>(0);
    // The capture copies the original function before the field is overwritten, so the wrapper
    // calls that one and not itself. The counter is shared and atomic because the wrapper can run
    // on another thread.
    environment.openUserDefaults = [open = environment.openUserDefaults, storesOpenedElsewhere,
                                       uiThread = QThread::currentThread()] {
        if (QThread::currentThread() != uiThread)
            ++*storesOpenedElsewhere;
        return open();
    };
    auto app = AppModel::create(environment);

    // A named pipe in place of the shortcuts file: the store reads the old file before it
    // replaces it, and that read waits until something is written into the pipe, as a stalled
    // disk would keep it waiting.
    const QString file = dataPath(QStringLiteral("shortcuts.json"));
    // Comes after the model is made, as reading the file at launch would otherwise block on the
    // pipe. The call also fails if the file already exists.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    auto feeder = feedPipeLater(file, std::chrono::seconds(3));

    QElapsedTimer clock;
    clock.start();
    const auto first = config();
    const auto second = config();
    app->noteConnected(first);
    app->noteConnected(second);
    auto settings = app->settings();
    // Three quick assignments, of which only the last has to be in the file in the end.
    for (const int retries : {5, 6, 7}) {
        settings.automaticRetries = retries;
        app->setSettings(settings);
    }
    // No positions means that the order stays the same. The call still has to return without
    // waiting for the stalled file.
    app->moveShortcuts({}, 0);
    EXPECT_LT(clock.elapsed(), 1000) << "a write waited on the UI thread";
    LoopTicks ticks;
    ASSERT_TRUE(spinUntil([&] { return ticks.count >= 10; }));

    // Ends the feeder's three second wait now that the UI thread has been seen to run freely.
    feeder.request_stop();
    ASSERT_TRUE(app->waitForPendingWrites(QDeadlineTimer(20000)));
    // The pipe has been replaced by a regular file at this point, so this read on the UI thread
    // does not block.
    const auto stored = ShortcutStore(file).load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->recents, (QList<ServerConfig>{second, first}));
    QSettings reopened(settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(AppSettings::load(reopened).automaticRetries, 7);
    // One is enough, since several assignments may be written together.
    EXPECT_GE(storesOpenedElsewhere->load(), 1);
}

// There is no wait for pending writes here on purpose: the end of the block destroys the model,
// and that alone must bring the last recents and settings to disk.
TEST_F(AppModelTest, ChangesGivenJustBeforeTheModelGoesAreWritten)
{
    const auto server = config();
    {
        auto app = makeApp();
        ASSERT_TRUE(runTask(app->save(server, std::nullopt, std::nullopt)));
        app->noteConnected(server);
        auto settings = app->settings();
        settings.timeoutSeconds = 77;
        app->setSettings(settings);
    }
    auto app = makeApp();
    EXPECT_EQ(app->recents(), (QList<ServerConfig>{server}));
    EXPECT_EQ(app->settings().timeoutSeconds, 77);
}
