#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"

// What the file table's cells say, as pure functions of one item.
namespace Kestrova::FileTableTexts {

// "--" for a folder, a link to one, or an item without a size; otherwise the size in decimal
// units, as file managers count (the largest unsigned size is shown as the largest signed one).
QString sizeText(const RemoteItem& item);
// The date every window shows (WindowFormats::dateAndTime), "--" without a date.
QString dateText(const RemoteItem& item);
// "GZ file", "Document", "Folder", "Link to folder", "Link", "Other".
QString kindText(const RemoteItem& item);
// Nine letters, or the empty text without a mode.
QString permissionsText(const RemoteItem& item);
// "Permissions 0755", or "Permissions unknown".
QString permissionsAccessibleText(const RemoteItem& item);
// The name followed by ", " and the kind.
QString nameAccessibleText(const RemoteItem& item);

// The freedesktop icon name of the name cell, and whether the icon takes the folder tint.
struct ItemIcon {
    QString name;
    // A link to a folder is drawn as a folder with a link badge.
    bool linkBadge = false;
    bool folderTint = false;

    bool operator==(const ItemIcon&) const = default;
};

ItemIcon itemIcon(const RemoteItem& item);

// The empty-table message: "This folder is empty" or, while a filter is typed, "No matches".
struct EmptyState {
    QString iconName;
    QString title;
    QString message;

    bool operator==(const EmptyState&) const = default;
};

EmptyState emptyState(const QString& filter);

// "Drop to upload to /" in the root, else the folder's name.
QString dropHighlightText(const QString& path);

} // namespace Kestrova::FileTableTexts
