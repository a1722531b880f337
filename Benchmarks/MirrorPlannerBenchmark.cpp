// The mirror planner at scale. scanLocal of a local tree of 100,000 files in 100 folders, side
// by side with `find ROOT -printf '%s %T@\n'` on the same tree (the peer reads every entry's
// size and date with lstat too; its output is read through a pipe and thrown away). Both run on
// a warm cache: the tree is made once and scanned before timing.
//
// plan() of N source against N destination entries, N from 12,500 to 100,000: one in ten files
// differs in size, one in ten is newer, one in twenty exists only in the source and one in
// twenty only in the destination, one in ten names is not ASCII. BigO shows the growth.
//
// Run: cmake --preset release && cmake --build --preset release --target MirrorPlannerBenchmark -j3
//      build/release/Benchmarks/MirrorPlannerBenchmark

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "KestrovaCore/Sync/MirrorPlanner.h"

namespace {

using namespace Kestrova;

constexpr int treeFolders = 100;
constexpr int filesPerFolder = 1000;

QString fileName(int folderIndex, int fileIndex)
{
    const QString stem = fileIndex % 10 == 0 ? QStringLiteral("caf\u00E9 ") : QStringLiteral("report ");
    return stem + QString::number(folderIndex) + QLatin1Char('-') + QString::number(fileIndex) + QStringLiteral(".txt");
}

// Made once for the whole run; removed when the program ends.
const QTemporaryDir& localTree()
{
    static QTemporaryDir tree = [] {
        QTemporaryDir made;
        for (int folderIndex = 0; folderIndex < treeFolders; ++folderIndex) {
            const QString folder = made.filePath(QStringLiteral("folder %1").arg(folderIndex));
            QDir().mkpath(folder);
            for (int fileIndex = 0; fileIndex < filesPerFolder; ++fileIndex) {
                QFile file(folder + QLatin1Char('/') + fileName(folderIndex, fileIndex));
                if (file.open(QIODevice::WriteOnly))
                    file.write(QByteArray(fileIndex % 64, 'x'));
            }
        }
        return made;
    }();
    return tree;
}

void scanLocal(benchmark::State& state)
{
    const QString root = localTree().path();
    if (const auto warm = MirrorPlanner::scanLocal(root); !warm || warm->size() != treeFolders * (filesPerFolder + 1)) {
        state.SkipWithError("the tree could not be scanned");
        return;
    }
    for (auto _ : state) {
        auto scanned = MirrorPlanner::scanLocal(root);
        benchmark::DoNotOptimize(scanned);
    }
    state.SetItemsProcessed(state.iterations() * treeFolders * (filesPerFolder + 1));
}

void findPrintf(benchmark::State& state)
{
    const std::string command = "find '" + localTree().path().toStdString() + "' -printf '%s %T@\\n'";
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        FILE* output = ::popen(command.c_str(), "r");
        if (!output) {
            state.SkipWithError("find could not be started");
            return;
        }
        std::size_t total = 0;
        while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), output))
            total += read;
        ::pclose(output);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * treeFolders * (filesPerFolder + 1));
}

std::vector<MirrorPlanner::Entry> entries(std::int64_t count, bool source)
{
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    std::vector<MirrorPlanner::Entry> made;
    made.reserve(std::size_t(count + count / 100));
    const std::int64_t perFolder = 1000;
    // Listed in the order a walk gives (each folder, then its files), not in path order.
    for (std::int64_t index = 0; index < count; ++index) {
        const int folderIndex = int(index / perFolder);
        if (index % perFolder == 0)
            made.push_back({QStringLiteral("folder %1").arg(folderIndex), true, std::nullopt, base});
        // One in twenty only in the source, one in twenty only in the destination.
        if ((source && index % 20 == 7) || (!source && index % 20 == 3))
            continue;
        std::uint64_t size = std::uint64_t(index % 5000);
        QDateTime modified = base;
        if (source && index % 10 == 1)
            size += 1;
        if (source && index % 10 == 2)
            modified = base.addSecs(3600);
        made.push_back({QStringLiteral("folder %1/").arg(folderIndex) + fileName(folderIndex, int(index % perFolder)),
            false, size, modified});
    }
    return made;
}

void plan(benchmark::State& state)
{
    const auto source = entries(state.range(0), true);
    const auto destination = entries(state.range(0), false);
    for (auto _ : state) {
        auto planned = MirrorPlanner::plan(source, destination, 2);
        benchmark::DoNotOptimize(planned);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(scanLocal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(findPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(plan)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

BENCHMARK_MAIN();
