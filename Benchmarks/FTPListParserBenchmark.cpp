// Listing parser throughput on generated MLSD and Unix LIST listings of 50,000 to 400,000
// lines: items_per_second is lines per second, and the linear fit (BigO, RMS) shows how well
// the time follows the listing's length. Expect one step between 190,000 and 200,000 lines:
// from there the array of items outgrows glibc's largest mmap threshold (32 MiB), so each parse
// gets fresh pages from the kernel instead of reusing freed heap; doubling again doubles the
// time again. With GLIBC_TUNABLES=glibc.malloc.mmap_max=0 (every block from the reused heap)
// the step disappears and each doubling doubles the time. The peer is the obvious way to read
// LIST output: decode the whole listing, split it into lines and match each line against the
// Unix layout expression (matching only; it builds no items).
//
// Run: cmake --preset release && cmake --build --preset release --target FTPListParserBenchmark
//      build/release/Benchmarks/FTPListParserBenchmark

#include <string>

#include <benchmark/benchmark.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "KestrovaCore/Protocols/FTPListParser.h"

namespace {

using namespace Kestrova;

const QString folder = QStringLiteral("/srv/data");

// Every tenth name is not ASCII, every fiftieth is a folder, every hundredth a link.
std::string machineListing(std::int64_t lines)
{
    std::string listing = "type=cdir;modify=20240101000000;unix.mode=0755; /srv/data\r\n";
    listing.reserve(size_t(lines) * 120);
    for (std::int64_t index = 0; index < lines; ++index) {
        const char* type = index % 50 == 0 ? "dir" : index % 100 == 1 ? "OS.unix=slink:/x" : "file";
        listing += "type=" + std::string(type) + ";size=" + std::to_string(index * 37 % 10'000'000)
            + ";modify=2024030510" + std::to_string(1000 + index % 5000).substr(0, 4)
            + ".250;unix.mode=0644;unix.owner=user" + std::to_string(index % 7) + ";unix.group=staff;"
            + (index % 10 == 0 ? " caf\xc3\xa9 " : " report ") + std::to_string(index) + ".pdf\r\n";
    }
    return listing;
}

std::string unixListing(std::int64_t lines)
{
    std::string listing = "total " + std::to_string(lines * 8) + "\r\n";
    listing.reserve(size_t(lines) * 80);
    for (std::int64_t index = 0; index < lines; ++index) {
        const bool folder = index % 50 == 0;
        const bool link = index % 100 == 1;
        listing += folder ? "drwxr-xr-x    2" : link ? "lrwxrwxrwx    1" : "-rw-r--r--    1";
        listing += " alice    staff    " + std::to_string(index * 37 % 10'000'000)
            + (index % 3 == 0 ? " Mar  7 14:05 " : " Jan 15  2023 ") + (index % 10 == 0 ? "caf\xc3\xa9 " : "notes ")
            + std::to_string(index) + (link ? ".txt -> target\r\n" : ".txt\r\n");
    }
    return listing;
}

void parseMLSD(benchmark::State& state)
{
    const std::string listing = machineListing(state.range(0));
    for (auto _ : state) {
        FTPListParser::Result result = FTPListParser::parseMLSD(listing, folder);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * std::int64_t(listing.size()));
    state.SetComplexityN(state.range(0));
}

void parseLISTUnix(benchmark::State& state)
{
    const std::string listing = unixListing(state.range(0));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1748779200, Qt::UTC);
    for (auto _ : state) {
        FTPListParser::Result result = FTPListParser::parseLIST(listing, folder, now);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * std::int64_t(listing.size()));
    state.SetComplexityN(state.range(0));
}

void peerMatchUnixExpression(benchmark::State& state)
{
    const std::string listing = unixListing(state.range(0));
    const QRegularExpression expression(
        QStringLiteral(R"(^([-dlcbps])([-rwxsStT]{9})[+@.]?\s+\d+\s+(\S+)\s+(?:(\S+)\s+)?(\d+)\s+([A-Za-z]{3})\s+)"
                       R"((\d{1,2})\s+(\d{1,2}:\d{2}|\d{4})\s(.*)$)"),
        QRegularExpression::UseUnicodePropertiesOption);
    for (auto _ : state) {
        const QString text = QString::fromUtf8(listing.data(), qsizetype(listing.size()));
        qsizetype matched = 0;
        for (const QStringView line : QStringView(text).split(u"\r\n", Qt::SkipEmptyParts))
            matched += expression.match(line).hasMatch() ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(parseMLSD)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Arg(400'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(parseLISTUnix)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Arg(400'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(peerMatchUnixExpression)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
