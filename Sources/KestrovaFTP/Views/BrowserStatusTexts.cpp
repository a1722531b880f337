/*
 * Turns counts, paths and protocols into the wording of the location strip and the status bar. The
 * functions keep no state, so a caller asks again whenever a value changes. Singular wording is
 * picked for exactly 1, so a count of 0 reads "0 items".
 */
#include "KestrovaFTP/Views/BrowserStatusTexts.h"

#include <QStringList>

#include "KestrovaCore/Safety/RemotePath.h"

namespace Kestrova::BrowserStatusTexts {

QString summary(std::int64_t visibleCount, std::int64_t listedCount, std::int64_t selectedCount, const QString& filter)
{
    QStringList parts;
    parts << QString::number(visibleCount) + (visibleCount == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
    if (selectedCount > 0)
        parts << QString::number(selectedCount) + QStringLiteral(" selected");
    // With 8 listed and 5 visible this gives 3; a zero or negative difference adds no part.
    const std::int64_t hidden = listedCount - visibleCount;
    if (hidden > 0 && filter.isEmpty())
        parts << QString::number(hidden) + QStringLiteral(" hidden");
    return parts.join(QStringLiteral(" · "));
}

std::vector<Crumb> crumbs(const QString& path, const QString& host)
{
    // Normalized first because isCurrent comes from comparing strings: a path spelled differently
    // from its ancestor entry would leave no crumb marked as current.
    const QString current = RemotePath::normalize(path);
    std::vector<Crumb> result;
    for (const QString& ancestor : RemotePath::ancestors(current)) {
        Crumb crumb;
        crumb.path = ancestor;
        const bool isRoot = ancestor == QStringLiteral("/");
        crumb.title = isRoot ? host : RemotePath::lastComponent(ancestor);
        crumb.accessibleName = isRoot ? QStringLiteral("Top level") : RemotePath::lastComponent(ancestor);
        crumb.isCurrent = ancestor == current;
        crumb.accessibleHint = crumb.isCurrent ? QStringLiteral("Current folder") : QStringLiteral("Go to this folder");
        crumb.hasChevron = !crumb.isCurrent;
        result.push_back(crumb);
    }
    return result;
}

SecurityPill securityPill(ServerProtocol serverProtocol)
{
    // Plain FTP is the one protocol that warns; any other value, including one added later, falls
    // through to "Encrypted".
    if (serverProtocol == ServerProtocol::ftp)
        return {QStringLiteral("FTP · Not encrypted"), SecurityPill::Tint::warning, QStringLiteral("changes-allow")};
    return {displayName(serverProtocol) + QStringLiteral(" · Encrypted"), SecurityPill::Tint::success,
        QStringLiteral("changes-prevent")};
}

QString transfersButtonText(std::int64_t activeCount)
{
    return QString::number(activeCount) + (activeCount == 1 ? QStringLiteral(" transfer") : QStringLiteral(" transfers"));
}

} // namespace Kestrova::BrowserStatusTexts
