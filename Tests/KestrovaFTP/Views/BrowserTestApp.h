#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCoroTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/FileLauncher.h"
#include "KestrovaFTP/Models/SecretStore.h"
#include "Support/EnvironmentFolder.h"
#include "Support/FakeRemoteFileSystem.h"

// A root model for window tests: every folder in a temporary directory, secrets in memory, no
// desktop openers, and connections to one in-memory server whose answers the test scripts.
namespace KestrovaTest {

class MemorySecretStore final : public Kestrova::SecretStore {
public:
    std::expected<std::optional<QString>, Kestrova::KeychainError> read(Secret secret, const QUuid& server) const override
    {
        const auto found = secrets.find({server, int(secret)});
        if (found == secrets.end())
            return std::optional<QString>();
        return std::optional<QString>(found->second);
    }
    std::expected<void, Kestrova::KeychainError> write(const QString& text, Secret secret, const QUuid& server) override
    {
        if (text.isEmpty())
            secrets.erase({server, int(secret)});
        else
            secrets[{server, int(secret)}] = text;
        return {};
    }
    std::expected<void, Kestrova::KeychainError> remove(Secret secret, const QUuid& server) override
    {
        secrets.erase({server, int(secret)});
        return {};
    }

    std::map<std::pair<QUuid, int>, QString> secrets;
};

class RecordingLauncher final : public Kestrova::FileLauncher {
public:
    QCoro::Task<std::expected<void, QString>> openWithApplication(QString localFile, QString) override
    {
        opened << localFile;
        co_return std::expected<void, QString>();
    }
    QCoro::Task<bool> openWithDefaultApplication(QString localFile) override
    {
        opened << localFile;
        co_return true;
    }

    QStringList opened;
};

struct BrowserTestApp {
    QTemporaryDir folder;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<FakeRemoteFileSystem> server = FakeRemoteFileSystem::create(Kestrova::ServerProtocol::ftp);
    // What the next connection attempt meets, before the server answers: a scripted error, or
    // a wait until the attempt is stopped.
    std::function<std::optional<Kestrova::RemoteError>(const Kestrova::Credentials&)> gate;
    bool hangUntilStopped = false;
    int connectCount = 0;
    std::optional<Kestrova::Credentials> lastCredentials;
    std::shared_ptr<Kestrova::AppModel> app;

    // `keyring` in place of the in-memory secrets (the application's own store, for example).
    explicit BrowserTestApp(std::shared_ptr<Kestrova::SecretStore> keyring = nullptr)
    {
        Kestrova::AppEnvironment environment;
        environment.secrets = keyring ? std::move(keyring) : secrets;
        environment.launcher = launcher;
        KestrovaTest::keepFilesIn(environment, folder.path());
        environment.connector = [this](const Kestrova::ConnectionFactory&, Kestrova::ServerConfig,
                                    Kestrova::Credentials credentials, std::shared_ptr<Kestrova::Transcript>,
                                    std::stop_token stop) -> QCoro::Task<Kestrova::Result<std::shared_ptr<Kestrova::RemoteFileSystem>>> {
            ++connectCount;
            lastCredentials = credentials;
            while (hangUntilStopped && !stop.stop_requested()) {
                QTimer tick;
                tick.setSingleShot(true);
                tick.start(5);
                co_await tick;
            }
            if (stop.stop_requested())
                co_return Kestrova::fail(Kestrova::RemoteError::cancelled());
            if (gate)
                if (std::optional<Kestrova::RemoteError> error = gate(credentials))
                    co_return Kestrova::fail(*error);
            // Every connection is a new one to the same in-memory server.
            server->setAlive(true);
            std::shared_ptr<Kestrova::RemoteFileSystem> connection = server;
            co_return connection;
        };
        app = Kestrova::AppModel::create(std::move(environment));
        Kestrova::AppSettings settings = app->settings();
        settings.downloadFolderPath = folder.path() + QStringLiteral("/Downloads");
        app->setSettings(settings);
    }

    // An unsaved FTP server with a user name (so it needs a password) known to the root model.
    Kestrova::ServerConfig addServer(Kestrova::ServerProtocol serverProtocol = Kestrova::ServerProtocol::ftp)
    {
        Kestrova::ServerConfig config;
        config.id = QUuid::createUuid();
        config.name = QStringLiteral("Shop");
        config.serverProtocol = serverProtocol;
        config.host = QStringLiteral("files.example.org");
        config.port = Kestrova::defaultPort(serverProtocol);
        config.username = QStringLiteral("ann");
        app->adHoc()[config.id] = config;
        return config;
    }
};

} // namespace KestrovaTest
