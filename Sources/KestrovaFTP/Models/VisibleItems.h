#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QList>
#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"

namespace Kestrova {

// The columns the file table sorts by.
enum class SortKey {
    // Natural order of the user's locale: case-insensitive, runs of digits by their value.
    name,
    // ItemDisplay::sortSize.
    size,
    // ItemDisplay::sortDate.
    modified,
    // ItemDisplay::kindLabel, plain string order.
    kind,
    // ItemDisplay::permissionsLabel, plain string order.
    permissions,
};

// One sort descriptor of the file table's headers.
struct SortComparator {
    SortKey key = SortKey::name;
    Qt::SortOrder order = Qt::AscendingOrder;

    bool operator==(const SortComparator&) const = default;
};

// The file table's initial order: by name, ascending.
QList<SortComparator> defaultSortOrder();

// The items the file table shows, from a listing in the server's order: hidden names (a
// leading ".") dropped unless `showHidden`; only names containing `filter` (trimmed of blanks
// and tabs at both ends, not of line breaks; compared case-insensitively) when it is not
// empty; sorted by the comparators in turn, the first that tells two items apart deciding,
// and items that none tells apart keeping their listing order.
//
// `nameRanks`, when given, are naturalNameRanks(items): a window keeps them with its listing,
// so sorting again and filtering as the user types neither collate nor compare names again.
std::vector<RemoteItem> visibleItems(const std::vector<RemoteItem>& items, bool showHidden, const QString& filter,
    const QList<SortComparator>& sortOrder, const std::vector<std::uint64_t>* nameRanks = nullptr);

// The same view as positions in `items`: what the file table shows of a listing it shares,
// without a copy of every item at each sort and keystroke.
std::vector<std::uint32_t> visibleRows(const std::vector<RemoteItem>& items, bool showHidden, const QString& filter,
    const QList<SortComparator>& sortOrder, const std::vector<std::uint64_t>* nameRanks = nullptr);

// Each item's place in the natural order of the names (see SortKey::name), by position: equal
// names share a rank. The ranks of any subset of the items order that subset as well.
std::vector<std::uint64_t> naturalNameRanks(const std::vector<RemoteItem>& items);

// What decides which rows of a listing the file table shows, and in which order.
struct ListingView {
    bool showHidden = false;
    QString filter;
    QList<SortComparator> sortOrder;

    bool operator==(const ListingView&) const = default;
};

// A listing with what showing it takes: its name ranks and its visible rows for one view.
struct ShownListing {
    std::shared_ptr<const std::vector<RemoteItem>> items;
    std::vector<std::uint64_t> nameRanks;
    ListingView view;
    std::vector<std::uint32_t> rows;
};

// Ranks the names and works out the view's rows: everything a new listing costs before the
// table can show it, in one call that any thread may make (a folder of 100,000 names takes
// a good part of a second to collate).
ShownListing shownListing(std::vector<RemoteItem> items, ListingView view);

} // namespace Kestrova
