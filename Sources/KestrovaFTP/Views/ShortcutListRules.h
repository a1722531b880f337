#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QUuid>

#include "KestrovaCore/Model/ServerConfig.h"

// What the start window shows and decides, as functions of the lists it reads: the rows'
// texts, the keyboard selection, the reorder destinations and the footer. The widgets only
// draw these answers.
namespace Kestrova::ShortcutListRules {

// A new server as the editor starts it: SFTP on port 22, password login, passive mode on.
ServerConfig defaultNewServer();

// "user@host", "anonymous@host" for an empty user name, and ":port" only when the port is
// not the protocol's default.
QString addressLine(const ServerConfig& config);

enum class PillTint { glowCyan, warning, nebulaViolet };

struct Pill {
    QString text;
    PillTint tint;
    // Whether the pill carries the warning triangle (plain FTP only).
    bool warningSymbol;

    bool operator==(const Pill&) const = default;
};

// The protocol family: "SFTP", "FTP" (with a warning) or "FTPS".
Pill pill(ServerProtocol serverProtocol);

// What a screen reader says for a row, and the hint after it.
QString accessibilityLabel(const ServerConfig& config);
QString accessibilityHint(const ServerConfig& config);

// The recents, newest first, without those that are also saved shortcuts.
std::vector<ServerConfig> unsavedRecents(const std::vector<ServerConfig>& recents,
    const std::vector<ServerConfig>& shortcuts);

// The identifiers in keyboard order: the shortcuts, then the unsaved recents.
std::vector<QUuid> keyboardOrder(const std::vector<ServerConfig>& shortcuts,
    const std::vector<ServerConfig>& recents);

// The identifier an arrow key selects: one step from the selection, held at both ends; the
// first row for a step down and the last for a step up when the selection is not listed.
// Nothing when the list is empty.
std::optional<QUuid> moveSelection(const std::vector<QUuid>& order, const std::optional<QUuid>& selection, int step);

// The destination offset for moving the shortcut at `index` one place up or down (moves put
// the shortcut just before the destination offset), or nothing at the list's end.
std::optional<int> moveUpDestination(int index, int count);
std::optional<int> moveDownDestination(int index, int count);

// A copy to be edited as a new shortcut: a fresh identifier and the name "<display name> copy".
ServerConfig duplicate(const ServerConfig& config);

QString deleteConfirmationTitle(const ServerConfig& config);

// The buttons between "Quick Connect" and the trailing edge of the footer.
enum class FooterAction { none, newShortcut, editAndConnect, saveAndConnect };

// `selected` is the server the selection resolves to; `listShown` whether the list (not the
// empty state) is shown.
FooterAction footerAction(const std::optional<ServerConfig>& selected, bool selectedIsSaved, bool listShown);

} // namespace Kestrova::ShortcutListRules
