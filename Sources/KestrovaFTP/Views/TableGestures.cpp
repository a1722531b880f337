/*
 * Decides what a click, key press or drop in the file table means without touching the table: the
 * functions take plain values, return new ones and keep nothing between calls. Acting on the
 * result is left to the caller.
 */
#include "KestrovaFTP/Views/TableGestures.h"

#include <algorithm>

#include <QSet>

namespace Kestrova::TableGestures {

PrimaryAction primaryAction(const std::vector<RemoteItem>& listing, const QStringList& paths)
{
    PrimaryAction action;
    if (paths.size() == 1) {
        const auto found = std::find_if(
            listing.begin(), listing.end(), [&](const RemoteItem& item) { return item.path == paths.front(); });
        if (found != listing.end()) {
            action.open = *found;
            return action;
        }
    }
    // Reached with several paths, with none, or with one that isn't listed. The result keeps the
    // order of the listing, a path given twice counts once, and unknown paths yield nothing.
    const QSet<QString> wanted(paths.begin(), paths.end());
    for (const RemoteItem& item : listing)
        if (wanted.contains(item.path))
            action.download.push_back(item);
    return action;
}

std::optional<RemoteItem> spaceKeyTarget(const std::vector<RemoteItem>& selectedItems)
{
    // Emptiness is tested first, because front() needs an element.
    if (selectedItems.empty() || selectedItems.front().isDirectoryLike())
        return std::nullopt;
    return selectedItems.front();
}

std::optional<RemoteItem> returnKeyTarget(const std::vector<RemoteItem>& selectedItems)
{
    if (selectedItems.size() != 1)
        return std::nullopt;
    return selectedItems.front();
}

QStringList droppedLocalFiles(const QList<QUrl>& urls)
{
    QStringList files;
    for (const QUrl& url : urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url.toLocalFile();
    return files;
}

SortKey sortKeyOf(FileColumn column)
{
    switch (column) {
    case FileColumn::name:
        return SortKey::name;
    case FileColumn::size:
        return SortKey::size;
    case FileColumn::modified:
        return SortKey::modified;
    case FileColumn::kind:
        return SortKey::kind;
    case FileColumn::permissions:
        return SortKey::permissions;
    }
    return SortKey::name;
}

// The mirror of sortKeyOf(): a new column needs its pair in both switches, or it falls back to the
// name.
FileColumn columnOf(SortKey key)
{
    switch (key) {
    case SortKey::name:
        return FileColumn::name;
    case SortKey::size:
        return FileColumn::size;
    case SortKey::modified:
        return FileColumn::modified;
    case SortKey::kind:
        return FileColumn::kind;
    case SortKey::permissions:
        return FileColumn::permissions;
    }
    return FileColumn::name;
}

QList<SortComparator> afterHeaderClick(const QList<SortComparator>& order, FileColumn clicked)
{
    const SortKey key = sortKeyOf(clicked);
    if (!order.isEmpty() && order.front().key == key) {
        QList<SortComparator> reversed = order;
        reversed.front().order = reversed.front().order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        return reversed;
    }
    // From name ascending, size descending, a click on size gives size ascending, name ascending;
    // a second click takes the branch above and gives size descending, name ascending. Skipping
    // the clicked key below keeps it from appearing twice.
    QList<SortComparator> result{{key, Qt::AscendingOrder}};
    for (const SortComparator& comparator : order)
        if (comparator.key != key)
            result << comparator;
    return result;
}

} // namespace Kestrova::TableGestures
