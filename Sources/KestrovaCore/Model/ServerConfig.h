#pragma once

#include <cstdint>
#include <optional>

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include "KestrovaCore/Model/AuthMethod.h"
#include "KestrovaCore/Model/ServerProtocol.h"

namespace Kestrova {

// One server, saved as a shortcut or opened ad hoc. A value: every holder keeps a copy;
// its identity is `id`.
struct ServerConfig {
    QUuid id;
    QString name;
    ServerProtocol serverProtocol = ServerProtocol::sftp;
    QString host;
    std::int64_t port = 22;
    QString username;
    AuthMethod authMethod = AuthMethod::password;
    std::optional<QString> privateKeyPath;
    QString initialPath;
    bool passiveMode = true;
    QString webRootPath;
    QString webBaseURL;

    // Stores every argument as passed; an absent port becomes the protocol's default port.
    static ServerConfig make(QUuid id, QString name, ServerProtocol serverProtocol, QString host,
        std::optional<std::int64_t> port, QString username, AuthMethod authMethod,
        std::optional<QString> privateKeyPath, QString initialPath, bool passiveMode, QString webRootPath,
        QString webBaseURL);

    bool operator==(const ServerConfig&) const = default;

    // The trimmed name, else "user@host", else the host.
    QString displayName() const;
    // The lower-cased host, ":" and the port: the identity under which keys are trusted.
    QString endpoint() const;
    // The first problem as a sentence, or nothing when the configuration can be used.
    std::optional<QString> validationProblem() const;

    QJsonObject toJson() const;
    // Fails (nothing) when a required key is missing or of the wrong type; validates nothing.
    static std::optional<ServerConfig> fromJson(const QJsonObject& object);
};

size_t qHash(const ServerConfig& config, size_t seed = 0);

} // namespace Kestrova
