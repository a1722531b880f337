/*
 * Holds the server editor's decisions as plain functions without widgets or stored state. The
 * editor asks mode once for its fixed shape, then calls rows, problemLine and the text functions
 * whenever its settings change. parsePort and portAfterProtocolChange keep the port field and the
 * protocol in step, and the key functions supply the private-key menu.
 */
#include "KestrovaFTP/Views/ServerEditorRules.h"

#include <limits>

#include <QDir>

#include "KestrovaCore/Model/Text.h"

namespace Kestrova::ServerEditorRules {

Mode mode(const ServerEditorRequest& request)
{
    QString title;
    if (request.isQuickConnect)
        title = QStringLiteral("Quick Connect");
    else if (request.isNew)
        title = QStringLiteral("New Shortcut");
    else
        title = QStringLiteral("Edit Shortcut");
    // The title lets isQuickConnect win over isNew, but the password lookup depends on isNew
    // alone, so a quick connection with isNew off would still look one up.
    return Mode{
        .title = title,
        .showsSaveButton = !request.isQuickConnect,
        .showsSaveAsShortcutToggle = request.isQuickConnect,
        .looksUpStoredPassword = !request.isNew,
        .savesShortcutAtFirst = !request.isQuickConnect,
    };
}

std::optional<std::int64_t> parsePort(const QString& text)
{
    qsizetype start = 0;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')))
        start = 1;
    // Covers both empty text (0 >= 0) and a sign without digits, such as "+" (1 >= 1).
    if (start >= text.size())
        return std::nullopt;
    // Only ASCII digits pass. The check must come before toLongLong, which would accept
    // surrounding spaces, so " 22" is refused here.
    for (qsizetype index = start; index < text.size(); ++index) {
        if (text[index] < QLatin1Char('0') || text[index] > QLatin1Char('9'))
            return std::nullopt;
    }
    // toLongLong refuses a leading "+" on some versions; read the digits and apply the sign.
    bool ok = false;
    const qlonglong magnitude = text.mid(start).toLongLong(&ok);
    // "-22" is read as 22 and negated. No port range is applied: "70000" comes back as 70000.
    if (ok)
        return text.front() == QLatin1Char('-') ? -magnitude : magnitude;
    // The one value whose magnitude does not fit: the most negative number.
    if (text.front() == QLatin1Char('-') && text.mid(start).toULongLong(&ok) == 9223372036854775808ULL && ok)
        return std::numeric_limits<std::int64_t>::min();
    return std::nullopt;
}

std::int64_t portAfterProtocolChange(ServerProtocol oldProtocol, ServerProtocol newProtocol, std::int64_t port)
{
    // With an old default of 22 and a new one of 21, port 22 becomes 21 and 2222 stays. A default
    // typed by hand is replaced as well.
    return port == defaultPort(oldProtocol) ? defaultPort(newProtocol) : port;
}

QStringList sshKeyCandidates(const QString& sshFolder)
{
    const QDir folder(sshFolder);
    if (!folder.exists())
        return {};
    // Folders count too: the menu lists what the names promise, the connection tells the rest.
    QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList paths;
    names.sort();
    for (const QString& name : names) {
        // Of "id_rsa", "id_rsa.pub" and "config", only the first is kept.
        if (name.startsWith(QStringLiteral("id_")) && !name.endsWith(QStringLiteral(".pub")))
            paths << folder.filePath(name);
    }
    return paths;
}

QString userSshFolder()
{
    return QDir::home().filePath(QStringLiteral(".ssh"));
}

std::optional<QString> problemLine(const std::optional<QString>& commitError, const ServerConfig& config)
{
    if (commitError)
        return commitError;
    if (config.host.isEmpty())
        return std::nullopt;
    return config.validationProblem();
}

Rows rows(const ServerConfig& config, bool savesShortcut, bool isQuickConnect)
{
    const bool sftp = config.serverProtocol == ServerProtocol::sftp;
    // The authentication method counts only for SFTP. An FTP server whose config still says
    // keyFile shows the password row and no key rows, so changing the protocol need not reset the
    // method.
    return Rows{
        .name = savesShortcut,
        .plainFtpWarning = config.serverProtocol == ServerProtocol::ftp,
        .authMethod = sftp,
        .password = !sftp || config.authMethod == AuthMethod::password,
        .privateKey = sftp && config.authMethod == AuthMethod::keyFile,
        .keyPassphrase = sftp && config.authMethod == AuthMethod::keyFile,
        .agentNote = sftp && config.authMethod == AuthMethod::agent,
        .passiveMode = !sftp,
        .webFields = savesShortcut,
        .saveAsShortcut = isQuickConnect,
    };
}

QString userNamePlaceholder(ServerProtocol serverProtocol)
{
    return serverProtocol == ServerProtocol::sftp ? QStringLiteral("Required") : QStringLiteral("Leave empty for anonymous");
}

QString passwordPlaceholder(bool hasSavedPassword, bool keyringReachable)
{
    // Tested first, so an unreachable keyring hides what is known about a saved password.
    if (!keyringReachable)
        return QStringLiteral("Kept until KestrovaFTP quits");
    return hasSavedPassword ? QStringLiteral("Saved in keyring (unchanged)") : QStringLiteral("Saved in your keyring");
}

QString subtitle(ServerProtocol serverProtocol)
{
    return serverProtocol == ServerProtocol::ftp ? QStringLiteral("Unencrypted connection")
                                                 : QStringLiteral("Encrypted connection");
}

QString trimmedHost(const QString& host)
{
    return Text::trimmedHorizontally(host);
}

} // namespace Kestrova::ServerEditorRules
