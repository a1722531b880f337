/*
 * Gives window tests a complete AppModel that reaches no real server. The constructor fills an
 * environment with test replacements and creates the model from it; when the model asks for a
 * connection, the connector calls back into this struct, which counts the request and hands out
 * the shared server.
 */
#pragma once

#include <memory>

#include <QSettings>
#include <QTemporaryDir>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Trust/KeychainStore.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/FileLauncher.h"
#include "KestrovaFTP/Models/SecretStore.h"
#include "Support/EnvironmentFolder.h"
#include "Support/FakeRemoteFileSystem.h"

namespace KestrovaTest {

// A root model whose files live in a temporary folder, whose secrets go to the test session's
// keyring under a service of its own, and whose connections all reach one in-memory server.
struct WindowTestModel {
    // Declared first and so destroyed last, after this struct has let go of the model whose files
    // it holds.
    QTemporaryDir folder;
    std::shared_ptr<FakeRemoteFileSystem> server;
    std::shared_ptr<Kestrova::AppModel> model;
    // Goes up by one for each connection made, so a test can tell reuse from a new connection.
    int connections = 0;

    explicit WindowTestModel(Kestrova::ServerProtocol serverProtocol = Kestrova::ServerProtocol::sftp)
        : server(FakeRemoteFileSystem::create(serverProtocol))
    {
        using namespace Kestrova;
        AppEnvironment environment;
        environment.secrets =
            std::make_shared<KeyringSecretStore>(KeychainStore(QStringLiteral("org.kestrova.tests.windows")));
        keepFilesIn(environment, folder.path());
        // The connector keeps a pointer to this struct. The struct must stay at its address and
        // outlive any use of the connector.
        environment.connector = [this](const ConnectionFactory&, ServerConfig, Credentials,
                                    std::shared_ptr<Transcript>, std::stop_token) { return connect(); };
        environment.launcher = std::make_shared<DesktopFileLauncher>();
        model = AppModel::create(std::move(environment));
    }

    QCoro::Task<Kestrova::Result<std::shared_ptr<Kestrova::RemoteFileSystem>>> connect()
    {
        ++connections;
        co_return std::shared_ptr<Kestrova::RemoteFileSystem>(server);
    }

    // Each call makes a new id, so two configurations with the same name and host still count as
    // different servers.
    static Kestrova::ServerConfig serverConfig(QString name, QString host = QStringLiteral("files.example.org"),
        Kestrova::ServerProtocol serverProtocol = Kestrova::ServerProtocol::sftp)
    {
        Kestrova::ServerConfig config;
        config.id = QUuid::createUuid();
        config.name = name;
        config.host = host;
        config.serverProtocol = serverProtocol;
        config.port = Kestrova::defaultPort(serverProtocol);
        config.username = QStringLiteral("ann");
        return config;
    }
};

} // namespace KestrovaTest
