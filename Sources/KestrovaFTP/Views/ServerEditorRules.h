#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>
#include <QUuid>

#include "KestrovaCore/Model/ServerConfig.h"

namespace Kestrova {

// What the start window asks the server editor to do. `id` is fresh for every request, so a
// request made while the editor is up replaces it; `config.id` decides which shortcut is
// created or replaced.
struct ServerEditorRequest {
    QUuid id = QUuid::createUuid();
    ServerConfig config;
    // A shortcut to create (nothing stored is looked up); off: the saved shortcut with this id.
    bool isNew = true;
    // A connection that is stored only when the user asks for it.
    bool isQuickConnect = false;
};

} // namespace Kestrova

// The server editor's decisions: its mode, which rows show, the port field and the key-file
// menu.
namespace Kestrova::ServerEditorRules {

struct Mode {
    QString title;
    bool showsSaveButton;
    bool showsSaveAsShortcutToggle;
    bool looksUpStoredPassword;
    // The initial value of "Save as shortcut".
    bool savesShortcutAtFirst;

    bool operator==(const Mode&) const = default;
};

Mode mode(const ServerEditorRequest& request);

// A signed decimal whole number: an optional "+" or "-", then digits only, within 64 bits.
// Nothing for anything else (the port then keeps its last value).
std::optional<std::int64_t> parsePort(const QString& text);

// The port after the protocol changed: the new default when the port was the old default,
// otherwise unchanged.
std::int64_t portAfterProtocolChange(ServerProtocol oldProtocol, ServerProtocol newProtocol, std::int64_t port);

// The private-key candidates in an ".ssh" folder, as full paths in name order: entries whose
// name begins with "id_" and does not end in ".pub". An unreadable folder gives none.
QStringList sshKeyCandidates(const QString& sshFolder);

// The current user's ".ssh" folder.
QString userSshFolder();

// The problem line: the last commit's error, else the validation problem, but the latter only
// once something is typed in the Server field.
std::optional<QString> problemLine(const std::optional<QString>& commitError, const ServerConfig& config);

struct Rows {
    bool name;
    bool plainFtpWarning;
    bool authMethod;
    bool password;
    bool privateKey;
    bool keyPassphrase;
    bool agentNote;
    bool passiveMode;
    bool webFields;
    bool saveAsShortcut;

    bool operator==(const Rows&) const = default;
};

Rows rows(const ServerConfig& config, bool savesShortcut, bool isQuickConnect);

QString userNamePlaceholder(ServerProtocol serverProtocol);
// Nothing typed here outlives the run while the keyring cannot be reached.
QString passwordPlaceholder(bool hasSavedPassword, bool keyringReachable = true);
// "Unencrypted connection" for plain FTP, "Encrypted connection" otherwise.
QString subtitle(ServerProtocol serverProtocol);

// The host as the commit stores it: spaces and tabs removed from both ends, line breaks kept.
QString trimmedHost(const QString& host);

} // namespace Kestrova::ServerEditorRules
