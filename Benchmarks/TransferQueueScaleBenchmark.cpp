// How the transfer queue scales with the number of jobs: a server folder of N files (an
// in-memory server behind the real connection pool, so only the queue's own work is measured)
// is queued as one folder download, expanded into N jobs and run to completion into a local
// folder, for N = 50,000, 100,000 and 200,000. Prints the time; the growth of resident memory
// per job once the folder is expanded ("bytes/job", with the memory the allocator keeps from
// the folder's listing); after the run, with every job still listed, the heap in use per job
// ("live/job") and the resident growth with free memory given back ("held/job"); the longest
// time the event loop was kept from running (measured by a 5 ms timer: the largest gap between
// its ticks, minus 5 ms); and the time of the one change that put the folder's jobs into the
// list.
//
// Run: cmake --preset release && cmake --build --preset release --target TransferQueueScaleBenchmark
//      build/release/Benchmarks/TransferQueueScaleBenchmark [largest N, default 200000]

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "EventLoopProbes.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "Support/FakeTransferServer.h"

using namespace Kestrova;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double seconds = 0;
    double bytesPerJob = 0;
    // Heap bytes in use per job after the run, with every job still listed, whatever the
    // allocator keeps.
    double liveBytesPerJob = 0;
    // After the run, with every job still listed and the allocator's free memory given back.
    double heldBytesPerJob = 0;
    double longestStallMs = 0;
    // The one change that puts the folder's jobs into the list.
    double insertionMs = 0;
    bool ok = false;
};

Figures run(int count)
{
    Figures figures;
    // In memory: the queue's own work is measured, not the disk's flushes.
    QTemporaryDir local(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/kestrova-scale-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/kestrova-scale-XXXXXX"));
    auto server = KestrovaTest::FakeTransferServer::create();
    server->recordsCalls = false;
    server->addGeneratedFiles(QStringLiteral("/many"), count, 16);
    ServerConfig config;
    config.id = QUuid::createUuid();
    config.host = QStringLiteral("fake");
    AppSettings settings;
    auto pool = ConnectionPool::create(config, {}, server->opener(), nullptr, settings.connectionsPerServer);
    {
        TransferQueue queue(settings);
        queue.setPoolProvider([pool](ServerConfig) -> QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> {
            std::shared_ptr<ConnectionPool> lent = pool;
            co_return lent;
        });
        KestrovaBenchmark::EventLoopStallMeter stalls;
        ::malloc_trim(0);
        const long before = KestrovaBenchmark::residentKiB();
        const auto heapBefore = ::mallinfo2().uordblks;
        long expanded = 0;
        Clock::time_point insertionStart;
        QObject::connect(&queue, &TransferQueue::jobsAboutToBeInserted, [&] { insertionStart = Clock::now(); });
        QObject::connect(&queue, &TransferQueue::jobsInserted, [&](qsizetype, qsizetype inserted) {
            if (inserted > 1) {
                figures.insertionMs = std::chrono::duration<double, std::milli>(Clock::now() - insertionStart).count();
                expanded = KestrovaBenchmark::residentKiB();
            }
        });
        stalls.start();
        const auto start = Clock::now();
        RemoteItem folder;
        folder.name = QStringLiteral("many");
        folder.path = QStringLiteral("/many");
        folder.kind = RemoteItem::Kind::directory;
        if (!queue.enqueueDownloads({folder}, config, local.path()))
            return figures;
        while (queue.hasUnfinishedJobs())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.longestStallMs = stalls.stop();
        figures.bytesPerJob = expanded > before ? (expanded - before) * 1024.0 / count : 0;
        // Read after the run: walking the allocator's lists takes milliseconds, which would
        // count as a stall in the middle of it.
        const auto heapNow = static_cast<long long>(::mallinfo2().uordblks);
        figures.liveBytesPerJob = double(heapNow - static_cast<long long>(heapBefore)) / count;
        ::malloc_trim(0);
        figures.heldBytesPerJob = (KestrovaBenchmark::residentKiB() - before) * 1024.0 / count;
        figures.ok = std::all_of(queue.jobs().begin(), queue.jobs().end(),
                         [](const auto& job) { return job->state() == TransferJob::State::completed(); })
            && static_cast<int>(queue.jobs().size()) == count + 1;
    }
    // Let the pool's connections close.
    for (int round = 0; round < 10; ++round)
        QCoreApplication::processEvents();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int largest = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;
    std::printf("%8s %10s %12s %10s %10s %14s %12s %s\n", "jobs", "seconds", "bytes/job", "live/job", "held/job",
        "longest stall", "insertion", "");
    double previous = 0;
    for (const int count : {largest / 4, largest / 2, largest}) {
        const auto figures = run(count);
        std::printf("%8d %10.2f %12.0f %10.0f %10.0f %11.1f ms %9.1f ms %s", count, figures.seconds,
            figures.bytesPerJob, figures.liveBytesPerJob, figures.heldBytesPerJob, figures.longestStallMs,
            figures.insertionMs, figures.ok ? "" : "FAILED");
        if (previous > 0)
            std::printf("  (x%.2f the time of half as many)", figures.seconds / previous);
        std::printf("\n");
        std::fflush(stdout);
        previous = figures.seconds;
    }
    return 0;
}
