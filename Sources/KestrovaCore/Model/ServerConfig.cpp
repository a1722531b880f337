/*
 * Builds, checks, names and stores the settings of one server. Neither make() nor fromJson() runs
 * validationProblem(), so a config can exist with an empty host or a port out of range until a
 * caller asks. toJson() and fromJson() must agree on the keys and on the stored names of the
 * enums. Reading is strict: one required member that is missing or of the wrong type refuses the
 * whole object.
 */
#include "KestrovaCore/Model/ServerConfig.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>

#include "KestrovaCore/Model/JsonValues.h"
#include "KestrovaCore/Model/Text.h"

namespace Kestrova {

ServerConfig ServerConfig::make(QUuid id, QString name, ServerProtocol serverProtocol, QString host,
    std::optional<std::int64_t> port, QString username, AuthMethod authMethod, std::optional<QString> privateKeyPath,
    QString initialPath, bool passiveMode, QString webRootPath, QString webBaseURL)
{
    ServerConfig config;
    config.id = id;
    config.name = std::move(name);
    config.serverProtocol = serverProtocol;
    config.host = std::move(host);
    // Only an absent port gets the protocol's default; an explicit 0 stays 0 and is reported by
    // validationProblem().
    config.port = port.value_or(defaultPort(serverProtocol));
    config.username = std::move(username);
    config.authMethod = authMethod;
    config.privateKeyPath = std::move(privateKeyPath);
    config.initialPath = std::move(initialPath);
    config.passiveMode = passiveMode;
    config.webRootPath = std::move(webRootPath);
    config.webBaseURL = std::move(webBaseURL);
    return config;
}

// Falls back from the name to user@host, then to the bare host. A name of blanks counts as missing
// because it is trimmed before the test.
QString ServerConfig::displayName() const
{
    const QString trimmedName = Text::trimmedHorizontally(name);
    if (!trimmedName.isEmpty())
        return trimmedName;
    if (!username.isEmpty())
        return username + QLatin1Char('@') + host;
    return host;
}

QString ServerConfig::endpoint() const
{
    // Lower case gives Files.example.com and files.example.com the same text, as host names ignore
    // case.
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

// Stops at the first problem, so the order of the checks decides which message the user sees.
std::optional<QString> ServerConfig::validationProblem() const
{
    const QString trimmedHost = Text::trimmedHorizontally(host);
    if (trimmedHost.isEmpty())
        return QStringLiteral("Enter the server address.");
    // Catches a pasted URL or user@host. A colon alone is let through, which leaves room for IPv6
    // addresses.
    for (const char32_t codePoint : trimmedHost.toUcs4()) {
        if (QChar::isSpace(codePoint) || codePoint == U'/' || codePoint == U'@')
            return QStringLiteral("The server address should be a host name or IP address only, like "
                                  "files.example.com.");
    }
    if (port < 1 || port > 65535)
        return QStringLiteral("The port must be between 1 and 65535.");
    if (Text::containsLineBreakOrNul(username))
        return QStringLiteral("The user name contains a line break.");
    // Only SFTP insists on a user name; with the other protocols an empty one passes.
    if (serverProtocol == ServerProtocol::sftp && username.isEmpty())
        return QStringLiteral("Enter a user name.");
    // Checks that a path is set, not that the file exists or can be read.
    if (serverProtocol == ServerProtocol::sftp && authMethod == AuthMethod::keyFile
        && (!privateKeyPath || privateKeyPath->isEmpty()))
        return QStringLiteral("Choose a private key file.");
    return std::nullopt;
}

QJsonObject ServerConfig::toJson() const
{
    QJsonObject object{
        {"id", id.toString(QUuid::WithoutBraces).toUpper()},
        {"name", name},
        {"serverProtocol", storedName(serverProtocol)},
        {"host", host},
        {"port", static_cast<qint64>(port)},
        {"username", username},
        {"authMethod", storedName(authMethod)},
        {"initialPath", initialPath},
        {"passiveMode", passiveMode},
        {"webRootPath", webRootPath},
        {"webBaseURL", webBaseURL},
    };
    // An absent path leaves the key out, and fromJson() reads that back as absent; an empty path
    // is written and stays distinct.
    if (privateKeyPath)
        object.insert("privateKeyPath", *privateKeyPath);
    return object;
}

std::optional<ServerConfig> ServerConfig::fromJson(const QJsonObject& object)
{
    const auto text = [&](const char* key) { return JsonValues::string(object, QLatin1String(key)); };

    const auto idText = text("id");
    if (!idText)
        return std::nullopt;
    // A UUID is exactly the 36-character hyphenated form; anything else is not one. QUuid
    // gives the nil UUID for text it cannot read, so the nil UUID itself is let through by name.
    if (idText->size() != 36)
        return std::nullopt;
    // The size test has already turned away the braced 38-character form, which fromString() would
    // accept.
    const QUuid id = QUuid::fromString(*idText);
    if (id.isNull() && *idText != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;

    const auto name = text("name");
    const auto host = text("host");
    const auto username = text("username");
    const auto initialPath = text("initialPath");
    const auto webRootPath = text("webRootPath");
    const auto webBaseURL = text("webBaseURL");
    const auto protocolName = text("serverProtocol");
    const auto methodName = text("authMethod");
    if (!name || !host || !username || !initialPath || !webRootPath || !webBaseURL || !protocolName || !methodName)
        return std::nullopt;

    const auto serverProtocol = serverProtocolFromStoredName(*protocolName);
    const auto authMethod = authMethodFromStoredName(*methodName);
    if (!serverProtocol || !authMethod)
        return std::nullopt;

    // The range isn't checked here: 70000 loads, and validationProblem() reports it later.
    const auto port = JsonValues::integer(object, QStringLiteral("port"));
    const auto passiveMode = JsonValues::boolean(object, QStringLiteral("passiveMode"));
    if (!port || !passiveMode)
        return std::nullopt;

    // A null key path reads as an absent one, as an optional field in JSON usually does.
    const auto privateKeyPath = JsonValues::optionalString(object, QStringLiteral("privateKeyPath"));
    // The outer optional is empty for a wrong type, such as a number. The inner one is empty when
    // there is no path, and it is the inner one that goes into the config.
    if (!privateKeyPath)
        return std::nullopt;

    ServerConfig config;
    config.id = id;
    config.name = *name;
    config.serverProtocol = *serverProtocol;
    config.host = *host;
    config.port = *port;
    config.username = *username;
    config.authMethod = *authMethod;
    config.privateKeyPath = *privateKeyPath;
    config.initialPath = *initialPath;
    config.passiveMode = *passiveMode;
    config.webRootPath = *webRootPath;
    config.webBaseURL = *webBaseURL;
    return config;
}

size_t qHash(const ServerConfig& config, size_t seed)
{
    // The has_value() flag separates an absent key path from an empty one, which value_or() alone
    // would merge.
    return qHashMulti(seed, config.id, config.name, static_cast<int>(config.serverProtocol), config.host, config.port,
        config.username, static_cast<int>(config.authMethod), config.privateKeyPath.value_or(QString()),
        config.privateKeyPath.has_value(), config.initialPath, config.passiveMode, config.webRootPath,
        config.webBaseURL);
}

} // namespace Kestrova
