// The transfers window under a big queue: a folder of 200,000 files on an in-memory server
// (behind the real connection pool, so only the client's own work is measured) is downloaded
// through the real transfer queue while the window is shown. Measured from the moment the
// folder job is queued until every file job has finished: the longest time the UI thread's
// event loop was kept from running, the time that takes, the longest single change that put
// the folder's jobs into the list, and the growth of the process's resident memory per job
// (once the folder is expanded, and at its peak).
//
// Run: cmake --preset release && cmake --build --preset release --target TransfersWindowBenchmark -j3
//      QT_QPA_PLATFORM=offscreen build/release/Benchmarks/TransfersWindowBenchmark [files] [no-window|stop-all]
// With "no-window" the queue runs alone, to tell its own cost from the window's; with "stop-all"
// Stop All is pressed as soon as the folder's jobs are listed.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include "EventLoopProbes.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Views/TransfersWindow.h"
#include "Support/FakeTransferServer.h"

namespace {

using namespace Kestrova;
using Clock = std::chrono::steady_clock;

QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> lend(std::shared_ptr<ConnectionPool> pool)
{
    co_return pool;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    const std::string mode = argc > 2 ? argv[2] : "";
    const bool withWindow = mode != "no-window";
    // "stop-all": Stop All is pressed as soon as the folder's jobs are listed.
    const bool stopAll = mode == "stop-all";

    // In memory: the client's own work is measured, not the disk's flushes.
    QTemporaryDir local(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/kestrova-window-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/kestrova-window-XXXXXX"));
    auto server = KestrovaTest::FakeTransferServer::create();
    server->recordsCalls = false;
    server->addGeneratedFiles(QStringLiteral("/big"), files, 8);

    AppSettings settings;
    settings.connectionsPerServer = 8;
    settings.automaticRetries = 0;
    settings.preserveModificationDates = false;
    ServerConfig config;
    config.id = QUuid::createUuid();
    config.host = QStringLiteral("bench.example");
    config.username = QStringLiteral("bench");
    auto pool = ConnectionPool::create(config, {}, server->opener(), nullptr, settings.connectionsPerServer);
    auto queue = std::make_unique<TransferQueue>(settings);
    queue->setPoolProvider([pool](ServerConfig) { return lend(pool); });

    std::unique_ptr<TransfersWindow> window;
    if (withWindow) {
        window = std::make_unique<TransfersWindow>(*queue);
        window->resize(680, 420);
        window->show();
    }
    for (int turn = 0; turn < 10; ++turn)
        application.processEvents();

    ::malloc_trim(0);
    const long memoryBefore = KestrovaBenchmark::residentKiB();
    long memoryExpanded = 0;
    long memoryPeak = memoryBefore;
    QTimer memoryProbe;
    memoryProbe.setInterval(250);
    QObject::connect(&memoryProbe, &QTimer::timeout,
        [&] { memoryPeak = std::max(memoryPeak, KestrovaBenchmark::residentKiB()); });
    double insertionMs = 0;
    Clock::time_point insertionStart;
    QObject::connect(queue.get(), &TransferQueue::jobsAboutToBeInserted, [&] { insertionStart = Clock::now(); });
    QObject::connect(queue.get(), &TransferQueue::jobsInserted, [&](qsizetype, qsizetype inserted) {
        if (inserted > 1) {
            insertionMs = std::chrono::duration<double, std::milli>(Clock::now() - insertionStart).count();
            memoryExpanded = KestrovaBenchmark::residentKiB();
            if (stopAll)
                QTimer::singleShot(0, [&] {
                    const auto stopStart = Clock::now();
                    window->stopAllAction()->trigger();
                    std::printf("Stop All: %.1f ms\n",
                        std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count());
                });
        }
    });

    RemoteItem folder;
    folder.name = QStringLiteral("big");
    folder.path = QStringLiteral("/big");
    folder.kind = RemoteItem::Kind::directory;
    KestrovaBenchmark::EventLoopStallMeter stalls;
    stalls.start();
    memoryProbe.start();
    const auto start = Clock::now();
    if (auto queued = queue->enqueueDownloads({folder}, config, local.path()); !queued) {
        std::fprintf(stderr, "%s\n", qPrintable(queued.error().errorDescription()));
        return 1;
    }
    while (queue->hasUnfinishedJobs() && Clock::now() - start < std::chrono::minutes(30))
        application.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double longestStallMs = stalls.stop();
    memoryProbe.stop();
    memoryPeak = std::max(memoryPeak, KestrovaBenchmark::residentKiB());

    std::size_t completed = 0;
    std::size_t failed = 0;
    QString firstFailure;
    for (const auto& job : queue->jobs()) {
        completed += job->state().kind() == TransferJob::State::Kind::completed ? 1 : 0;
        if (job->state().kind() == TransferJob::State::Kind::failed && failed++ == 0)
            firstFailure = job->state().failureText();
    }
    const auto jobs = std::max<std::size_t>(queue->jobs().size(), 1);
    std::printf("%s, files %d: jobs listed %zu, completed %zu, failed %zu %s\n",
        withWindow ? "window shown" : "no window", files, queue->jobs().size(), completed, failed,
        qPrintable(firstFailure));
    std::printf("time to finish: %.2f s (%.0f files/s)\n", seconds, files / seconds);
    std::printf("longest event-loop stall: %.1f ms; the folder's insertion into the list: %.1f ms\n", longestStallMs,
        insertionMs);
    std::printf("resident memory: %ld MiB before, %ld MiB expanded (%.0f bytes per job), %ld MiB at peak (%.0f bytes "
                "per job)\n",
        memoryBefore / 1024, memoryExpanded / 1024, (memoryExpanded - memoryBefore) * 1024.0 / jobs,
        memoryPeak / 1024, (memoryPeak - memoryBefore) * 1024.0 / jobs);
    // What the listed jobs and the window hold, without the memory the allocator keeps from the
    // folder's listing (freed, but not given back to the system unless asked).
    ::malloc_trim(0);
    const long memoryHeld = KestrovaBenchmark::residentKiB();
    std::printf("held after the run with every job listed, free memory given back: %ld MiB (%.0f bytes per job)\n",
        memoryHeld / 1024, (memoryHeld - memoryBefore) * 1024.0 / jobs);
    std::fflush(stdout);

    // Clear Finished with every job finished: one change that empties the list.
    KestrovaBenchmark::EventLoopStallMeter clearing;
    clearing.start();
    const auto clearStart = Clock::now();
    queue->removeFinished();
    const double clearMs = std::chrono::duration<double, std::milli>(Clock::now() - clearStart).count();
    for (int turn = 0; turn < 20; ++turn)
        application.processEvents();
    std::printf("Clear Finished: %.1f ms, longest stall %.1f ms\n", clearMs, clearing.stop());
    std::fflush(stdout);

    window.reset();
    queue.reset();
    for (int turn = 0; turn < 10; ++turn)
        application.processEvents();
    return 0;
}
