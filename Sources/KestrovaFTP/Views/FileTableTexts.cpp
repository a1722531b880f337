/*
 * Supplies the words and icon names for the file table, its empty state and its drop highlight.
 * Nothing is stored, so the same input gives the same answer; shared wording comes from
 * ItemDisplay and WindowFormats, which keeps the cells in step with other users of those helpers.
 */
#include "KestrovaFTP/Views/FileTableTexts.h"

#include "KestrovaFTP/Models/ItemDisplay.h"
#include "KestrovaFTP/Views/WindowFormats.h"
#include "KestrovaCore/Safety/RemotePath.h"

namespace Kestrova::FileTableTexts {

QString sizeText(const RemoteItem& item)
{
    // The size is optional, so it must be ruled out as missing before it is read below.
    if (item.isDirectoryLike() || !item.size)
        return QStringLiteral("--");
    return ItemDisplay::byteCount(*item.size);
}

QString dateText(const RemoteItem& item)
{
    return WindowFormats::dateAndTimeOrUnknown(item.modified);
}

QString kindText(const RemoteItem& item)
{
    return ItemDisplay::kindLabel(item);
}

QString permissionsText(const RemoteItem& item)
{
    return ItemDisplay::permissionsLabel(item);
}

QString permissionsAccessibleText(const RemoteItem& item)
{
    if (!item.permissions)
        return QStringLiteral("Permissions unknown");
    // The mask keeps the permission and special bits and drops the file type: 0100644 reads
    // "0644", and 0104755 reads "4755".
    return QStringLiteral("Permissions %1").arg(*item.permissions & 07777, 4, 8, QLatin1Char('0'));
}

QString nameAccessibleText(const RemoteItem& item)
{
    return item.name + QStringLiteral(", ") + kindText(item);
}

ItemIcon itemIcon(const RemoteItem& item)
{
    switch (item.kind) {
    case RemoteItem::Kind::file:
        return {QStringLiteral("text-x-generic"), false, false};
    case RemoteItem::Kind::directory:
        return {QStringLiteral("folder"), false, true};
    case RemoteItem::Kind::symlink:
        // A link to a folder looks like a folder with a badge; any other link gets the link icon,
        // which needs no badge.
        if (item.linkPointsToDirectory)
            return {QStringLiteral("folder"), true, true};
        return {QStringLiteral("emblem-symbolic-link"), false, false};
    case RemoteItem::Kind::other:
        return {QStringLiteral("dialog-question"), false, false};
    }
    return {};
}

EmptyState emptyState(const QString& filter)
{
    // The filter alone picks the message; whether the table is empty is for the caller to know.
    if (filter.isEmpty())
        return {QStringLiteral("mail-inbox"), QStringLiteral("This folder is empty"),
            QStringLiteral("Drag files here from the file manager to upload them.")};
    return {QStringLiteral("edit-find"), QStringLiteral("No matches"),
        QStringLiteral("Nothing here matches “") + filter + QStringLiteral("”.")};
}

QString dropHighlightText(const QString& path)
{
    return QStringLiteral("Drop to upload to ") + RemotePath::lastComponent(path);
}

} // namespace Kestrova::FileTableTexts
