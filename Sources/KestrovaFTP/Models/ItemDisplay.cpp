#include "KestrovaFTP/Models/ItemDisplay.h"

#include <algorithm>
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
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    const auto clamped = static_cast<qint64>(std::min(bytes, largest));
    return QLocale::system().formattedDataSize(clamped, 1, QLocale::DataSizeSIFormat);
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
