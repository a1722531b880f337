#include "KestrovaFTP/Models/VisibleItems.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include "KestrovaCore/Model/Text.h"
#include "KestrovaFTP/Models/ItemDisplay.h"

namespace Kestrova {

namespace {

// The sort values of one column for the items being sorted, made once per sort: a sort makes
// about n log n comparisons, and computing a label or a collation key in each one would cost
// more than the sort itself. Every column becomes one number per item (a rank for the texts),
// so a comparison is an integer comparison.
struct Column {
    std::vector<std::uint64_t> values;
    bool descending = false;
};

// The rank of each position of a sorted order: neighbours that `less` can't tell apart share one.
template <typename Less>
std::vector<std::uint64_t> ranksOfOrder(const std::vector<std::size_t>& order, Less less)
{
    std::vector<std::uint64_t> rank(order.size());
    std::uint64_t current = 0;
    for (std::size_t position = 0; position < order.size(); ++position) {
        if (position > 0 && less(order[position - 1], order[position]))
            ++current;
        rank[order[position]] = current;
    }
    return rank;
}

// Ranks of texts in the given order: equal texts share a rank.
template <typename Less>
std::vector<std::uint64_t> ranks(std::size_t count, Less less)
{
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), less);
    return ranksOfOrder(order, less);
}

Column makeColumn(const SortComparator& comparator, const std::vector<RemoteItem>& items,
    const std::vector<std::size_t>& kept, const std::vector<std::uint64_t>& nameRanks)
{
    Column column;
    column.descending = comparator.order == Qt::DescendingOrder;
    const std::size_t count = kept.size();
    switch (comparator.key) {
    case SortKey::name:
        column.values.reserve(count);
        for (const auto index : kept)
            column.values.push_back(nameRanks[index]);
        break;
    case SortKey::size:
        column.values.reserve(count);
        for (const auto index : kept)
            column.values.push_back(ItemDisplay::sortSize(items[index]));
        break;
    case SortKey::modified:
        column.values.reserve(count);
        for (const auto index : kept) {
            // Offset so the distant past (a negative count) still orders as a number.
            const auto msecs = ItemDisplay::sortDate(items[index]).toMSecsSinceEpoch();
            column.values.push_back(static_cast<std::uint64_t>(msecs) ^ (std::uint64_t(1) << 63));
        }
        break;
    case SortKey::kind:
    case SortKey::permissions: {
        std::vector<QString> texts;
        texts.reserve(count);
        for (const auto index : kept) {
            texts.push_back(comparator.key == SortKey::kind ? ItemDisplay::kindLabel(items[index])
                                                            : ItemDisplay::permissionsLabel(items[index]));
        }
        // Plain code-unit order, not the locale's.
        column.values = ranks(count, [&texts](std::size_t left, std::size_t right) {
            return QString::compare(texts[left], texts[right], Qt::CaseSensitive) < 0;
        });
        break;
    }
    }
    return column;
}

// From this many names on, the names are collated on several threads.
constexpr std::size_t parallelRankingSize = 20000;

QCollator naturalNameCollator()
{
    QLocale locale = QLocale::system();
    // Qt compares code points for the C locale (a bare system or a service's environment),
    // ignoring case and numeric settings; the neutral English rules keep the natural order.
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

} // namespace

QList<SortComparator> defaultSortOrder()
{
    return {SortComparator{SortKey::name, Qt::AscendingOrder}};
}

std::vector<std::uint64_t> naturalNameRanks(const std::vector<RemoteItem>& items)
{
    // One collation key per name, then one sort comparing keys: the collator itself is far
    // too slow to ask in each of the sort's comparisons. A big folder is cut into parts whose
    // keys are made and sorted each on a thread of its own (with a collator of its own, as
    // one is not to be shared), and the sorted parts are merged: collating 100,000 names
    // took over 100 ms on one thread, all of it between the listing's arrival and its rows.
    const std::size_t count = items.size();
    const std::size_t partCount
        = count < parallelRankingSize ? 1 : static_cast<std::size_t>(std::clamp(QThread::idealThreadCount(), 1, 4));
    const std::size_t partSize = (count + partCount - 1) / std::max<std::size_t>(partCount, 1);
    struct Part {
        std::size_t first = 0;
        std::size_t end = 0;
        std::vector<QCollatorSortKey> keys;
    };
    std::vector<Part> parts(partCount);
    for (std::size_t index = 0; index < partCount; ++index) {
        parts[index].first = std::min(count, index * partSize);
        parts[index].end = std::min(count, parts[index].first + partSize);
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t(0));
    auto keyOf = [&parts, partSize](std::size_t index) -> const QCollatorSortKey& {
        const Part& part = parts[index / partSize];
        return part.keys[index - part.first];
    };
    auto less = [&keyOf](std::size_t left, std::size_t right) { return keyOf(left).compare(keyOf(right)) < 0; };
    auto sortPart = [&items, &order, &less](Part& part) {
        const QCollator collator = naturalNameCollator();
        part.keys.reserve(part.end - part.first);
        for (std::size_t index = part.first; index < part.end; ++index)
            part.keys.push_back(collator.sortKey(items[index].name));
        // Each part sorts its own stretch of `order`, which holds its own positions.
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(part.first),
            order.begin() + static_cast<std::ptrdiff_t>(part.end), less);
    };
    if (partCount == 1)
        sortPart(parts.front());
    else
        QtConcurrent::blockingMap(parts, sortPart);
    // Merges neighbouring sorted stretches until one is left.
    for (std::size_t width = partSize; width < count; width *= 2) {
        for (std::size_t first = 0; first + width < count; first += 2 * width) {
            const auto begin = order.begin() + static_cast<std::ptrdiff_t>(first);
            std::inplace_merge(begin, begin + static_cast<std::ptrdiff_t>(width),
                order.begin() + static_cast<std::ptrdiff_t>(std::min(count, first + 2 * width)), less);
        }
    }
    return ranksOfOrder(order, less);
}

std::vector<std::uint32_t> visibleRows(const std::vector<RemoteItem>& items, bool showHidden, const QString& filter,
    const QList<SortComparator>& sortOrder, const std::vector<std::uint64_t>* nameRanks)
{
    const QString needle = Text::trimmedHorizontally(filter);
    std::vector<std::size_t> kept;
    kept.reserve(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        const QString& name = items[index].name;
        if (!showHidden && name.startsWith(QLatin1Char('.')))
            continue;
        if (!needle.isEmpty() && !name.contains(needle, Qt::CaseInsensitive))
            continue;
        kept.push_back(index);
    }

    std::vector<std::uint32_t> rows;
    rows.reserve(kept.size());
    if (!sortOrder.isEmpty() && kept.size() > 1) {
        std::vector<std::uint64_t> ownRanks;
        const bool byName = std::any_of(sortOrder.begin(), sortOrder.end(),
            [](const SortComparator& comparator) { return comparator.key == SortKey::name; });
        if (byName && (!nameRanks || nameRanks->size() != items.size())) {
            ownRanks = naturalNameRanks(items);
            nameRanks = &ownRanks;
        }
        std::vector<Column> columns;
        columns.reserve(static_cast<std::size_t>(sortOrder.size()));
        for (const auto& comparator : sortOrder)
            columns.push_back(makeColumn(comparator, items, kept, byName ? *nameRanks : ownRanks));

        std::vector<std::size_t> order(kept.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(), [&columns](std::size_t left, std::size_t right) {
            for (const auto& column : columns) {
                const auto a = column.values[left];
                const auto b = column.values[right];
                if (a != b)
                    return column.descending ? a > b : a < b;
            }
            return false;
        });
        for (const auto position : order)
            rows.push_back(static_cast<std::uint32_t>(kept[position]));
        return rows;
    }
    for (const auto index : kept)
        rows.push_back(static_cast<std::uint32_t>(index));
    return rows;
}

ShownListing shownListing(std::vector<RemoteItem> items, ListingView view)
{
    ShownListing shown;
    shown.items = std::make_shared<const std::vector<RemoteItem>>(std::move(items));
    shown.nameRanks = naturalNameRanks(*shown.items);
    shown.rows = visibleRows(*shown.items, view.showHidden, view.filter, view.sortOrder, &shown.nameRanks);
    shown.view = std::move(view);
    return shown;
}

std::vector<RemoteItem> visibleItems(const std::vector<RemoteItem>& items, bool showHidden, const QString& filter,
    const QList<SortComparator>& sortOrder, const std::vector<std::uint64_t>* nameRanks)
{
    const std::vector<std::uint32_t> rows = visibleRows(items, showHidden, filter, sortOrder, nameRanks);
    std::vector<RemoteItem> shown;
    shown.reserve(rows.size());
    for (const auto row : rows)
        shown.push_back(items[row]);
    return shown;
}

} // namespace Kestrova
