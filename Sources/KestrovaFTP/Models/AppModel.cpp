#include "KestrovaFTP/Models/AppModel.h"

#include <algorithm>

#include <QCoroTask>

#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Transfers/EditCache.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "KestrovaFTP/Models/CacheFolders.h"
#include "KestrovaFTP/Models/SecretStore.h"

namespace Kestrova {

namespace {

// The dropped pool is closed in a task nobody waits for: its idle connections go after the
// operation that dropped it has returned, and a borrower still waiting gets `cancelled`.
QCoro::Task<void> closePool(std::shared_ptr<ConnectionPool> pool)
{
    co_await pool->closeAll();
}

// The queue's pool provider: holds the root model weakly, so a queue that outlives it gets
// `disconnected` instead of a pool of a model that is gone.
QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> providePool(std::weak_ptr<AppModel> weakModel, ServerConfig server)
{
    auto model = weakModel.lock();
    if (!model)
        co_return fail(RemoteError::disconnected());
    co_return model->pool(server);
}

std::optional<QString> secretRead(const SecretStore& secrets, SecretStore::Secret secret, const QUuid& server)
{
    auto stored = secrets.read(secret, server);
    return stored ? *stored : std::nullopt;
}

// Edit folders that no session uses are swept at start-up after seven days.
constexpr double staleEditFolderAge = 7 * 24 * 60 * 60;

} // namespace

std::shared_ptr<AppModel> AppModel::create(AppEnvironment environment)
{
    std::shared_ptr<AppModel> model(new AppModel(std::move(environment)));
    model->startUp();
    return model;
}

AppModel::AppModel(AppEnvironment environment) : environment_(std::move(environment)) {}

AppModel::~AppModel() = default;

void AppModel::startUp()
{
    userDefaults_ = environment_.openUserDefaults();
    settings_ = AppSettings::load(*userDefaults_);
    queue_ = std::make_shared<TransferQueue>(settings_);

    // No problem is reported for the edit cache: a fallback folder of the user's own serves.
    if (auto root = environment_.editCacheRoot ? environment_.editCacheRoot() : std::expected<QString, QString>())
        editCacheRoot_ = *root;
    else if (auto fallback = EditCache::fallbackRoot())
        editCacheRoot_ = *fallback;
    editor_ = std::make_shared<ExternalEditor>(*queue_, editCacheRoot_);

    QStringList problems;

    auto knownHosts = environment_.knownHostsFile();
    if (knownHosts) {
        trustStore_ = std::make_shared<TrustStore>(std::optional<QString>(*knownHosts));
        // A known-hosts file that could be neither read nor moved aside is kept as it is (it
        // may hold keys the user wants back); the store then keeps its changes in memory.
        if (!trustStore_->loadProblem().isEmpty())
            problems.append(trustStore_->loadProblem());
    } else {
        problems.append(QStringLiteral("Trusted server keys couldn't be loaded (%1). Every server will ask again.")
                .arg(knownHosts.error()));
        trustStore_ = std::make_shared<TrustStore>();
    }

    if (auto file = environment_.shortcutsFile())
        store_.emplace(*file);
    else
        problems.append(QStringLiteral("The data folder isn't available, so shortcuts can't be saved."));

    if (store_) {
        if (auto contents = store_->load()) {
            setShortcuts(contents->shortcuts);
            setRecents(contents->recents);
        } else {
            problems.append(contents.error().errorDescription());
        }
    }

    if (!problems.isEmpty())
        launchProblem_ = problems.join(QStringLiteral("\n\n"));

    installQueueCallbacks();
    editor_->removeStaleFolders(staleEditFolderAge);
}

void AppModel::installQueueCallbacks()
{
    std::weak_ptr<AppModel> weakModel = weak_from_this();
    queue_->setPoolProvider([weakModel](ServerConfig server) { return providePool(weakModel, std::move(server)); });
    queue_->setOnRemoteFolderChanged([weakModel](const QUuid& server, const QString& folder) {
        if (auto model = weakModel.lock())
            model->noteRemoteFolderChanged(server, folder);
    });
}

void AppModel::applySettingsToQueue()
{
    queue_->setSettings(settings_);
}

TransferQueue& AppModel::queue() const
{
    return *queue_;
}

ExternalEditor& AppModel::editor() const
{
    return *editor_;
}

std::expected<QString, QString> AppModel::previewCacheRoot() const
{
    if (environment_.previewCacheRoot)
        return environment_.previewCacheRoot();
    return CacheFolders::previewRoot();
}

// --- Observed values ------------------------------------------------------------------------

void AppModel::setShortcuts(QList<ServerConfig> shortcuts)
{
    const bool changed = shortcuts != shortcuts_;
    shortcuts_ = std::move(shortcuts);
    if (changed)
        emit shortcutsChanged();
}

void AppModel::setRecents(QList<ServerConfig> recents)
{
    const bool changed = recents != recents_;
    recents_ = std::move(recents);
    if (changed)
        emit recentsChanged();
}

void AppModel::setSettings(const AppSettings& settings)
{
    const bool changed = settings != settings_;
    settings_ = settings;
    if (changed)
        emit settingsChanged();
    settings_.save(*userDefaults_);
    userDefaults_->sync();
    applySettingsToQueue();
}

void AppModel::setLaunchProblem(std::optional<QString> problem)
{
    const bool changed = problem != launchProblem_;
    launchProblem_ = std::move(problem);
    if (changed)
        emit launchProblemChanged();
}

void AppModel::setKeyringProblem(std::optional<QString> problem)
{
    const bool changed = problem != keyringProblem_;
    keyringProblem_ = std::move(problem);
    if (changed)
        emit keyringProblemChanged();
}

// --- Shortcuts and recents ------------------------------------------------------------------

std::optional<ServerConfig> AppModel::config(const QUuid& server) const
{
    for (const auto& shortcut : shortcuts_) {
        if (shortcut.id == server)
            return shortcut;
    }
    if (const auto found = adHoc_.find(server); found != adHoc_.end())
        return found->second;
    for (const auto& recent : recents_) {
        if (recent.id == server)
            return recent;
    }
    return std::nullopt;
}

bool AppModel::isSaved(const QUuid& server) const
{
    return std::any_of(
        shortcuts_.begin(), shortcuts_.end(), [&server](const ServerConfig& shortcut) { return shortcut.id == server; });
}

std::expected<void, QString> AppModel::writeShortcutsFile() const
{
    if (!store_)
        return {};
    return store_->save(ShortcutStore::Contents::make(shortcuts_, recents_));
}

std::expected<void, QString> AppModel::save(
    ServerConfig config, const std::optional<QString>& password, const std::optional<QString>& passphrase)
{
    auto shortcuts = shortcuts_;
    const auto saved = std::find_if(
        shortcuts.begin(), shortcuts.end(), [&config](const ServerConfig& shortcut) { return shortcut.id == config.id; });
    if (saved != shortcuts.end())
        *saved = config;
    else
        shortcuts.append(config);
    setShortcuts(std::move(shortcuts));

    auto recents = recents_;
    const auto recent = std::find_if(
        recents.begin(), recents.end(), [&config](const ServerConfig& entry) { return entry.id == config.id; });
    if (recent != recents.end()) {
        *recent = config;
        setRecents(std::move(recents));
    }
    adHoc_.erase(config.id);

    if (password)
        rememberSecret(*password, SecretStore::Secret::password, config);
    if (passphrase)
        rememberSecret(*passphrase, SecretStore::Secret::passphrase, config);

    auto written = writeShortcutsFile();
    // The server's settings (and maybe its secrets) changed in memory whatever failed: no
    // transfer or edit may go on to the old host with the old credentials.
    invalidatePool(config.id);
    return written;
}

std::expected<void, QString> AppModel::remove(ServerConfig config)
{
    auto shortcuts = shortcuts_;
    shortcuts.removeIf([&config](const ServerConfig& shortcut) { return shortcut.id == config.id; });
    setShortcuts(std::move(shortcuts));
    auto recents = recents_;
    recents.removeIf([&config](const ServerConfig& entry) { return entry.id == config.id; });
    setRecents(std::move(recents));

    std::optional<QString> keyringFailure;
    for (const auto secret : {SecretStore::Secret::password, SecretStore::Secret::passphrase}) {
        if (auto removed = environment_.secrets->remove(secret, config.id); !removed && !keyringFailure)
            keyringFailure = removed.error().errorDescription();
    }
    memoryCredentials_.erase(config.id);

    // The shortcut is gone from the lists: the file follows even when the keyring failed, or
    // the server would come back at the next start.
    auto written = writeShortcutsFile();
    invalidatePool(config.id);
    if (!written)
        return written;
    if (keyringFailure)
        return std::unexpected(*keyringFailure);
    return {};
}

void AppModel::moveShortcuts(const std::set<int>& positions, int destination)
{
    QList<ServerConfig> moved;
    QList<ServerConfig> rest;
    int insertAt = 0;
    for (int index = 0; index < shortcuts_.size(); ++index) {
        if (positions.contains(index)) {
            moved.append(shortcuts_[index]);
        } else {
            if (index < destination)
                ++insertAt;
            rest.append(shortcuts_[index]);
        }
    }
    for (int offset = 0; offset < moved.size(); ++offset)
        rest.insert(insertAt + offset, moved[offset]);
    setShortcuts(std::move(rest));
    (void)writeShortcutsFile();
}

void AppModel::clearRecents()
{
    setRecents({});
    (void)writeShortcutsFile();
}

void AppModel::noteConnected(ServerConfig config)
{
    auto recents = recents_;
    ShortcutStore::noteRecent(config, recents);
    setRecents(std::move(recents));
    (void)writeShortcutsFile();
}

// --- Credentials and trust ------------------------------------------------------------------

Credentials AppModel::credentials(const ServerConfig& config) const
{
    if (const auto kept = memoryCredentials_.find(config.id); kept != memoryCredentials_.end())
        return kept->second;
    Credentials credentials;
    credentials.password = secretRead(*environment_.secrets, SecretStore::Secret::password, config.id);
    credentials.keyPassphrase = secretRead(*environment_.secrets, SecretStore::Secret::passphrase, config.id);
    return credentials;
}

void AppModel::reportKeyringFailure(const QString& reason)
{
    if (keyringFailureReported_)
        return;
    keyringFailureReported_ = true;
    setKeyringProblem(QStringLiteral("The password couldn't be saved in the keyring (%1). "
                                     "KestrovaFTP keeps it until it quits.")
            .arg(reason));
}

void AppModel::rememberSecret(const QString& text, SecretStore::Secret secret, const ServerConfig& config)
{
    auto written = environment_.secrets->write(text, secret, config.id);
    if (written)
        return;
    // Dropping the secret here would ask for it again at every connection, and the answer
    // would fail to save again: keep it for this run instead.
    auto kept = memoryCredentials_.find(config.id);
    if (kept == memoryCredentials_.end()) {
        // A fresh entry starts from what the keyring still holds, so the other secret is not lost.
        kept = memoryCredentials_
                   .emplace(config.id,
                       Credentials{secretRead(*environment_.secrets, SecretStore::Secret::password, config.id),
                           secretRead(*environment_.secrets, SecretStore::Secret::passphrase, config.id)})
                   .first;
    }
    if (secret == SecretStore::Secret::password)
        kept->second.password = text;
    else
        kept->second.keyPassphrase = text;
    reportKeyringFailure(written.error().errorDescription());
}

void AppModel::setCredentials(const Credentials& credentials, const ServerConfig& config, bool remember)
{
    if (remember) {
        memoryCredentials_.erase(config.id);
        if (credentials.password)
            rememberSecret(*credentials.password, SecretStore::Secret::password, config);
        if (credentials.keyPassphrase)
            rememberSecret(*credentials.keyPassphrase, SecretStore::Secret::passphrase, config);
    } else {
        memoryCredentials_[config.id] = credentials;
    }
    invalidatePool(config.id);
}

std::expected<void, QString> AppModel::trust(const RemoteError& error, const ServerConfig& config)
{
    std::expected<void, QString> stored;
    switch (error.kind()) {
    case RemoteError::Kind::hostKeyUnknown:
        stored = trustStore_->trust(config.endpoint(), TrustStore::Record::Kind::sshHostKey, error.hostKey().algorithm,
            error.hostKey().fingerprint);
        break;
    case RemoteError::Kind::hostKeyChanged:
        stored = trustStore_->trust(config.endpoint(), TrustStore::Record::Kind::sshHostKey,
            error.presentedHostKey().algorithm, error.presentedHostKey().fingerprint);
        break;
    case RemoteError::Kind::certificateUntrusted:
    case RemoteError::Kind::certificateChanged:
        stored = trustStore_->trust(config.endpoint(), TrustStore::Record::Kind::tlsCertificate,
            error.certificate().subject, error.certificate().fingerprint);
        break;
    default:
        break;
    }
    if (!stored)
        return stored;
    invalidatePool(config.id);
    return {};
}

// --- Pools ----------------------------------------------------------------------------------

std::shared_ptr<ConnectionPool> AppModel::pool(const ServerConfig& config)
{
    if (const auto found = pools_.find(config.id); found != pools_.end())
        return found->second;
    const ConnectionFactory factory(trustStore_, settings_.timeoutSeconds);
    ConnectionOpener opener = [connector = environment_.connector, factory](
                                  ServerConfig server, Credentials credentials, std::shared_ptr<Transcript> transcript,
                                  std::stop_token stop) {
        // The borrower's stop reaches the connect, so a cancelled transfer never waits it out.
        return connector(factory, std::move(server), std::move(credentials), std::move(transcript), std::move(stop));
    };
    auto pool = ConnectionPool::create(config, credentials(config), std::move(opener),
        std::make_shared<Transcript>(Transcript::standardCapacity), settings_.connectionsPerServer);
    pools_.emplace(config.id, pool);
    return pool;
}

std::vector<std::shared_ptr<ConnectionPool>> AppModel::pools() const
{
    std::vector<std::shared_ptr<ConnectionPool>> kept;
    for (const auto& [server, pool] : pools_)
        kept.push_back(pool);
    return kept;
}

void AppModel::invalidatePool(const QUuid& server)
{
    const auto found = pools_.find(server);
    if (found == pools_.end())
        return;
    auto pool = std::move(found->second);
    pools_.erase(found);
    closePool(std::move(pool));
}

void AppModel::noteRemoteFolderChanged(const QUuid& server, const QString& folder)
{
    emit remoteFolderChanged(server, folder);
}

} // namespace Kestrova
