#include "KestrovaFTP/Models/VisibleItems.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>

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

// Ranks of texts in the given order: equal texts share a rank.
template <typename Less>
std::vector<std::uint64_t> ranks(std::size_t count, Less less)
{
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), less);
    std::vector<std::uint64_t> rank(count);
    std::uint64_t current = 0;
    for (std::size_t position = 0; position < count; ++position) {
        if (position > 0 && less(order[position - 1], order[position]))
            ++current;
        rank[order[position]] = current;
    }
    return rank;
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
    // too slow to ask in each of the sort's comparisons.
    const QCollator collator = naturalNameCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(items.size());
    for (const auto& item : items)
        keys.push_back(collator.sortKey(item.name));
    return ranks(items.size(), [&keys](std::size_t left, std::size_t right) { return keys[left].compare(keys[right]) < 0; });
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
