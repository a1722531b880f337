#pragma once

#include <array>
#include <optional>

#include <QString>

namespace Kestrova {

// What opening a remote file in the browser window does. Stored as its case name.
enum class OpenAction { download, edit, quickLook };

// In the order a picker lists them.
inline constexpr std::array<OpenAction, 3> allOpenActions{OpenAction::download, OpenAction::edit, OpenAction::quickLook};

QString displayName(OpenAction action);
QString storedName(OpenAction action);
// Only the exact case names are accepted.
std::optional<OpenAction> openActionFromStoredName(const QString& name);

} // namespace Kestrova
