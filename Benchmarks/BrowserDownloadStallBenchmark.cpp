// The UI thread while a browser window downloads a 1 GiB file: the whole application (root
// model with its standard environment in temporary folders, window manager and factory) and a
// browser window on OpenSSH's sshd (SFTP) and on ProFTPD (plain FTP), connected through its
// own trust and password prompts. The file is selected with a click on its row and downloaded
// with the toolbar's Download, which opens the Transfers window; a second run uses the menu's
// Download with the Transfers window closed, both with the transcript pane shown. Side by side
// in the same run, the same download through the same queue with no window at all.
//
// Measured from the click until the file is complete on disk: the longest stall of the UI
// thread's event loop (goal: under 16 ms), how many stalls passed 16 ms, and MB/s (10^6 bytes
// per second). Below each line: how long the click's own handler took and the slowest single
// event the loop delivered, with its receiver. A long stall whose slowest event is short was
// not the application's work: the UI thread waited for a processor on a busy machine.
//
// Run: cmake --preset release && cmake --build --preset release --target BrowserDownloadStallBenchmark -j3
//      build/release/Benchmarks/BrowserDownloadStallBenchmark [runs per case, default 1] [sftp|ftp]
// The offscreen platform by default; under `xvfb-run -a` with QT_QPA_PLATFORM=xcb on a real X
// server. Needs sshd, ssh-keygen and proftpd; runs as root like the tests (ProFTPD's chroot).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>

#include "BrowserBenchmarkSupport.h"
#include "EventLoopProbes.h"
#include "KestrovaCore/Transfers/TransferJob.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/AppModelShell.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Models/SecretStore.h"
#include "KestrovaFTP/Views/BrowserView.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/FileTableModel.h"
#include "KestrovaFTP/Views/FileTableView.h"
#include "KestrovaFTP/Views/PasswordPrompt.h"
#include "KestrovaFTP/Views/StageScreens.h"
#include "KestrovaFTP/Views/TrustPrompt.h"
#include "KestrovaFTP/WindowFactory.h"
#include "KestrovaFTP/WindowManager.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
#include "Support/SshdServer.h"
#include "TransferBenchmarkSupport.h"

using namespace Kestrova;
using namespace KestrovaBenchmark;

namespace {

const QString fileName = QStringLiteral("large.bin");

struct Outcome {
    bool ok = false;
    double seconds = 0;
    double longestStall = 0;
    int stallsOver16 = 0;
    double startMilliseconds = 0; // the click's own handler
    TimedApplication::SlowestEvent slowestEvent;
};

// Runs `start` under the meters and waits for every job of the queue to end.
Outcome measure(Application& app, const QString& localFile, const std::function<void()>& start)
{
    QFile::remove(localFile);
    EventLoopStallMeter meter;
    TransferQueue& queue = app.model->queue();
    const std::size_t jobsBefore = queue.jobs().size();
    meter.start();
    timedApplication()->takeSlowest();
    const auto begin = Clock::now();
    start();
    const double startMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    const bool ended = waitFor([&] { return queue.jobs().size() > jobsBefore && !queue.hasUnfinishedJobs(); },
        std::chrono::minutes(5));
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    outcome.longestStall = meter.stop();
    outcome.stallsOver16 = meter.stallsOverFrame();
    outcome.startMilliseconds = startMilliseconds;
    outcome.slowestEvent = timedApplication()->takeSlowest();
    outcome.ok = ended && !queue.jobs().empty()
        && queue.jobs().back()->state().kind() == TransferJob::State::Kind::completed
        && QFileInfo(localFile).size() == qint64(transferFileBytes);
    if (!outcome.ok && !queue.jobs().empty())
        std::fprintf(stderr, "download failed: %s\n", qPrintable(queue.jobs().back()->state().failureText()));
    QFile::remove(localFile);
    return outcome;
}

void print(const char* protocol, const char* label, const Outcome& outcome)
{
    if (!outcome.ok) {
        std::printf("%-5s %-44s failed\n", protocol, label);
        return;
    }
    std::printf("%-5s %-44s %7.2f s %8.1f MB/s   longest stall %6.1f ms   stalls > 16 ms: %d\n", protocol, label,
        outcome.seconds, megabytesPerSecond(outcome.seconds), outcome.longestStall, outcome.stallsOver16);
    std::printf("      the click's handler %.1f ms; slowest event %.1f ms: %s\n", outcome.startMilliseconds,
        outcome.slowestEvent.milliseconds, qPrintable(outcome.slowestEvent.what));
    std::fflush(stdout);
}

// Selects the file with a click on its row, as a user does.
bool selectFile(BrowserWindow& window, const QString& path)
{
    FileTableView* table = window.browserView()->table();
    if (!waitFor([&] {
            if (window.browser()->isLoading())
                return false;
            for (int row = 0; row < table->rows()->rowCount(); ++row)
                if (table->rows()->itemAt(row)->path == path)
                    return true;
            return false;
        }))
        return false;
    for (int row = 0; row < table->rows()->rowCount(); ++row) {
        if (table->rows()->itemAt(row)->path != path)
            continue;
        const QModelIndex index = table->model()->index(row, 0);
        table->scrollTo(index);
        clickAt(table->viewport(), table->visualRect(index).center());
    }
    return waitFor([&] {
        const auto selected = window.browser()->selectedItems();
        return selected.size() == 1 && selected.front().path == path;
    }, std::chrono::seconds(2));
}

// The download with no window, the window's toolbar Download (which opens the Transfers
// window) and the menu's Download with the Transfers window closed.
void runServer(Application& app, const char* protocol, const ServerConfig& config, const QString& password,
    const QString& remoteFolder, int runs)
{
    RemoteItem item;
    item.name = fileName;
    item.path = (remoteFolder == QStringLiteral("/") ? QString() : remoteFolder) + QLatin1Char('/') + fileName;
    item.kind = RemoteItem::Kind::file;
    item.size = transferFileBytes;
    const QString localFile = app.downloads() + QLatin1Char('/') + fileName;

    // Trusted and with its credentials before the queue meets it alone; a password typed in a
    // prompt is kept in memory the same way.
    ServerConfig server = config;
    server.initialPath = remoteFolder;
    BrowserWindow* window = openConnected(app, server, password);
    if (!window)
        return;
    window->close();
    waitFor([] { return false; }, std::chrono::milliseconds(300));

    for (int run = 0; run < runs; ++run) {
        print(protocol, "queue alone, no window", measure(app, localFile, [&] {
            (void)app.model->queue().enqueueDownloads({item}, server, app.downloads());
        }));
    }

    window = openConnected(app, server, password);
    if (!window)
        return;
    window->browserView()->setTranscriptShown(true);
    for (int run = 0; run < runs; ++run) {
        if (!selectFile(*window, item.path)) {
            std::fprintf(stderr, "the file is not listed\n");
            return;
        }
        print(protocol, "window, toolbar Download + Transfers window", measure(app, localFile, [&] {
            window->browserView()->toolbarAction(QStringLiteral("Download"))->trigger();
        }));
        if (QWidget* transfers = app.windows->transfersWindow())
            transfers->close();
        waitFor([] { return false; }, std::chrono::milliseconds(200));
        print(protocol, "window, menu Download, Transfers closed", measure(app, localFile, [&] {
            window->browserView()->downloadSelection();
        }));
    }
    window->close();
    waitFor([] { return false; }, std::chrono::milliseconds(300));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    printPlatformAndLoad();

    Application app;

    if (only.isEmpty() || only == QStringLiteral("sftp")) {
        // OpenSSH's sshd, logging in with a key as the current user; the file in a folder of its own.
        QTemporaryDir served;
        if (!makeTransferFile(served.filePath(fileName)))
            return 1;
        KestrovaTest::SshdServer sshd;
        if (!sshd.isRunning()) {
            std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.log()));
            return 1;
        }
        ServerConfig config = KestrovaTest::loopbackServerConfig(
            ServerProtocol::sftp, sshd.port(), KestrovaTest::SshdServer::currentUser());
        config.name = QStringLiteral("OpenSSH");
        config.authMethod = AuthMethod::keyFile;
        config.privateKeyPath = sshd.makeUserKey(QStringLiteral("ed25519"));
        runServer(app, "SFTP", config, QString(), served.path(), runs);
    }

    if (only.isEmpty() || only == QStringLiteral("ftp")) {
        // ProFTPD's plain FTP with a virtual user and a typed password.
        KestrovaTest::ProftpdServer proftpd(KestrovaTest::ProftpdOptions{.implicitTls = false});
        if (!proftpd.isRunning()) {
            std::fprintf(stderr, "proftpd: %s\n", qPrintable(proftpd.log()));
            return 1;
        }
        if (!makeTransferFile(proftpd.homeFolder() + QLatin1Char('/') + fileName))
            return 1;
        ServerConfig config = KestrovaTest::loopbackServerConfig(ServerProtocol::ftp, proftpd.ftpPort(), proftpd.username());
        config.name = QStringLiteral("ProFTPD");
        runServer(app, "FTP", config, proftpd.password(), QStringLiteral("/"), runs);
    }
    return 0;
}
