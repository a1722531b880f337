// How long the browser window's view of a listing takes to make: a folder of 50,000, 100,000
// and 200,000 items sorted by each column, and filtered as a search is typed. Beside it, the
// same name sort comparing with the collator in every comparison, which is what computing the
// collation key once per item saves.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QTimeZone>

#include "KestrovaFTP/Models/VisibleItems.h"

using namespace Kestrova;

namespace {

// Names as folders hold them: words, numbers of different lengths, extensions, some hidden.
std::vector<RemoteItem> makeListing(int count)
{
    static const char* words[] = {"report", "Invoice", "photo", "IMG", "backup", "notes", "Draft", "data", "log", "scan"};
    static const char* extensions[] = {"txt", "pdf", "jpg", "tar.gz", "csv", "", "md", "PNG"};
    std::mt19937 random(20251218);
    std::vector<RemoteItem> items;
    items.reserve(static_cast<std::size_t>(count));
    const QDateTime start(QDate(2015, 1, 1), QTime(0, 0), QTimeZone::utc());
    for (int index = 0; index < count; ++index) {
        RemoteItem item;
        const auto* extension = extensions[random() % std::size(extensions)];
        item.name = QStringLiteral("%1%2 %3%4%5")
                        .arg(random() % 20 == 0 ? "." : "", words[random() % std::size(words)])
                        .arg(random() % 5000)
                        .arg(*extension ? "." : "", extension);
        item.path = QStringLiteral("/data/") + item.name + QString::number(index);
        item.kind = random() % 10 == 0 ? RemoteItem::Kind::directory : RemoteItem::Kind::file;
        if (item.kind == RemoteItem::Kind::file)
            item.size = random() % 100000000;
        item.modified = start.addSecs(static_cast<qint64>(random() % 300000000));
        item.permissions = static_cast<std::uint16_t>(random() % 2 == 0 ? 0644 : 0755);
        items.push_back(std::move(item));
    }
    return items;
}

const std::vector<RemoteItem>& listing(int count)
{
    static std::map<int, std::vector<RemoteItem>> made;
    auto found = made.find(count);
    if (found == made.end())
        found = made.emplace(count, makeListing(count)).first;
    return found->second;
}

// A click on a column header of a window showing the listing (the name ranks kept with it):
// that column leads, the name breaks ties.
void sortBy(benchmark::State& state, SortKey key)
{
    const auto& items = listing(static_cast<int>(state.range(0)));
    const auto ranks = naturalNameRanks(items);
    for (auto _ : state) {
        auto shown = visibleItems(
            items, true, QString(), {{key, Qt::AscendingOrder}, {SortKey::name, Qt::AscendingOrder}}, &ranks);
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetComplexityN(state.range(0));
}

void BM_SortByName(benchmark::State& state)
{
    const auto& items = listing(static_cast<int>(state.range(0)));
    const auto ranks = naturalNameRanks(items);
    for (auto _ : state) {
        auto shown = visibleItems(items, true, QString(), {{SortKey::name, Qt::DescendingOrder}}, &ranks);
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetComplexityN(state.range(0));
}

void BM_SortBySize(benchmark::State& state) { sortBy(state, SortKey::size); }
void BM_SortByDate(benchmark::State& state) { sortBy(state, SortKey::modified); }
void BM_SortByKind(benchmark::State& state) { sortBy(state, SortKey::kind); }
void BM_SortByPermissions(benchmark::State& state) { sortBy(state, SortKey::permissions); }

// The first view of a new listing, which also collates every name once.
void BM_FirstViewOfAListing(benchmark::State& state)
{
    const auto& items = listing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto shown = visibleItems(items, false, QString(), defaultSortOrder());
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetComplexityN(state.range(0));
}

// Typing "rep" into the search field of a window showing the listing: three views, one per
// key stroke, with the name ranks the window keeps.
void BM_FilterAsTyped(benchmark::State& state)
{
    const auto& items = listing(static_cast<int>(state.range(0)));
    const auto ranks = naturalNameRanks(items);
    const QStringList typed{QStringLiteral("r"), QStringLiteral("re"), QStringLiteral("rep")};
    for (auto _ : state) {
        for (const auto& filter : typed) {
            auto shown = visibleItems(items, false, filter, defaultSortOrder(), &ranks);
            benchmark::DoNotOptimize(shown.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * typed.size());
    state.SetComplexityN(state.range(0));
}

// The peer: a stable sort that asks the collator in every comparison.
void BM_PeerSortByNameComparingEachTime(benchmark::State& state)
{
    const auto& items = listing(static_cast<int>(state.range(0)));
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    for (auto _ : state) {
        std::vector<RemoteItem> shown(items.begin(), items.end());
        std::stable_sort(shown.begin(), shown.end(),
            [&collator](const RemoteItem& left, const RemoteItem& right) { return collator.compare(left.name, right.name) < 0; });
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_SortByName)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_SortBySize)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_SortByDate)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_SortByKind)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_SortByPermissions)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_FirstViewOfAListing)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_FilterAsTyped)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_PeerSortByNameComparingEachTime)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
