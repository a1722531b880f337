#include "KestrovaFTP/Models/ItemDisplay.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <QLocale>
#include <QTimeZone>

#include "KestrovaCore/Model/Permissions.h"

namespace Kestrova::ItemDisplay {

namespace {

// The part after the last dot, as file managers show it: none for "README", for a dot-file
// such as ".profile" and for a name ending in a dot.
QString extensionOf(const QString& name)
{
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

} // namespace

std::uint64_t sortSize(const RemoteItem& item)
{
    if (item.isDirectoryLike())
        return 0;
    return item.size.value_or(0);
}

QString byteCount(std::uint64_t bytes)
{
    constexpr auto largestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t capped = std::min(bytes, largestSigned);
    const QLocale locale;
    if (capped < 1000)
        return capped == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(locale.toString(capped));

    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    // Kilobytes are shown whole, larger units with one or two decimals, as file managers do.
    static constexpr Unit units[] = {
        {"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}, {"EB", 1e18, 2}};
    const auto value = static_cast<double>(capped);
    const Unit* chosen = &units[0];
    for (const Unit& unit : units) {
        if (value >= unit.size)
            chosen = &unit;
    }
    double scaled = value / chosen->size;
    // 999,999 bytes round to "1,000 KB" otherwise; the next unit reads better.
    const double rounding = std::pow(10.0, chosen->decimals);
    if (std::round(scaled * rounding) / rounding >= 1000.0 && chosen != &units[std::size(units) - 1]) {
        ++chosen;
        scaled = value / chosen->size;
    }
    QString number = locale.toString(scaled, 'f', chosen->decimals);
    // "1.0 MB" reads as "1 MB".
    if (chosen->decimals > 0) {
        const QString zeroTail = QString(locale.decimalPoint()) + QString(chosen->decimals, QLatin1Char('0'));
        if (number.endsWith(zeroTail))
            number.chop(zeroTail.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(chosen->name);
}

QDateTime distantPast()
{
    static const QDateTime past(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    return past;
}

QDateTime sortDate(const RemoteItem& item)
{
    if (item.modified && item.modified->isValid())
        return *item.modified;
    return distantPast();
}

QString kindLabel(const RemoteItem& item)
{
    switch (item.kind) {
    case RemoteItem::Kind::file: {
        const auto extension = extensionOf(item.name);
        if (extension.isEmpty())
            return QStringLiteral("Document");
        // QString::toUpper follows the Unicode default case mapping, whatever the locale.
        return extension.toUpper() + QStringLiteral(" file");
    }
    case RemoteItem::Kind::directory:
        return QStringLiteral("Folder");
    case RemoteItem::Kind::symlink:
        return item.linkPointsToDirectory ? QStringLiteral("Link to folder") : QStringLiteral("Link");
    case RemoteItem::Kind::other:
        return QStringLiteral("Other");
    }
    return QStringLiteral("Other");
}

QString permissionsLabel(const RemoteItem& item)
{
    if (!item.permissions)
        return {};
    return Permissions::symbolic(*item.permissions);
}

} // namespace Kestrova::ItemDisplay
