/*
 * Holds the start window's decisions as free functions without state: each result follows from the
 * arguments, apart from the fresh identifiers that two of them create. Servers are matched by id,
 * not by name or address. keyboardOrder() builds on unsavedRecents(), and its result is the order
 * that moveSelection() steps through.
 */
#include "KestrovaFTP/Views/ShortcutListRules.h"

#include <algorithm>

namespace Kestrova::ShortcutListRules {

namespace {

// Shared by the visible address and the screen reader's label, so that both name the same user.
QString userOrAnonymous(const ServerConfig& config)
{
    return config.username.isEmpty() ? QStringLiteral("anonymous") : config.username;
}

} // namespace

ServerConfig defaultNewServer()
{
    ServerConfig config;
    config.id = QUuid::createUuid();
    config.serverProtocol = ServerProtocol::sftp;
    config.port = 22;
    config.authMethod = AuthMethod::password;
    config.passiveMode = true;
    return config;
}

QString addressLine(const ServerConfig& config)
{
    QString line = userOrAnonymous(config) + QLatin1Char('@') + config.host;
    if (config.port != defaultPort(config.serverProtocol))
        line += QLatin1Char(':') + QString::number(config.port);
    return line;
}

Pill pill(ServerProtocol serverProtocol)
{
    switch (serverProtocol) {
    case ServerProtocol::sftp:
        return {QStringLiteral("SFTP"), PillTint::glowCyan, false};
    case ServerProtocol::ftp:
        return {QStringLiteral("FTP"), PillTint::warning, true};
    case ServerProtocol::ftpsExplicit:
    case ServerProtocol::ftpsImplicit:
        break;
    }
    return {QStringLiteral("FTPS"), PillTint::nebulaViolet, false};
}

QString accessibilityLabel(const ServerConfig& config)
{
    return config.displayName() + QStringLiteral(", ") + displayName(config.serverProtocol) + QStringLiteral(", ")
        + userOrAnonymous(config) + QStringLiteral(" at ") + config.host;
}

QString accessibilityHint(const ServerConfig& config)
{
    return config.serverProtocol == ServerProtocol::ftp ? QStringLiteral("Not encrypted. Double-click to connect.")
                                                        : QStringLiteral("Encrypted. Double-click to connect.");
}

std::vector<ServerConfig> unsavedRecents(const std::vector<ServerConfig>& recents,
    const std::vector<ServerConfig>& shortcuts)
{
    std::vector<ServerConfig> unsaved;
    for (const ServerConfig& recent : recents) {
        // Two entries for the same host with different ids both stay listed. The order of
        // `recents` is kept.
        const bool saved = std::ranges::any_of(shortcuts, [&](const ServerConfig& s) { return s.id == recent.id; });
        if (!saved)
            unsaved.push_back(recent);
    }
    return unsaved;
}

std::vector<QUuid> keyboardOrder(const std::vector<ServerConfig>& shortcuts, const std::vector<ServerConfig>& recents)
{
    std::vector<QUuid> order;
    for (const ServerConfig& config : shortcuts)
        order.push_back(config.id);
    for (const ServerConfig& config : unsavedRecents(recents, shortcuts))
        order.push_back(config.id);
    return order;
}

std::optional<QUuid> moveSelection(const std::vector<QUuid>& order, const std::optional<QUuid>& selection, int step)
{
    if (order.empty())
        return std::nullopt;
    const auto count = static_cast<int>(order.size());
    // An empty selection and an id that is not listed both end up as order.end() and take the same
    // path.
    const auto found = selection ? std::ranges::find(order, *selection) : order.end();
    if (found == order.end())
        return step > 0 ? order.front() : order.back();
    // With three rows and the last one selected, a step of +1 gives 3, held to 2, so the result is
    // the selection itself and not nothing.
    const int target = std::clamp(static_cast<int>(found - order.begin()) + step, 0, count - 1);
    return order[static_cast<std::size_t>(target)];
}

std::optional<int> moveUpDestination(int index, int count)
{
    if (index <= 0 || index >= count)
        return std::nullopt;
    return index - 1;
}

std::optional<int> moveDownDestination(int index, int count)
{
    if (index < 0 || index + 1 >= count)
        return std::nullopt;
    // Offsets count places before the move: the shortcut at 0 of 3 goes before offset 2 and lands
    // at 1, while index + 1 would leave it where it is. At index 1 the answer is 3, the end of the
    // list.
    return index + 2;
}

ServerConfig duplicate(const ServerConfig& config)
{
    ServerConfig copy = config;
    // With the original's id the copy would count as the same server in lookups by id.
    copy.id = QUuid::createUuid();
    copy.name = config.displayName() + QStringLiteral(" copy");
    return copy;
}

QString deleteConfirmationTitle(const ServerConfig& config)
{
    return QStringLiteral("Delete the shortcut \u201C") + config.displayName() + QStringLiteral("\u201D?");
}

FooterAction footerAction(const std::optional<ServerConfig>& selected, bool selectedIsSaved, bool listShown)
{
    // A selection decides regardless of listShown, and selectedIsSaved has no effect without one.
    if (selected)
        return selectedIsSaved ? FooterAction::editAndConnect : FooterAction::saveAndConnect;
    return listShown ? FooterAction::newShortcut : FooterAction::none;
}

} // namespace Kestrova::ShortcutListRules
