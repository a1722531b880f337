#include "KestrovaFTP/Models/AppModel.h"

#include <algorithm>

#include <QCoroFuture>
#include <QCoroTask>

#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Store/LatestStateWriter.h"
#include "KestrovaCore/Transfers/EditCache.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "KestrovaFTP/Models/CacheFolders.h"
#include "KestrovaFTP/Models/KeyringWorker.h"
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
    auto pooling = model->pool(std::move(server));
    co_return co_await std::move(pooling);
}

constexpr SecretStore::Secret bothSecrets[] = {SecretStore::Secret::password, SecretStore::Secret::passphrase};

std::expected<void, KeychainError> answerOf(const std::expected<std::optional<QString>, KeychainError>& read)
{
    if (!read)
        return std::unexpected(read.error());
    return {};
}

// Edit folders that no session uses are swept at start-up after seven days.
constexpr double staleEditFolderAge = 7 * 24 * 60 * 60;

} // namespace

QString AppModel::transferSettingsChangedText()
{
    return QStringLiteral("The server's settings changed. Start the transfer again.");
}

QString AppModel::windowSettingsChangedText()
{
    return QStringLiteral("The server's settings changed. Close this window and connect again.");
}

std::shared_ptr<AppModel> AppModel::create(AppEnvironment environment)
{
    std::shared_ptr<AppModel> model(new AppModel(std::move(environment)));
    model->startUp();
    return model;
}

AppModel::AppModel(AppEnvironment environment)
    : environment_(std::move(environment))
    , keyring_(std::make_unique<KeyringWorker>(environment_.secrets))
    , shortcutsWriter_(std::make_unique<LatestStateWriter>())
    , settingsWriter_(std::make_unique<LatestStateWriter>())
{
}

AppModel::~AppModel() = default;

void AppModel::startUp()
{
    // Read once here; every later change is written by the settings writer on its own thread,
    // through a store it opens there.
    settings_ = AppSettings::load(*environment_.openUserDefaults());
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
    applySettingsToQueue();
    // The store is opened, written and flushed on the writer's thread and closed there, so no
    // part of it is touched from two threads.
    settingsWriter_->submit([open = environment_.openUserDefaults, written = settings_] {
        const std::unique_ptr<QSettings> defaults = open();
        written.save(*defaults);
        defaults->sync();
        return LatestStateWriter::Outcome();
    });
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

QFuture<std::expected<void, QString>> AppModel::writeShortcutsFile()
{
    if (!store_)
        return QtFuture::makeReadyFuture(std::expected<void, QString>());
    // The lists as they are now; a later change replaces this state if it is not written yet.
    return shortcutsWriter_->submit(
        [store = *store_, contents = ShortcutStore::Contents::make(shortcuts_, recents_)] { return store.save(contents); });
}

bool AppModel::waitForPendingWrites(QDeadlineTimer deadline)
{
    const bool shortcutsWritten = shortcutsWriter_->waitForPendingWrites(deadline);
    const bool settingsWritten = settingsWriter_->waitForPendingWrites(deadline);
    const bool secretsStored = keyring_->waitForPendingWork(deadline);
    return shortcutsWritten && settingsWritten && secretsStored;
}

QCoro::Task<std::expected<void, QString>> AppModel::save(
    ServerConfig config, std::optional<QString> password, std::optional<QString> passphrase)
{
    auto self = shared_from_this();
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
        rememberSecret(*password, SecretStore::Secret::password, config.id);
    if (passphrase)
        rememberSecret(*passphrase, SecretStore::Secret::passphrase, config.id);
    noteSecretsChanged(config.id);

    QFuture<std::expected<void, QString>> writing = writeShortcutsFile();
    // The server's settings (and maybe its secrets) changed in memory whatever failed: no
    // transfer or edit may go on to the old host with the old credentials.
    invalidatePool(config.id);
    const std::expected<void, QString> written = co_await writing;
    co_return written;
}

QCoro::Task<std::expected<void, QString>> AppModel::remove(ServerConfig config)
{
    auto self = shared_from_this();
    auto shortcuts = shortcuts_;
    shortcuts.removeIf([&config](const ServerConfig& shortcut) { return shortcut.id == config.id; });
    setShortcuts(std::move(shortcuts));
    auto recents = recents_;
    recents.removeIf([&config](const ServerConfig& entry) { return entry.id == config.id; });
    setRecents(std::move(recents));

    // Forgotten here at once: nothing may connect with them while the keyring removes them.
    memoryCredentials_.erase(config.id);
    std::vector<QFuture<std::expected<void, KeychainError>>> removals;
    for (const auto secret : bothSecrets) {
        keyringCopies_[{config.id, secret}] = std::nullopt;
        removals.push_back(keyring_->remove(secret, config.id));
    }
    noteSecretsChanged(config.id);

    // The shortcut is gone from the lists: the file follows even when the keyring fails, or
    // the server would come back at the next start.
    QFuture<std::expected<void, QString>> writing = writeShortcutsFile();
    invalidatePool(config.id);

    const std::expected<void, QString> written = co_await writing;
    std::optional<QString> keyringFailure;
    for (auto& removal : removals) {
        const std::expected<void, KeychainError> removed = co_await removal;
        noteKeyringAnswer(removed);
        if (!removed && !keyringFailure)
            keyringFailure = removed.error().errorDescription();
    }
    if (!written)
        co_return written;
    if (keyringFailure)
        co_return std::unexpected(*keyringFailure);
    co_return std::expected<void, QString>();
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
    // Its outcome is shown nowhere: the next change writes the whole file again.
    writeShortcutsFile();
}

void AppModel::clearRecents()
{
    setRecents({});
    // Its outcome is shown nowhere: the next change writes the whole file again.
    writeShortcutsFile();
}

void AppModel::noteConnected(ServerConfig config)
{
    auto recents = recents_;
    ShortcutStore::noteRecent(config, recents);
    setRecents(std::move(recents));
    // Its outcome is shown nowhere: the next change writes the whole file again.
    writeShortcutsFile();
}

// --- Credentials and trust ------------------------------------------------------------------

std::uint64_t AppModel::secretVersion(const QUuid& server) const
{
    const auto found = secretVersions_.find(server);
    return found == secretVersions_.end() ? 0 : found->second;
}

std::optional<Credentials> AppModel::knownCredentials(const ServerConfig& config) const
{
    if (const auto kept = memoryCredentials_.find(config.id); kept != memoryCredentials_.end())
        return kept->second;
    // Only the secret the server signs in with must be known: a typed password is used at once,
    // without waiting for the keyring to say whether it also holds a passphrase.
    const bool usesKeyFile = config.serverProtocol == ServerProtocol::sftp && config.authMethod == AuthMethod::keyFile;
    const bool usesAgent = config.serverProtocol == ServerProtocol::sftp && config.authMethod == AuthMethod::agent;
    const auto password = keyringCopies_.find({config.id, SecretStore::Secret::password});
    const auto passphrase = keyringCopies_.find({config.id, SecretStore::Secret::passphrase});
    const bool passwordKnown = password != keyringCopies_.end();
    const bool passphraseKnown = passphrase != keyringCopies_.end();
    if (usesKeyFile ? !passphraseKnown : (!usesAgent && !passwordKnown))
        return std::nullopt;
    return Credentials{passwordKnown ? password->second : std::nullopt, passphraseKnown ? passphrase->second : std::nullopt};
}

QFuture<StoredSecrets> AppModel::readStoredSecrets(const QUuid& server)
{
    const std::uint64_t version = secretVersion(server);
    if (const auto pending = pendingReads_.find(server); pending != pendingReads_.end() && pending->second.version == version)
        return pending->second.answer;
    QFuture<StoredSecrets> answer = keyring_->read(server);
    pendingReads_[server] = PendingRead{version, answer};
    return answer;
}

bool AppModel::addressesCurrentServer(const ServerConfig& config) const
{
    // A server no list knows any more (a deleted shortcut) has no secrets left to misdirect.
    const std::optional<ServerConfig> current = this->config(config.id);
    return !current || sameSecretDestination(*current, config);
}

bool AppModel::sameSecretDestination(const ServerConfig& first, const ServerConfig& second)
{
    return first.serverProtocol == second.serverProtocol && first.endpoint() == second.endpoint()
        && first.username == second.username;
}

QCoro::Task<Result<Credentials>> AppModel::credentials(ServerConfig config)
{
    auto reading = credentials(std::move(config), windowSettingsChangedText());
    co_return co_await std::move(reading);
}

QCoro::Task<Result<Credentials>> AppModel::credentials(ServerConfig config, QString settingsChangedText)
{
    auto self = shared_from_this();
    std::optional<Credentials> justRead;
    std::uint64_t readAt = 0;
    for (;;) {
        // Secrets are kept by the server's identifier, not its address: a copy of its settings
        // made before the user pointed it elsewhere would send the new password to the old host.
        if (!addressesCurrentServer(config))
            co_return fail(RemoteError::invalidConfiguration(settingsChangedText));
        if (auto known = knownCredentials(config))
            co_return *known;
        // A read that failed is not kept (the keyring may answer next time), but it is the
        // answer for this call as long as no secret of the server changed meanwhile.
        if (justRead && readAt == secretVersion(config.id))
            co_return *justRead;

        readAt = secretVersion(config.id);
        QFuture<StoredSecrets> reading = readStoredSecrets(config.id);
        const StoredSecrets stored = co_await reading;
        if (const auto pending = pendingReads_.find(config.id);
            pending != pendingReads_.end() && pending->second.version == readAt)
            pendingReads_.erase(pending);
        noteKeyringAnswer(answerOf(stored.password));

        Credentials found;
        found.password = stored.password.value_or(std::nullopt);
        found.keyPassphrase = stored.passphrase.value_or(std::nullopt);
        if (readAt == secretVersion(config.id)) {
            // What this run gave the keyring comes first: a write the keyring refused is
            // still the secret the user typed.
            if (stored.password)
                keyringCopies_.try_emplace({config.id, SecretStore::Secret::password}, *stored.password);
            if (stored.passphrase)
                keyringCopies_.try_emplace({config.id, SecretStore::Secret::passphrase}, *stored.passphrase);
            if (const auto copy = keyringCopies_.find({config.id, SecretStore::Secret::password}); copy != keyringCopies_.end())
                found.password = copy->second;
            if (const auto copy = keyringCopies_.find({config.id, SecretStore::Secret::passphrase}); copy != keyringCopies_.end())
                found.keyPassphrase = copy->second;
        }
        justRead = found;
    }
}

QCoro::Task<bool> AppModel::hasStoredPassword(QUuid server)
{
    auto self = shared_from_this();
    if (const auto copy = keyringCopies_.find({server, SecretStore::Secret::password}); copy != keyringCopies_.end())
        co_return copy->second.has_value();
    const std::uint64_t readAt = secretVersion(server);
    QFuture<StoredSecrets> reading = readStoredSecrets(server);
    const StoredSecrets stored = co_await reading;
    if (const auto pending = pendingReads_.find(server); pending != pendingReads_.end() && pending->second.version == readAt)
        pendingReads_.erase(pending);
    noteKeyringAnswer(answerOf(stored.password));
    if (const auto copy = keyringCopies_.find({server, SecretStore::Secret::password}); copy != keyringCopies_.end())
        co_return copy->second.has_value();
    co_return stored.password.has_value() && stored.password->has_value();
}

void AppModel::noteKeyringAnswer(const std::expected<void, KeychainError>& answer)
{
    std::optional<bool> reachable = keyringReachable_;
    if (answer)
        reachable = true;
    else if (answer.error().serviceUnreachable)
        reachable = false;
    if (reachable == keyringReachable_)
        return;
    keyringReachable_ = reachable;
    emit keyringReachableChanged();
}

void AppModel::checkKeyring()
{
    reachKeyring();
}

QCoro::Task<bool> AppModel::reachKeyring()
{
    auto self = shared_from_this();
    if (keyringReachable_)
        co_return *keyringReachable_;
    // One question at a time, shared by every prompt that waits for its answer.
    if (!keyringCheck_)
        keyringCheck_ = keyring_->reach();
    QFuture<std::expected<void, KeychainError>> reaching = *keyringCheck_;
    const std::expected<void, KeychainError> answer = co_await reaching;
    keyringCheck_.reset();
    noteKeyringAnswer(answer);
    // A keyring that answered with another refusal is there: it may take the next secret.
    co_return keyringReachable_.value_or(true);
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

void AppModel::rememberSecret(const QString& text, SecretStore::Secret secret, const QUuid& server)
{
    // Used at once, and kept for the run whatever the keyring answers: dropping a secret it
    // refused would ask for it again at every connection, and the answer would fail again.
    keyringCopies_[{server, secret}] = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    noteSecretsChanged(server);
    finishKeyringWrite(keyring_->write(text, secret, server));
}

QCoro::Task<void> AppModel::finishKeyringWrite(QFuture<std::expected<void, KeychainError>> writing)
{
    auto self = shared_from_this();
    const std::expected<void, KeychainError> written = co_await writing;
    noteKeyringAnswer(written);
    if (!written)
        reportKeyringFailure(written.error().errorDescription());
}

void AppModel::setCredentials(const Credentials& credentials, const ServerConfig& config, bool remember)
{
    // Typed into a window that still shows the server's old address: stored by identifier, the
    // secret would go to the new address next. Its connect stops with the settings' change.
    if (!addressesCurrentServer(config))
        return;
    if (remember) {
        memoryCredentials_.erase(config.id);
        if (credentials.password)
            rememberSecret(*credentials.password, SecretStore::Secret::password, config.id);
        if (credentials.keyPassphrase)
            rememberSecret(*credentials.keyPassphrase, SecretStore::Secret::passphrase, config.id);
    } else {
        memoryCredentials_[config.id] = credentials;
    }
    noteSecretsChanged(config.id);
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

QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> AppModel::pool(ServerConfig config)
{
    auto self = shared_from_this();
    for (;;) {
        // A job, edit session or drag-out that still holds the server's old settings stops
        // here: going on with the new ones would send its files somewhere it was not given.
        if (!addressesCurrentServer(config))
            co_return fail(RemoteError::invalidConfiguration(transferSettingsChangedText()));
        if (const auto found = pools_.find(config.id); found != pools_.end()) {
            if (!sameSecretDestination(found->second->config(), config))
                co_return fail(RemoteError::invalidConfiguration(transferSettingsChangedText()));
            // A copy: QCoro moves from an lvalue named in co_return, which would empty the map's.
            std::shared_ptr<ConnectionPool> existing = found->second;
            co_return existing;
        }
        const std::uint64_t readAt = secretVersion(config.id);
        auto reading = credentials(config, transferSettingsChangedText());
        const Result<Credentials> credentials = co_await std::move(reading);
        if (!credentials)
            co_return fail(credentials.error());
        // Another borrower made the pool, or the secrets or settings changed, while the keyring
        // answered.
        if (pools_.contains(config.id) || readAt != secretVersion(config.id) || !addressesCurrentServer(config))
            continue;

        const ConnectionFactory factory(trustStore_, settings_.timeoutSeconds);
        ConnectionOpener opener = [connector = environment_.connector, factory](ServerConfig server,
                                      Credentials credentials, std::shared_ptr<Transcript> transcript,
                                      std::stop_token stop) {
            // The borrower's stop reaches the connect, so a cancelled transfer never waits it out.
            return connector(factory, std::move(server), std::move(credentials), std::move(transcript), std::move(stop));
        };
        auto pool = ConnectionPool::create(config, *credentials, std::move(opener),
            std::make_shared<Transcript>(Transcript::standardCapacity), settings_.connectionsPerServer);
        pools_.emplace(config.id, pool);
        co_return pool;
    }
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
