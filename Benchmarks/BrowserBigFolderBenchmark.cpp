// A folder of 100,000 files from real servers in a browser window, and a folder of 10,000 small
// files downloaded through the queue from the same servers: OpenSSH's sshd (SFTP) and ProFTPD
// (plain FTP), with the whole application built as main() builds it.
//
// The listing is timed from the double-click on the folder's row until the table shows all
// of its rows and has painted them, with the UI thread's longest event-loop stall meanwhile
// (goal: under 16 ms). Side by side, the peers list the same folder: `lftp -e 'cls -1 big'`
// (FTP) and OpenSSH's `sftp -b` with `ls -1 big` (SFTP). A peer's figure is the time of its
// command less the time of the same command listing an empty folder, so that neither its
// start, its login nor its goodbye is counted (the window is connected before the double-click).
// The download is timed from the queueing of the folder until its last job has ended, with
// the longest stall meanwhile.
//
// Run: cmake --preset release && cmake --build --preset release --target BrowserBigFolderBenchmark
//      build/release/Benchmarks/BrowserBigFolderBenchmark [runs, default 3] [sftp|ftp]
// Needs sshd, ssh-keygen, sftp, proftpd and lftp; runs as root like the tests (ProFTPD's chroot).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "BrowserBenchmarkSupport.h"
#include "EventLoopProbes.h"
#include "KestrovaCore/Transfers/TransferJob.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Views/FileTableModel.h"
#include "KestrovaFTP/Views/FileTableView.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
#include "Support/SshdServer.h"

using namespace Kestrova;
using namespace KestrovaBenchmark;

namespace {

constexpr int bigFolderFiles = 100000;
constexpr int smallFolderFiles = 10000;
const QString bigFolder = QStringLiteral("big");
const QString emptyFolder = QStringLiteral("empty");
const QString smallFolder = QStringLiteral("small");

// The three folders under `parent`: 100,000 files of a few bytes, none, and 10,000 of 1 KiB.
bool makeFolders(const QString& parent, uid_t owner, gid_t group)
{
    const QByteArray small(1024, 'k');
    auto fill = [&](const QString& name, int count, const QByteArray& content) {
        const QString folder = parent + QLatin1Char('/') + name;
        if (!QDir().mkpath(folder) || chown(QFile::encodeName(folder).constData(), owner, group) != 0)
            return false;
        for (int index = 0; index < count; ++index) {
            const QByteArray path = QFile::encodeName(folder + QStringLiteral("/file-%1.txt").arg(index, 6, 10, QLatin1Char('0')));
            const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (descriptor < 0)
                return false;
            const bool written = ::write(descriptor, content.constData(), content.size()) == content.size();
            ::close(descriptor);
            if (!written || chown(path.constData(), owner, group) != 0)
                return false;
        }
        return true;
    };
    return fill(bigFolder, bigFolderFiles, QByteArrayLiteral("content")) && fill(emptyFolder, 0, {})
        && fill(smallFolder, smallFolderFiles, small);
}

// Seconds a peer's command takes, or a negative number when it fails.
double timeCommand(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted())
        return -1;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

// The time of listing `folder` less the time of listing the empty one, best of `runs`.
double peerListingSeconds(const std::function<double(const QString&)>& list, int runs)
{
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        const double full = list(bigFolder);
        const double empty = list(emptyFolder);
        if (full < 0 || empty < 0)
            return -1;
        best = best < 0 ? full - empty : std::min(best, full - empty);
    }
    return best;
}

struct Measured {
    bool ok = false;
    double seconds = 0;
    double longestStall = 0;
    int stallsOver16 = 0;
    TimedApplication::SlowestEvent slowestEvent;
};

// Marks the first paint of the table's viewport once the table shows `rows` rows.
class PaintWatch final : public QObject {
public:
    PaintWatch(FileTableView* table, int rows) : table_(table), rows_(rows) { table_->viewport()->installEventFilter(this); }
    ~PaintWatch() override { table_->viewport()->removeEventFilter(this); }
    bool painted() const { return painted_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && table_->rows()->rowCount() == rows_)
            painted_ = true;
        return false;
    }

private:
    FileTableView* table_;
    int rows_;
    bool painted_ = false;
};

int rowOf(FileTableView* table, const QString& name)
{
    for (int row = 0; row < table->rows()->rowCount(); ++row)
        if (table->rows()->itemAt(row)->name == name)
            return row;
    return -1;
}

// A double-click on the folder's row, as the window system delivers one.
void doubleClickRow(FileTableView* table, int row)
{
    const QModelIndex index = table->model()->index(row, 0);
    table->scrollTo(index);
    const QPointF local(table->visualRect(index).center());
    const QPointF global(table->viewport()->mapToGlobal(local));
    QWidget* viewport = table->viewport();
    for (const auto& [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
             std::pair{QEvent::MouseButtonRelease, Qt::NoButton}, std::pair{QEvent::MouseButtonDblClick, Qt::LeftButton},
             std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
        QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

Measured listBigFolder(BrowserWindow& window, const QString& parentPath)
{
    BrowserModel* browser = window.browser().get();
    FileTableView* table = window.browserView()->table();
    Measured measured;
    if (!waitFor([&] { return !browser->isLoading() && rowOf(table, bigFolder) >= 0; }))
        return measured;
    PaintWatch watch(table, bigFolderFiles);
    EventLoopStallMeter meter;
    meter.start();
    timedApplication()->takeSlowest();
    const auto begin = Clock::now();
    doubleClickRow(table, rowOf(table, bigFolder));
    measured.ok = waitFor([&] { return watch.painted(); }, std::chrono::minutes(2));
    measured.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    measured.longestStall = meter.stop();
    measured.stallsOver16 = meter.stallsOverFrame();
    measured.slowestEvent = timedApplication()->takeSlowest();
    // Back to the parent for the next run.
    (void)browser->navigate(parentPath, true);
    waitFor([&] { return !browser->isLoading() && rowOf(table, bigFolder) >= 0; });
    return measured;
}

Measured downloadSmallFolder(Application& app, const ServerConfig& server, const QString& parentPath)
{
    RemoteItem folder;
    folder.name = smallFolder;
    folder.path = (parentPath == QStringLiteral("/") ? QString() : parentPath) + QLatin1Char('/') + smallFolder;
    folder.kind = RemoteItem::Kind::directory;
    const QString target = app.downloads() + QLatin1Char('/') + smallFolder;
    QDir(target).removeRecursively();
    TransferQueue& queue = app.model->queue();
    queue.removeFinished();
    EventLoopStallMeter meter;
    meter.start();
    timedApplication()->takeSlowest();
    const auto begin = Clock::now();
    (void)queue.enqueueDownloads({folder}, server, app.downloads());
    Measured measured;
    const bool ended = waitFor([&] { return !queue.jobs().empty() && !queue.hasUnfinishedJobs(); }, std::chrono::minutes(5));
    measured.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    measured.longestStall = meter.stop();
    measured.stallsOver16 = meter.stallsOverFrame();
    measured.slowestEvent = timedApplication()->takeSlowest();
    const auto completed = std::count_if(queue.jobs().begin(), queue.jobs().end(),
        [](const auto& job) { return job->state().kind() == TransferJob::State::Kind::completed; });
    measured.ok = ended && QDir(target).entryList(QDir::Files).size() == smallFolderFiles;
    if (!measured.ok)
        std::fprintf(stderr, "download: %lld of %d jobs completed\n", static_cast<long long>(completed), smallFolderFiles);
    QDir(target).removeRecursively();
    return measured;
}

void print(const char* protocol, const char* label, const Measured& measured)
{
    if (!measured.ok) {
        std::printf("%-5s %-34s failed\n", protocol, label);
        return;
    }
    std::printf("%-5s %-34s %7.3f s   longest stall %6.1f ms   stalls > 16 ms: %d\n", protocol, label, measured.seconds,
        measured.longestStall, measured.stallsOver16);
    std::printf("      slowest event %.1f ms: %s\n", measured.slowestEvent.milliseconds,
        qPrintable(measured.slowestEvent.what));
    std::fflush(stdout);
}

void printPeer(const char* protocol, const char* label, double seconds)
{
    if (seconds < 0)
        std::printf("%-5s %-34s failed\n", protocol, label);
    else
        std::printf("%-5s %-34s %7.3f s\n", protocol, label, seconds);
    std::fflush(stdout);
}

void runServer(Application& app, const char* protocol, ServerConfig server, const QString& password,
    const QString& parentPath, int runs, const std::function<double(const QString&)>& peerList, const char* peerLabel)
{
    server.initialPath = parentPath;
    BrowserWindow* window = openConnected(app, server, password);
    if (!window)
        return;
    for (int run = 0; run < runs; ++run) {
        print(protocol, "window: double-click to painted", listBigFolder(*window, parentPath));
        printPeer(protocol, peerLabel, peerListingSeconds(peerList, 1));
    }
    window->close();
    waitFor([] { return false; }, std::chrono::milliseconds(300));
    for (int run = 0; run < runs; ++run)
        print(protocol, "queue: download 10,000 files", downloadSmallFolder(app, server, parentPath));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    printPlatformAndLoad();

    Application app;

    if (only.isEmpty() || only == QStringLiteral("sftp")) {
        QTemporaryDir served;
        if (!makeFolders(served.path(), getuid(), getgid()))
            return 1;
        KestrovaTest::SshdServer sshd;
        if (!sshd.isRunning()) {
            std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.log()));
            return 1;
        }
        ServerConfig config
            = KestrovaTest::loopbackServerConfig(ServerProtocol::sftp, sshd.port(), KestrovaTest::SshdServer::currentUser());
        config.name = QStringLiteral("OpenSSH");
        config.authMethod = AuthMethod::keyFile;
        config.privateKeyPath = sshd.makeUserKey(QStringLiteral("ed25519"));
        const QString destination = KestrovaTest::SshdServer::currentUser() + QStringLiteral("@127.0.0.1");
        auto peerList = [&](const QString& folder) {
            const QByteArray batch = QStringLiteral("ls -1 %1/%2\n").arg(served.path(), folder).toUtf8();
            return timeCommand(QStringLiteral("sftp"),
                {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-"), QStringLiteral("-i"), config.privateKeyPath.value_or(QString()),
                    QStringLiteral("-P"), QString::number(sshd.port()), QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
                    QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"), destination},
                batch);
        };
        runServer(app, "SFTP", config, QString(), served.path(), runs, peerList, "sftp -b: ls -1 (listing only)");
    }

    if (only.isEmpty() || only == QStringLiteral("ftp")) {
        KestrovaTest::ProftpdServer proftpd(KestrovaTest::ProftpdOptions{.implicitTls = false});
        if (!proftpd.isRunning()) {
            std::fprintf(stderr, "proftpd: %s\n", qPrintable(proftpd.log()));
            return 1;
        }
        const QFileInfo home(proftpd.homeFolder());
        if (!makeFolders(proftpd.homeFolder(), home.ownerId(), home.groupId()))
            return 1;
        ServerConfig config = KestrovaTest::loopbackServerConfig(ServerProtocol::ftp, proftpd.ftpPort(), proftpd.username());
        config.name = QStringLiteral("ProFTPD");
        auto peerList = [&](const QString& folder) {
            return timeCommand(QStringLiteral("lftp"),
                {QStringLiteral("-u"), proftpd.username() + QLatin1Char(',') + proftpd.password(), QStringLiteral("-p"),
                    QString::number(proftpd.ftpPort()), QStringLiteral("-e"),
                    QStringLiteral("set ftp:ssl-allow no; cls -1 %1; quit").arg(folder), QStringLiteral("127.0.0.1")});
        };
        runServer(app, "FTP", config, proftpd.password(), QStringLiteral("/"), runs, peerList, "lftp: cls -1 (listing only)");
    }
    return 0;
}
