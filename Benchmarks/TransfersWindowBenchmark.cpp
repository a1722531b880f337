// The transfers window under a big queue: a folder of 200,000 files on an in-memory server is
// downloaded through the real transfer queue (eight connections) while the window is shown.
// Measured: the longest stall of the UI thread's event loop from the moment the folder job is
// queued until every file job has finished (a 1 ms timer notes the gaps between its ticks),
// the time that takes, and the growth of the process's resident memory per job.
//
// Run: cmake --preset release && cmake --build --preset release --target TransfersWindowBenchmark -j3
//      QT_QPA_PLATFORM=offscreen build/release/Benchmarks/TransfersWindowBenchmark [files]

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Views/TransfersWindow.h"
#include "Support/FakeRemoteFileSystem.h"

namespace {

using namespace Kestrova;

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> connection(
    std::shared_ptr<KestrovaTest::FakeRemoteFileSystem> server)
{
    co_return std::shared_ptr<RemoteFileSystem>(server);
}

QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> lend(std::shared_ptr<ConnectionPool> pool)
{
    co_return pool;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 200000;

    QTemporaryDir local;
    auto server = KestrovaTest::FakeRemoteFileSystem::create();
    server->addFolder(QStringLiteral("/big"));
    for (int index = 0; index < files; ++index)
        server->addFile(QStringLiteral("/big/%1.txt").arg(index), QByteArrayLiteral("kestrova"));

    AppSettings settings;
    settings.connectionsPerServer = 8;
    settings.automaticRetries = 0;
    settings.preserveModificationDates = false;
    ServerConfig config;
    config.id = QUuid::createUuid();
    config.host = QStringLiteral("bench.example");
    config.username = QStringLiteral("bench");
    auto pool = ConnectionPool::create(config, {},
        [server](ServerConfig, Credentials, std::shared_ptr<Transcript>, std::stop_token) { return connection(server); },
        std::make_shared<Transcript>(100), settings.connectionsPerServer);
    auto queue = std::make_unique<TransferQueue>(settings);
    queue->setPoolProvider([pool](ServerConfig) { return lend(pool); });

    // With a second argument "no-window" the queue runs alone, to tell its own cost apart.
    const bool withWindow = !(argc > 2 && std::string(argv[2]) == "no-window");
    std::unique_ptr<TransfersWindow> window;
    if (withWindow) {
        window = std::make_unique<TransfersWindow>(*queue);
        window->resize(680, 420);
        window->show();
    }
    application.processEvents();

    const long memoryBefore = residentKilobytes();
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestStall = 0;
    QTimer meter;
    meter.setInterval(1);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    long memoryPeak = memoryBefore;
    QTimer memoryProbe;
    memoryProbe.setInterval(500);
    QObject::connect(&memoryProbe, &QTimer::timeout, [&] { memoryPeak = std::max(memoryPeak, residentKilobytes()); });

    RemoteItem folder;
    folder.name = QStringLiteral("big");
    folder.path = QStringLiteral("/big");
    folder.kind = RemoteItem::Kind::directory;
    clock.start();
    meter.start();
    memoryProbe.start();
    if (auto queued = queue->enqueueDownloads({folder}, config, local.path()); !queued) {
        std::fprintf(stderr, "%s\n", qPrintable(queued.error().errorDescription()));
        return 1;
    }
    while (queue->hasUnfinishedJobs() && clock.elapsed() < 30 * 60 * 1000)
        application.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 elapsed = clock.elapsed();
    meter.stop();
    memoryProbe.stop();
    memoryPeak = std::max(memoryPeak, residentKilobytes());

    std::size_t completed = 0;
    std::size_t failed = 0;
    QString firstFailure;
    for (const auto& job : queue->jobs()) {
        completed += job->state().kind() == TransferJob::State::Kind::completed ? 1 : 0;
        if (job->state().kind() == TransferJob::State::Kind::failed && failed++ == 0)
            firstFailure = job->state().failureText();
    }
    std::printf("files %d, jobs listed %zu, completed %zu, failed %zu %s\n", files, queue->jobs().size(), completed,
        failed, qPrintable(firstFailure));
    std::printf("time to finish: %.1f s\n", elapsed / 1000.0);
    std::printf("longest event-loop stall: %lld ms\n", static_cast<long long>(longestStall));
    std::printf("resident memory: %ld MiB before, %ld MiB at peak, %.2f KiB per job\n", memoryBefore / 1024,
        memoryPeak / 1024, double(memoryPeak - memoryBefore) / std::max<std::size_t>(queue->jobs().size(), 1));

    window.reset();
    queue.reset();
    for (int turn = 0; turn < 10; ++turn)
        application.processEvents();
    return 0;
}
