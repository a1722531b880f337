/*
 * Pairs each action with a label to show and a stored name, and reads the stored name back by
 * trying each entry of allOpenActions. An action missing from that list could be saved but would
 * not be recognised on reading.
 */
#include "KestrovaCore/Store/OpenAction.h"

namespace Kestrova {

QString displayName(OpenAction action)
{
    switch (action) {
    case OpenAction::download: return QStringLiteral("Download");
    case OpenAction::edit: return QStringLiteral("Edit with the external editor");
    case OpenAction::quickLook: return QStringLiteral("Quick Look");
    }
    return {};
}

QString storedName(OpenAction action)
{
    switch (action) {
    case OpenAction::download: return QStringLiteral("download");
    case OpenAction::edit: return QStringLiteral("edit");
    case OpenAction::quickLook: return QStringLiteral("quickLook");
    }
    return {};
}

std::optional<OpenAction> openActionFromStoredName(const QString& name)
{
    for (const auto candidate : allOpenActions) {
        if (storedName(candidate) == name)
            return candidate;
    }
    return std::nullopt;
}

} // namespace Kestrova
