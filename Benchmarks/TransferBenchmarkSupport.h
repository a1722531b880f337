#pragma once

#include <sys/resource.h>

#include <cstdint>

#include <QByteArray>
#include <QFile>
#include <QString>

// What the transfer benchmarks share: the 1 GiB test file, MB/s and peak memory.
namespace KestrovaBenchmark {

inline constexpr std::uint64_t transferFileBytes = 1024ull * 1024 * 1024;

// Writes the test file: a fixed pattern that no layer can compress away.
inline bool makeTransferFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(8 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype index = 0; index < chunk.size(); ++index)
        chunk[index] = static_cast<char>((index * 2654435761u) >> 13);
    for (std::uint64_t written = 0; written < transferFileBytes; written += chunk.size())
        if (file.write(chunk) != chunk.size())
            return false;
    return true;
}

// 10^6 bytes per second for the test file moved in `seconds`; 0 for a failed run.
inline double megabytesPerSecond(double seconds)
{
    return seconds > 0 ? static_cast<double>(transferFileBytes) / 1e6 / seconds : 0;
}

// This process's peak resident memory so far (child processes are not counted).
inline long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace KestrovaBenchmark
