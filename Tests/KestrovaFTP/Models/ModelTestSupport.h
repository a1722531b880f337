#pragma once

// What the application models' tests share: an in-memory keyring, a server of fake
// connections behind the model's connector, connections whose calls can be held at a gate,
// a recorder in place of the desktop's file openers, and a fixture that starts a root model on
// temporary folders.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QCoroTask>
#include <QSettings>
#include <QTemporaryDir>
#include <QCoroTimer>
#include <QTimer>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaFTP/Models/AppEnvironment.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Models/FileLauncher.h"
#include "KestrovaFTP/Models/SecretStore.h"
#include "Support/FakeRemoteFileSystem.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"

namespace KestrovaModelTest {

using namespace Kestrova;
using KestrovaTest::FakeRemoteFileSystem;
using KestrovaTest::runTask;

inline void PrintTo(const BrowserPhase& phase, std::ostream* stream)
{
    *stream << caseName(phase.kind());
    if (phase.passwordMessage())
        *stream << "(" << phase.passwordMessage()->toStdString() << ")";
    if (phase.trustError())
        *stream << "(" << *phase.trustError() << ")";
    if (phase.is(BrowserPhase::Kind::failed))
        *stream << "(" << phase.failureText().toStdString() << ")";
}

// Runs the event loop until `done` holds or `limit` has passed. It waits for events rather than
// counting turns: work finished on a worker thread (an fsync, a server's answer) arrives as an
// event whenever that thread is done, however busy the machine is.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    QTimer wakeUp;
    wakeUp.start(5);
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

inline void spinEvents(int turns = 50)
{
    for (int turn = 0; turn < turns; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Counts the emissions of one signal (disconnected when the counter goes).
class SignalCounter {
public:
    template <typename Sender, typename Signal>
    SignalCounter(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &context_, [this] { ++count_; });
    }
    int count() const { return count_; }

private:
    QObject context_;
    int count_ = 0;
};

// The keyring in memory, with refusals on request, and calls that can be held as a silent
// keyring holds them. The root model calls it on its keyring worker; the test looks at
// `items` only while no call runs.
class MemorySecretStore final : public SecretStore {
public:
    std::map<std::pair<QUuid, Secret>, QString> items;
    std::atomic<bool> refuseReads = false;
    std::atomic<bool> refuseWrites = false;
    std::atomic<bool> refuseRemoves = false;
    // Refusals as a keyring that cannot be reached at all gives them.
    std::atomic<bool> unreachable = false;
    mutable std::atomic<int> calls = 0;
    std::atomic<int> writes = 0;

    // Every call waits until release(): the keyring is there but does not answer.
    void hold()
    {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Whether a call is waiting in hold().
    bool isHoldingACall() const { return waiting_ > 0; }

    std::expected<std::optional<QString>, KeychainError> read(Secret secret, const QUuid& server) const override
    {
        enter();
        if (unreachable)
            return std::unexpected(noService());
        if (refuseReads)
            return std::unexpected(KeychainError::unreachable(1, QStringLiteral("no Secret Service")));
        const std::lock_guard lock(mutex_);
        const auto found = items.find({server, secret});
        return found == items.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    // `writes` counts the writes that have ended, whatever their outcome.
    std::expected<void, KeychainError> write(const QString& text, Secret secret, const QUuid& server) override
    {
        enter();
        const auto written = store(text, secret, server);
        ++writes;
        return written;
    }
    std::expected<void, KeychainError> store(const QString& text, Secret secret, const QUuid& server)
    {
        if (unreachable)
            return std::unexpected(noService());
        if (refuseWrites)
            return std::unexpected(KeychainError::unreachable(2, QStringLiteral("the unlock was refused")));
        const std::lock_guard lock(mutex_);
        if (text.isEmpty())
            items.erase({server, secret});
        else
            items[{server, secret}] = text;
        return {};
    }
    std::expected<void, KeychainError> remove(Secret secret, const QUuid& server) override
    {
        enter();
        if (unreachable)
            return std::unexpected(noService());
        if (refuseRemoves)
            return std::unexpected(KeychainError::unreachable(3, QStringLiteral("no Secret Service")));
        const std::lock_guard lock(mutex_);
        items.erase({server, secret});
        return {};
    }
    std::expected<void, KeychainError> reach() const override
    {
        enter();
        if (unreachable)
            return std::unexpected(noService());
        return {};
    }

private:
    // What libsecret answers at once without a session bus.
    static KeychainError noService()
    {
        return KeychainError::unreachable(0, QStringLiteral("Cannot autolaunch D-Bus without X11 $DISPLAY"));
    }
    void enter() const
    {
        ++calls;
        std::unique_lock lock(mutex_);
        ++waiting_;
        released_.wait(lock, [this] { return !held_; });
        --waiting_;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    bool held_ = false;
    mutable std::atomic<int> waiting_ = 0;
};

// Holds whoever waits on it until it is opened, or until the waiter's stop is requested.
// Waiters are resumed through the event loop.
class Gate {
public:
    void open()
    {
        opened_ = true;
        for (auto& resume : std::exchange(waiters_, {}))
            resume();
    }
    bool isOpen() const { return opened_; }
    std::size_t waiting() const { return waiters_.size(); }

    QCoro::Task<void> wait()
    {
        if (opened_)
            co_return;
        auto state = std::make_shared<WaitState>();
        co_await Suspend{this, &state};
    }

    // Like wait(), but a stop ends the wait too.
    QCoro::Task<bool> waitOrStop(std::stop_token stop)
    {
        if (opened_)
            co_return true;
        if (stop.stop_requested())
            co_return false;
        auto state = std::make_shared<WaitState>();
        std::stop_callback onStop(stop, [state] { resumeOnce(state); });
        co_await Suspend{this, &state};
        co_return opened_;
    }

private:
    struct WaitState {
        std::coroutine_handle<> handle;
        bool resumed = false;
    };
    static void resumeOnce(const std::shared_ptr<WaitState>& state)
    {
        if (state->resumed || !state->handle)
            return;
        state->resumed = true;
        QTimer::singleShot(0, qApp, [handle = state->handle] { handle.resume(); });
    }
    // Holds plain pointers only: GCC 12 may destroy a co_await operand twice.
    struct Suspend {
        Gate* gate;
        const std::shared_ptr<WaitState>* state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            (*state)->handle = handle;
            gate->waiters_.push_back([state = *state] { resumeOnce(state); });
        }
        void await_resume() const noexcept {}
    };

    bool opened_ = false;
    std::vector<std::function<void()>> waiters_;
};

// A connection to an in-memory server whose listings can be held at a gate per folder.
class GatedConnection final : public RemoteFileSystem, public std::enable_shared_from_this<GatedConnection> {
public:
    explicit GatedConnection(std::shared_ptr<FakeRemoteFileSystem> inner, QString home = QStringLiteral("/"))
        : inner(std::move(inner))
        , home(std::move(home))
    {
    }

    std::shared_ptr<FakeRemoteFileSystem> inner;
    QString home;
    // Listings of these folders wait for their gate.
    std::map<QString, std::shared_ptr<Gate>> listGates;

    ServerProtocol serverProtocol() const override { return inner->serverProtocol(); }
    QString homePath() const override { return home; }
    // Each connection to the shared tree has a life of its own.
    bool alive = true;
    int closeCount = 0;
    bool isAlive() const override { return alive; }

    QCoro::Task<Result<std::vector<RemoteItem>>> list(QString folderPath, std::stop_token stop = {}) override
    {
        auto self = shared_from_this();
        if (const auto gate = listGates.find(folderPath); gate != listGates.end()) {
            auto held = gate->second;
            co_await held->wait();
        }
        co_return co_await inner->list(folderPath, stop);
    }
    QCoro::Task<Result<std::optional<RemoteItem>>> stat(QString path, std::stop_token stop = {}) override
    {
        return inner->stat(path, stop);
    }
    QCoro::Task<Result<std::optional<std::uint64_t>>> sizeFollowingLinks(QString path, std::stop_token stop = {}) override
    {
        return inner->sizeFollowingLinks(path, stop);
    }
    QCoro::Task<Result<void>> makeDirectory(QString folderPath, std::stop_token stop = {}) override
    {
        return inner->makeDirectory(folderPath, stop);
    }
    QCoro::Task<Result<void>> rename(QString oldPath, QString newPath, std::stop_token stop = {}) override
    {
        return inner->rename(oldPath, newPath, stop);
    }
    QCoro::Task<Result<void>> deleteFile(QString path, std::stop_token stop = {}) override
    {
        return inner->deleteFile(path, stop);
    }
    QCoro::Task<Result<void>> deleteDirectory(QString folderPath, std::stop_token stop = {}) override
    {
        return inner->deleteDirectory(folderPath, stop);
    }
    QCoro::Task<Result<void>> setPermissions(QString path, std::uint16_t mode, std::stop_token stop = {}) override
    {
        return inner->setPermissions(path, mode, stop);
    }
    QCoro::Task<Result<bool>> setModificationDate(QString path, QDateTime date, std::stop_token stop = {}) override
    {
        return inner->setModificationDate(path, date, stop);
    }
    QCoro::Task<Result<std::uint64_t>> download(QString remotePath, std::uint64_t offset, int localFile,
        ProgressCallback progress, std::stop_token stop = {}) override
    {
        return inner->download(remotePath, offset, localFile, std::move(progress), stop);
    }
    QCoro::Task<Result<std::uint64_t>> upload(int localFile, std::uint64_t offset, std::uint64_t length,
        QString remotePath, ProgressCallback progress, std::stop_token stop = {}) override
    {
        return inner->upload(localFile, offset, length, remotePath, std::move(progress), stop);
    }
    QCoro::Task<void> close() override
    {
        auto self = shared_from_this();
        alive = false;
        QTimer later;
        later.setSingleShot(true);
        later.start(0);
        co_await later;
        ++closeCount;
    }
};

// The other end of the models' connector: every connect gets a new connection to the same
// in-memory tree (`tree`), unless a refusal is queued. `hold` keeps connects waiting.
struct FakeServer {
    std::shared_ptr<FakeRemoteFileSystem> tree = FakeRemoteFileSystem::create();
    QString home = QStringLiteral("/");
    std::deque<RemoteError> refusals;
    // While set and closed, connects wait for it; a stop ends the wait with `cancelled` unless
    // `openDespiteStop` (a connection that was already open when the stop came).
    std::shared_ptr<Gate> hold;
    bool openDespiteStop = false;
    std::vector<std::shared_ptr<GatedConnection>> made;
    std::vector<Credentials> credentialsSeen;
    std::vector<int> timeoutsSeen;
    int connects = 0;

    // Every connection made so far that is still open.
    int openConnections() const
    {
        int open = 0;
        for (const auto& connection : made)
            open += connection->isAlive() ? 1 : 0;
        return open;
    }
};

inline QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> connectToFake(
    std::shared_ptr<FakeServer> server, int timeoutSeconds, Credentials credentials, std::stop_token stop)
{
    ++server->connects;
    server->credentialsSeen.push_back(credentials);
    server->timeoutsSeen.push_back(timeoutSeconds);
    // A real connect suspends at least once.
    QTimer later;
    later.setSingleShot(true);
    later.start(0);
    co_await later;
    if (auto hold = server->hold) {
        if (server->openDespiteStop) {
            co_await hold->wait();
        } else if (!co_await hold->waitOrStop(stop)) {
            co_return fail(RemoteError::cancelled());
        }
    }
    if (stop.stop_requested() && !server->openDespiteStop)
        co_return fail(RemoteError::cancelled());
    if (!server->refusals.empty()) {
        auto refusal = server->refusals.front();
        server->refusals.pop_front();
        co_return fail(refusal);
    }
    auto connection = std::make_shared<GatedConnection>(server->tree, server->home);
    server->made.push_back(connection);
    co_return std::shared_ptr<RemoteFileSystem>(connection);
}

inline Connector connectorFor(const std::shared_ptr<FakeServer>& server)
{
    return [server](const ConnectionFactory& factory, ServerConfig, Credentials credentials,
               std::shared_ptr<Transcript>, std::stop_token stop) {
        return connectToFake(server, factory.timeoutSeconds(), std::move(credentials), stop);
    };
}

// Records what the edit action asks the desktop to open.
class RecordingLauncher final : public FileLauncher {
public:
    struct Call {
        QString file;
        std::optional<QString> application;
    };
    std::vector<Call> calls;
    std::optional<QString> applicationFailure;
    bool defaultApplicationExists = true;

    QCoro::Task<std::expected<void, QString>> openWithApplication(QString localFile, QString application) override
    {
        calls.push_back({localFile, application});
        if (applicationFailure)
            co_return std::unexpected(*applicationFailure);
        co_return std::expected<void, QString>();
    }
    QCoro::Task<bool> openWithDefaultApplication(QString localFile) override
    {
        calls.push_back({localFile, std::nullopt});
        co_return defaultApplicationExists;
    }
};

// A root model on temporary folders with an in-memory keyring, fake connections and a
// recording launcher.
class ModelFixture : public ::testing::Test {
protected:
    QTemporaryDir folder;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    bool dataFolderAvailable = true;

    QString dataPath(const QString& name) const { return folder.filePath(QStringLiteral("data/") + name); }
    QString settingsPath() const { return folder.filePath(QStringLiteral("defaults.conf")); }

    AppEnvironment environment()
    {
        AppEnvironment environment;
        environment.secrets = secrets;
        environment.openUserDefaults = [path = settingsPath()] {
            return std::make_unique<QSettings>(path, QSettings::IniFormat);
        };
        const auto dataFile = [this](const QString& name) -> std::function<std::expected<QString, QString>()> {
            return [this, name]() -> std::expected<QString, QString> {
                if (!dataFolderAvailable)
                    return std::unexpected(QStringLiteral("No home folder"));
                QDir().mkpath(folder.filePath(QStringLiteral("data")));
                return dataPath(name);
            };
        };
        environment.knownHostsFile = dataFile(QStringLiteral("known-hosts.json"));
        environment.shortcutsFile = dataFile(QStringLiteral("shortcuts.json"));
        environment.editCacheRoot = [path = folder.filePath(QStringLiteral("cache/Edit"))]()
            -> std::expected<QString, QString> { return path; };
        environment.previewCacheRoot = [path = folder.filePath(QStringLiteral("cache/Preview"))]()
            -> std::expected<QString, QString> { return path; };
        environment.connector = connectorFor(server);
        environment.launcher = launcher;
        return environment;
    }

    std::shared_ptr<AppModel> makeApp() { return AppModel::create(environment()); }

    static ServerConfig config(ServerProtocol serverProtocol = ServerProtocol::sftp, QString username = QStringLiteral("u"),
        AuthMethod method = AuthMethod::password)
    {
        return ServerConfig::make(QUuid::createUuid(), QStringLiteral("Test"), serverProtocol,
            QStringLiteral("files.example.org"), std::nullopt, std::move(username), method, std::nullopt, QString(),
            true, QString(), QString());
    }

    // A browser model already connected (the password kept in memory) with its first listing done.
    std::shared_ptr<BrowserModel> connectedBrowser(
        const std::shared_ptr<AppModel>& app, const ServerConfig& server = config())
    {
        app->setCredentials(Credentials{QStringLiteral("secret"), std::nullopt}, server, false);
        auto browser = BrowserModel::create(app, server);
        runTask(browser->connect());
        EXPECT_TRUE(browser->phase().is(BrowserPhase::Kind::connected));
        return browser;
    }
};

} // namespace KestrovaModelTest
