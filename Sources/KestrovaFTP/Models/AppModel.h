#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QUuid>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/RemoteError.h"
#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Store/AppSettings.h"
#include "KestrovaCore/Store/ShortcutStore.h"
#include "KestrovaCore/Trust/KeychainStore.h"
#include "KestrovaFTP/Models/AppEnvironment.h"
#include "KestrovaFTP/Models/KeyringWorker.h"

namespace Kestrova {

class ConnectionPool;
class ExternalEditor;
class FileLauncher;
class LatestStateWriter;
class SecretStore;
class TransferQueue;
class TrustStore;

// The application's one root model: saved shortcuts and recent connections, the settings, the
// problems met at start-up, the transfer queue and the edit-session manager, the keyring,
// trust and shortcut stores, one connection pool per server, the credentials kept only for
// this run and the unsaved servers that browser windows were opened for.
//
// Made once by the application entry with `create()` and handed to every window; every
// BrowserModel holds it. Lives on the UI thread. Observed values signal only a real change.
// The keyring is reached only through its worker: a secret read once is kept for the run, and
// a secret given to it is used at once while the worker stores it.
class AppModel final : public QObject, public std::enable_shared_from_this<AppModel> {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppModel)

public:
    // Starts everything up in order: settings, queue, editor, trust store, shortcut store,
    // launch problems, the queue's callbacks, the sweep of stale edit folders. Never fails:
    // problems end up in launchProblem().
    static std::shared_ptr<AppModel> create(AppEnvironment environment = AppEnvironment::standard());
    ~AppModel() override;

    // Observed values.
    const QList<ServerConfig>& shortcuts() const { return shortcuts_; }
    const QList<ServerConfig>& recents() const { return recents_; }
    const AppSettings& settings() const { return settings_; }
    // Every assignment is handed to the queue and written to the user defaults (by the settings
    // writer, off the UI thread), also one that changes nothing; observers hear of real changes
    // only. Existing pools keep their limit.
    void setSettings(const AppSettings& settings);
    // The start-up problems joined by a blank line; the start window shows it once and clears it.
    const std::optional<QString>& launchProblem() const { return launchProblem_; }
    void setLaunchProblem(std::optional<QString> problem);
    // Set once per run, the first time a typed secret could not be saved to the keyring (it is
    // then kept in memory for this run); the window that shows it clears it.
    const std::optional<QString>& keyringProblem() const { return keyringProblem_; }
    void setKeyringProblem(std::optional<QString> problem);
    // Whether the keyring answers: none until a call to it ended either way; false after one
    // that could not reach it, true after one it answered. reachKeyring() asks the keyring
    // worker when nothing is known yet (a prompt about to take a secret wants to know whether
    // it will outlive the run) and gives the answer; checkKeyring() asks without waiting.
    std::optional<bool> keyringReachable() const { return keyringReachable_; }
    QCoro::Task<bool> reachKeyring();
    void checkKeyring();

    TransferQueue& queue() const;
    ExternalEditor& editor() const;
    const std::shared_ptr<TrustStore>& trustStore() const { return trustStore_; }
    // The store behind the keyring worker. Its calls may block for seconds: the application
    // reaches it only through the worker (tests look into it directly).
    SecretStore& secrets() const { return *environment_.secrets; }
    FileLauncher& launcher() const { return *environment_.launcher; }
    const Connector& connector() const { return environment_.connector; }
    // Where quick-look copies go (one new sub-folder each).
    std::expected<QString, QString> previewCacheRoot() const;
    // Where the edit sessions keep their copies.
    const QString& editCacheRoot() const { return editCacheRoot_; }
    // Whether shortcuts are written to a file (false when the data folder is unavailable).
    bool hasShortcutStore() const { return store_.has_value(); }

    // Unsaved servers a browser window was opened for, by identifier; the start window adds
    // one before it opens the window.
    std::map<QUuid, ServerConfig>& adHoc() { return adHoc_; }

    // The shortcut with that identifier, else the unsaved server, else the recent; none.
    std::optional<ServerConfig> config(const QUuid& server) const;
    bool isSaved(const QUuid& server) const;

    // Replaces the shortcut with the same identifier in place or adds it at the end, updates a
    // recent of it in place, forgets it as an unsaved server, stores the given secrets (an
    // empty one removes the stored one; the keyring worker writes them while they are used
    // at once), has the shortcuts writer write the file and drops the server's pool, all
    // before its first wait; then waits for the file. A secret the keyring refuses is kept in
    // memory for this run (keyringProblem tells the user); the pool is dropped whatever
    // failed, since the server's settings have changed. Fails with the shortcuts file's error.
    // Takes its own copy: a caller may pass an element of shortcuts(), which this changes.
    QCoro::Task<std::expected<void, QString>> save(
        ServerConfig config, std::optional<QString> password, std::optional<QString> passphrase);
    // Removes every shortcut and recent with its identifier, its stored secrets and those kept
    // in memory, writes the shortcuts file and drops the pool, all before its first wait; then
    // waits for the keyring worker's removals. The file is written even when the keyring
    // fails; fails with the file's error, else the keyring's.
    QCoro::Task<std::expected<void, QString>> remove(ServerConfig config);
    // Moves the shortcuts at `positions`, in their order, in front of the one at `destination`
    // (at the end when it equals the count). The file's write error is ignored.
    void moveShortcuts(const std::set<int>& positions, int destination);
    void clearRecents();
    // Puts the server first in the recents (at most ten).
    void noteConnected(ServerConfig config);

    // The credentials kept in memory for the server, else those in the keyring (a read failure
    // counts as no secret); read on the keyring worker the first time and kept for the run.
    // Fails (windowSettingsChangedText()) when the server's protocol, address, port or user
    // name have changed since `config` was copied: its secrets now belong to the new address.
    QCoro::Task<Result<Credentials>> credentials(ServerConfig config);
    // Whether the keyring holds a password for the server (a failed read counts as none).
    QCoro::Task<bool> hasStoredPassword(QUuid server);
    // remember: each present secret is written to the keyring and the in-memory ones are
    // forgotten; a secret the keyring refuses is kept in memory instead (and keyringProblem
    // tells the user once). Otherwise the credentials are kept in memory for this run only.
    // Drops the server's pool either way. Ignored for a copy of the server's settings that no
    // longer names where its secrets go (a prompt of a window opened before the change).
    void setCredentials(const Credentials& credentials, const ServerConfig& config, bool remember);
    // Stores the identity a trust error presented (a host key under its algorithm, a
    // certificate under its subject) for the server's endpoint and drops the server's pool.
    // Another error stores nothing and still drops the pool. Fails with the store's error
    // (the pool then stays).
    std::expected<void, QString> trust(const RemoteError& error, const ServerConfig& config);

    // The server's pool, made on first use with its credentials and the settings' limit and
    // time-out of that moment; the same pool until it is dropped. Fails
    // (transferSettingsChangedText()) for a copy of the server's settings that no longer names
    // where its secrets go, or that differs there from the pool's: a job, edit session or
    // window made before such a change stops rather than go on to either address.
    QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> pool(ServerConfig config);
    // Whether two settings of one server send its secrets to the same place: protocol, address,
    // port and user name.
    static bool sameSecretDestination(const ServerConfig& first, const ServerConfig& second);
    static QString transferSettingsChangedText();
    static QString windowSettingsChangedText();

    // Blocks until the shortcuts file, the settings and the secrets given so far are written,
    // or the deadline passed; true when nothing is left. For the quit path, while the event loop
    // still runs and before the model goes (which would otherwise wait without a deadline).
    bool waitForPendingWrites(QDeadlineTimer deadline);

    // Whether a pool is kept for the server (diagnostics and tests).
    bool hasPool(const QUuid& server) const { return pools_.contains(server); }
    // Every pool kept now (the end of the application closes them).
    std::vector<std::shared_ptr<ConnectionPool>> pools() const;

    // What the queue calls after an upload completed into `folder`: emits remoteFolderChanged.
    void noteRemoteFolderChanged(const QUuid& server, const QString& folder);

signals:
    void shortcutsChanged();
    void recentsChanged();
    void settingsChanged();
    void launchProblemChanged();
    void keyringProblemChanged();
    void keyringReachableChanged();
    // The remote folder's content changed (an upload into it finished): every browser window
    // of that server showing exactly that folder reloads it.
    void remoteFolderChanged(const QUuid& server, const QString& folder);

private:
    explicit AppModel(AppEnvironment environment);
    void startUp();
    void installQueueCallbacks();
    void applySettingsToQueue();

    void setShortcuts(QList<ServerConfig> shortcuts);
    void setRecents(QList<ServerConfig> recents);
    QFuture<std::expected<void, QString>> writeShortcutsFile();
    void invalidatePool(const QUuid& server);
    // Keeps a typed secret for the run and gives it to the keyring worker; a write the keyring
    // refuses tells the user once.
    void rememberSecret(const QString& text, KeychainStore::Secret secret, const QUuid& server);
    QCoro::Task<void> finishKeyringWrite(QFuture<std::expected<void, KeychainError>> writing);
    void reportKeyringFailure(const QString& reason);
    void noteKeyringAnswer(const std::expected<void, KeychainError>& answer);
    // The credentials when the secret the server signs in with is known for the run (kept in
    // memory, or read or written by the keyring worker); none when it must still be read.
    std::optional<Credentials> knownCredentials(const ServerConfig& config) const;
    // One keyring read per server at a time, shared by everyone who needs it meanwhile.
    QFuture<StoredSecrets> readStoredSecrets(const QUuid& server);
    void noteSecretsChanged(const QUuid& server) { ++secretVersions_[server]; }
    QCoro::Task<Result<Credentials>> credentials(ServerConfig config, QString settingsChangedText);
    // Whether `config` still names the place its server's secrets are for.
    bool addressesCurrentServer(const ServerConfig& config) const;
    std::uint64_t secretVersion(const QUuid& server) const;

    AppEnvironment environment_;
    QList<ServerConfig> shortcuts_;
    QList<ServerConfig> recents_;
    AppSettings settings_;
    std::optional<QString> launchProblem_;
    std::optional<QString> keyringProblem_;
    bool keyringFailureReported_ = false;
    std::optional<bool> keyringReachable_;
    std::optional<QFuture<std::expected<void, KeychainError>>> keyringCheck_;
    std::unique_ptr<KeyringWorker> keyring_;
    // The shortcuts file and the user defaults are written off the UI thread, latest state first.
    std::unique_ptr<LatestStateWriter> shortcutsWriter_;
    std::unique_ptr<LatestStateWriter> settingsWriter_;
    // What the keyring holds (or was given this run) per server and kind; a missing entry is
    // not known yet.
    std::map<std::pair<QUuid, KeychainStore::Secret>, std::optional<QString>> keyringCopies_;
    // Counts the changes of each server's secrets: a read that overlapped one is not kept.
    std::map<QUuid, std::uint64_t> secretVersions_;
    struct PendingRead {
        std::uint64_t version;
        QFuture<StoredSecrets> answer;
    };
    std::map<QUuid, PendingRead> pendingReads_;
    std::shared_ptr<TransferQueue> queue_;
    std::shared_ptr<ExternalEditor> editor_;
    QString editCacheRoot_;
    std::shared_ptr<TrustStore> trustStore_;
    std::optional<ShortcutStore> store_;
    std::map<QUuid, std::shared_ptr<ConnectionPool>> pools_;
    std::map<QUuid, Credentials> memoryCredentials_;
    std::map<QUuid, ServerConfig> adHoc_;
};

} // namespace Kestrova
