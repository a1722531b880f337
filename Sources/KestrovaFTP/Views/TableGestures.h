#pragma once

#include <optional>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaFTP/Models/VisibleItems.h"
#include "KestrovaFTP/Views/FileTableModel.h"

// What the file table's gestures do, as pure functions of the listing and the selection.
namespace Kestrova::TableGestures {

// A double-click: one listed item is opened; several are downloaded together.
struct PrimaryAction {
    std::optional<RemoteItem> open;
    std::vector<RemoteItem> download;
};

PrimaryAction primaryAction(const std::vector<RemoteItem>& listing, const QStringList& paths);

// Space previews the first selected item when it is a file; otherwise the key is the table's.
std::optional<RemoteItem> spaceKeyTarget(const std::vector<RemoteItem>& selectedItems);

// Return opens the one selected item; with none or several the key is the table's.
std::optional<RemoteItem> returnKeyTarget(const std::vector<RemoteItem>& selectedItems);

// The local files among dropped URLs, in their order; web links and the like are left out.
QStringList droppedLocalFiles(const QList<QUrl>& urls);

// The sort key of a column of the file table.
SortKey sortKeyOf(FileColumn column);
FileColumn columnOf(SortKey key);

// A header click: the clicked column leads, ascending; clicking the leading column again
// reverses it. The other comparators keep their order behind it.
QList<SortComparator> afterHeaderClick(const QList<SortComparator>& order, FileColumn clicked);

} // namespace Kestrova::TableGestures
