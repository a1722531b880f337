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
// more than the sort itself.
struct Column {
    SortKey key;
    bool descending;
    std::vector<QCollatorSortKey> nameKeys;
    std::vector<std::uint64_t> numbers;
    std::vector<QString> texts;
};

Column makeColumn(const SortComparator& comparator, const std::vector<const RemoteItem*>& items, const QCollator& collator)
{
    Column column{comparator.key, comparator.order == Qt::DescendingOrder, {}, {}, {}};
    switch (comparator.key) {
    case SortKey::name:
        column.nameKeys.reserve(items.size());
        for (const auto* item : items)
            column.nameKeys.push_back(collator.sortKey(item->name));
        break;
    case SortKey::size:
        column.numbers.reserve(items.size());
        for (const auto* item : items)
            column.numbers.push_back(ItemDisplay::sortSize(*item));
        break;
    case SortKey::modified:
        column.numbers.reserve(items.size());
        for (const auto* item : items) {
            // Offset so the distant past (a negative count) still orders as a number.
            const auto msecs = ItemDisplay::sortDate(*item).toMSecsSinceEpoch();
            column.numbers.push_back(static_cast<std::uint64_t>(msecs) ^ (std::uint64_t(1) << 63));
        }
        break;
    case SortKey::kind:
        column.texts.reserve(items.size());
        for (const auto* item : items)
            column.texts.push_back(ItemDisplay::kindLabel(*item));
        break;
    case SortKey::permissions:
        column.texts.reserve(items.size());
        for (const auto* item : items)
            column.texts.push_back(ItemDisplay::permissionsLabel(*item));
        break;
    }
    return column;
}

int compareIn(const Column& column, std::size_t left, std::size_t right)
{
    int result = 0;
    switch (column.key) {
    case SortKey::name:
        result = column.nameKeys[left].compare(column.nameKeys[right]);
        break;
    case SortKey::size:
    case SortKey::modified:
        result = column.numbers[left] < column.numbers[right] ? -1 : column.numbers[left] > column.numbers[right] ? 1 : 0;
        break;
    case SortKey::kind:
    case SortKey::permissions:
        // Plain code-unit order, not the locale's.
        result = QString::compare(column.texts[left], column.texts[right], Qt::CaseSensitive);
        break;
    }
    return column.descending ? -result : result;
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

std::vector<RemoteItem> visibleItems(const std::vector<RemoteItem>& items, bool showHidden, const QString& filter,
    const QList<SortComparator>& sortOrder)
{
    const QString needle = Text::trimmedHorizontally(filter);
    std::vector<const RemoteItem*> kept;
    kept.reserve(items.size());
    for (const auto& item : items) {
        if (!showHidden && item.name.startsWith(QLatin1Char('.')))
            continue;
        if (!needle.isEmpty() && !item.name.contains(needle, Qt::CaseInsensitive))
            continue;
        kept.push_back(&item);
    }

    if (!sortOrder.isEmpty() && kept.size() > 1) {
        const QCollator collator = naturalNameCollator();
        std::vector<Column> columns;
        columns.reserve(static_cast<std::size_t>(sortOrder.size()));
        for (const auto& comparator : sortOrder)
            columns.push_back(makeColumn(comparator, kept, collator));

        std::vector<std::size_t> order(kept.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(), [&columns](std::size_t left, std::size_t right) {
            for (const auto& column : columns) {
                if (const int result = compareIn(column, left, right); result != 0)
                    return result < 0;
            }
            return false;
        });
        std::vector<RemoteItem> sorted;
        sorted.reserve(order.size());
        for (const auto index : order)
            sorted.push_back(*kept[index]);
        return sorted;
    }

    std::vector<RemoteItem> result;
    result.reserve(kept.size());
    for (const auto* item : kept)
        result.push_back(*item);
    return result;
}

} // namespace Kestrova
