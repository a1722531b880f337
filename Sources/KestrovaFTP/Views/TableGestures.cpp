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
    const QSet<QString> wanted(paths.begin(), paths.end());
    for (const RemoteItem& item : listing)
        if (wanted.contains(item.path))
            action.download.push_back(item);
    return action;
}

std::optional<RemoteItem> spaceKeyTarget(const std::vector<RemoteItem>& selectedItems)
{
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

std::vector<SortKey> afterHeaderClick(const std::vector<SortKey>& order, FileColumn clicked)
{
    if (!order.empty() && order.front().column == clicked) {
        std::vector<SortKey> reversed = order;
        reversed.front().ascending = !reversed.front().ascending;
        return reversed;
    }
    std::vector<SortKey> result{{clicked, true}};
    for (const SortKey& key : order)
        if (key.column != clicked)
            result.push_back(key);
    return result;
}

} // namespace Kestrova::TableGestures
