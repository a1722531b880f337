// The browser window's file table with a big folder, on the offscreen platform: from a listing's
// arrival until the table has painted (the visible-items view, the table's rows, the selection,
// one paint), a header click that re-sorts by size, and a filter keystroke, each for folders of
// 50,000, 100,000 and 200,000 items. As in the browser model, the names' natural-order ranks
// are made when the listing arrives and kept with it for the sorts and filters that follow. BigO
// shows the growth; the goals are 1 s, 200 ms and 100 ms at 100,000 items.
//
// Run: cmake --preset release && cmake --build --preset release --target FileTableBenchmark -j3
//      QT_QPA_PLATFORM=offscreen build/release/Benchmarks/FileTableBenchmark

#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimeZone>

#include "KestrovaFTP/Models/VisibleItems.h"
#include "KestrovaFTP/Views/FileTableView.h"

namespace {

using namespace Kestrova;

std::vector<RemoteItem> folderOf(int count)
{
    std::vector<RemoteItem> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        RemoteItem item;
        // Server order is not name order: the view sorts.
        const int shuffled = static_cast<int>((static_cast<long long>(index) * 7919) % count);
        item.name = (index % 10 == 0 ? QStringLiteral("Report ") : QStringLiteral("photo-"))
            + QString::number(shuffled) + (index % 7 == 0 ? QString() : QStringLiteral(".jpg"));
        item.path = QStringLiteral("/big/") + item.name;
        item.kind = index % 50 == 0 ? RemoteItem::Kind::directory : RemoteItem::Kind::file;
        item.size = static_cast<std::uint64_t>(shuffled) * 1031u;
        item.modified = QDateTime::fromSecsSinceEpoch(1700000000 + shuffled, QTimeZone::utc());
        item.permissions = 0644;
        items.push_back(std::move(item));
    }
    return items;
}

struct Table {
    FileTableView view;
    Table()
    {
        view.resize(960, 620);
        view.show();
    }
    // As the browser model keeps them: the listing, shared with the table, and its name ranks.
    std::shared_ptr<const std::vector<RemoteItem>> shared;
    std::vector<std::uint64_t> nameRanks;
    explicit Table(const std::vector<RemoteItem>& listing) : Table()
    {
        shared = std::make_shared<const std::vector<RemoteItem>>(listing);
    }
    // A listing arrives (the model takes it over, uncopied): its name ranks are made again.
    void arrive(const QString& filter, const QList<SortComparator>& order)
    {
        nameRanks = naturalNameRanks(*shared);
        show(filter, order);
    }
    void show(const QString& filter, const QList<SortComparator>& order)
    {
        view.showRows(shared, visibleRows(*shared, false, filter, order, &nameRanks), {});
        view.viewport()->repaint();
    }
};

void listingToPaint(benchmark::State& state)
{
    const std::vector<RemoteItem> listing = folderOf(static_cast<int>(state.range(0)));
    Table table(listing);
    for (auto _ : state)
        table.arrive(QString(), defaultSortOrder());
    state.SetComplexityN(state.range(0));
}

void headerClickSort(benchmark::State& state)
{
    const std::vector<RemoteItem> listing = folderOf(static_cast<int>(state.range(0)));
    Table table(listing);
    table.arrive(QString(), defaultSortOrder());
    bool ascending = true;
    for (auto _ : state) {
        table.show(QString(), {{SortKey::size, ascending ? Qt::AscendingOrder : Qt::DescendingOrder}, {SortKey::name, Qt::AscendingOrder}});
        ascending = !ascending;
    }
    state.SetComplexityN(state.range(0));
}

void filterKeystroke(benchmark::State& state)
{
    const std::vector<RemoteItem> listing = folderOf(static_cast<int>(state.range(0)));
    Table table(listing);
    table.arrive(QString(), defaultSortOrder());
    const QStringList typed{QStringLiteral("r"), QStringLiteral("re"), QStringLiteral("rep"), QStringLiteral("repo")};
    int next = 0;
    for (auto _ : state) {
        table.show(typed[next % typed.size()], defaultSortOrder());
        ++next;
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(listingToPaint)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(headerClickSort)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(filterKeystroke)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
