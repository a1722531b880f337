// A whole folder through the transfer queue with its default 3 connections per server, against
// the peers a user would reach for, in one run on the same tree and the same local servers:
// OpenSSH's `sftp -r` (batch mode) for SFTP and lftp's `mirror --parallel=3` for FTP. The tree
// holds 1,000 files of 256 KiB and 4 of 128 MiB (768 MiB). Each side uploads the tree, then
// downloads it; every figure counts from the first call to the end of the last file, login
// included. Each run starts once the page cache is written out (sync), so that none pays for
// the writes of the one before it, and once the server has seen the last run's sessions end
// (ProFTPD's listener pauses 0.2 s after each signal, a session's end among them, and a login
// arriving then waits for it). The queue waits for each downloaded file's data to reach the
// disk before it puts the file in place; the peers leave theirs in the page cache, so their
// download figures leave that work out. Every figure is the best of the rounds, the peer's and
// the queue's runs taking turns. Prints MB/s (10^6 bytes per second) and files per second.
//
// Run: cmake --preset release && cmake --build --preset release --target TransferQueueFolderBenchmark
//      build/release/Benchmarks/TransferQueueFolderBenchmark [small files, default 1000] [large files, default 4]
//          [protocols: sftp, ftp or both, the default] [rounds, default 3]
// Needs sshd, sftp, ssh-keygen, proftpd and lftp (openssh-server, openssh-client,
// proftpd-basic, lftp); runs as root like the tests (ProFTPD's chroot).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Protocols/SFTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/ChildProcess.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
#include "Support/RunTask.h"
#include "Support/SshdServer.h"

using namespace Kestrova;
using Clock = std::chrono::steady_clock;

namespace {

struct Tree {
    int files = 0;
    std::uint64_t bytes = 0;
};

Tree makeTree(const QString& root, int smallFiles, int largeFiles)
{
    Tree tree;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (qsizetype index = 0; index < chunk.size(); ++index)
        chunk[index] = static_cast<char>((index * 2654435761u) >> 13);
    const auto write = [&](const QString& path, qint64 size) {
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        for (qint64 written = 0; written < size; written += chunk.size())
            file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
        ++tree.files;
        tree.bytes += static_cast<std::uint64_t>(size);
    };
    for (int index = 0; index < smallFiles; ++index)
        write(QStringLiteral("%1/small/%2/file-%3.bin").arg(root).arg(index / 100).arg(index), 256 * 1024);
    for (int index = 0; index < largeFiles; ++index)
        write(QStringLiteral("%1/large/file-%2.bin").arg(root).arg(index), 128ll * 1024 * 1024);
    return tree;
}

// Files and total size below a folder.
Tree measure(const QString& root)
{
    Tree tree;
    QDirIterator walk(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        ++tree.files;
        tree.bytes += static_cast<std::uint64_t>(walk.fileInfo().size());
    }
    return tree;
}

// Writes out what earlier runs left in the page cache, so that no run pays for the writes of
// the one before it (the peers leave their downloads unwritten; the queue waits for each
// downloaded file's data to reach the disk before it puts the file in place).
void settleDisk()
{
    ::sync();
    // The server's end of the last run's sessions.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
}

struct Server {
    ServerConfig config;
    Credentials credentials;
    std::shared_ptr<TrustStore> trust;
};

// Uploads `source` into `remoteParent`, or downloads `remoteFolder` into `localParent`.
double queueRun(const Server& server, bool downloading, const QString& local, const QString& remote)
{
    TransferQueue queue(AppSettings{});
    std::shared_ptr<ConnectionPool> pool = ConnectionPool::create(server.config, server.credentials,
        ConnectionFactory(server.trust, 60), std::make_shared<Transcript>(), queue.settings().connectionsPerServer);
    queue.setPoolProvider([pool](ServerConfig) -> QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> {
        std::shared_ptr<ConnectionPool> lent = pool;
        co_return lent;
    });
    settleDisk();
    const auto start = Clock::now();
    if (downloading) {
        RemoteItem folder;
        folder.name = remote.mid(remote.lastIndexOf(QLatin1Char('/')) + 1);
        folder.path = remote;
        folder.kind = RemoteItem::Kind::directory;
        if (!queue.enqueueDownloads({folder}, server.config, local))
            return -1;
    } else if (!queue.enqueueUploads({local}, remote, server.config)) {
        return -1;
    }
    while (queue.hasUnfinishedJobs())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& job : queue.jobs()) {
        if (job->state() != TransferJob::State::completed()) {
            std::fprintf(stderr, "%s: %s\n", job->name().toUtf8().constData(), job->state().failureText().toUtf8().constData());
            return -1;
        }
    }
    KestrovaTest::runTask(pool->closeAll());
    return seconds;
}

double timed(const QString& program, const QStringList& arguments)
{
    settleDisk();
    const auto start = Clock::now();
    QString output;
    const int status = KestrovaTest::runCommand(program, arguments, &output);
    if (status != 0) {
        std::fprintf(stderr, "%s failed (%d): %s\n", qPrintable(program), status, qPrintable(output.left(2000)));
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shortest of a side's runs; a failed run is none.
struct Best {
    double seconds = -1;
    void add(double run)
    {
        if (run > 0 && (seconds <= 0 || run < seconds))
            seconds = run;
    }
};

void report(const char* label, double seconds, const Tree& tree, double reference)
{
    if (seconds <= 0) {
        std::printf("%-34s failed\n", label);
        return;
    }
    std::printf("%-34s %7.2f s %8.1f MB/s %8.1f files/s", label, seconds, tree.bytes / 1e6 / seconds, tree.files / seconds);
    if (reference > 0)
        std::printf("   queue/peer = %.2f", reference / seconds);
    std::printf("\n");
    std::fflush(stdout);
}

// One protocol's comparison: the server, where its folders lie, and the peer.
struct Comparison {
    const char* protocol;
    Server server;
    // The remote folder the runs use, as the server names it and as it lies on this machine.
    QString remoteRoot;
    QString localRoot;
    QString peerUploadName;
    QString peerDownloadName;
    // Seconds of the peer's run, or -1: `source` into a remote folder, a remote tree into a
    // local folder (remote paths as the server names them).
    std::function<double(const QString& source, const QString& remoteFolder)> peerUpload;
    std::function<double(const QString& remoteTree, const QString& localFolder)> peerDownload;
};

// The uploads of `source` and the downloads of the uploaded tree, the peer's and the queue's
// runs taking turns for `rounds` rounds; prints each side's best run.
void compare(const Comparison& side, const QString& source, const QTemporaryDir& work, const Tree& tree, int rounds)
{
    Best peerUpload, queueUpload, peerDownload, queueDownload;
    bool whole = true;
    const QString name = QString::fromLatin1(side.protocol).toLower();
    for (int round = 0; round < rounds; ++round) {
        // Round 0's uploads stay: every round downloads them.
        const QString suffix = round == 0 ? QString() : QStringLiteral("-%1").arg(round);
        const QString peerUp = QStringLiteral("/peer") + suffix;
        const QString queueUp = QStringLiteral("/queue") + suffix;
        QDir().mkpath(side.localRoot + peerUp);
        peerUpload.add(side.peerUpload(source, side.remoteRoot + peerUp));
        QDir().mkpath(side.localRoot + queueUp);
        queueUpload.add(queueRun(side.server, false, source, side.remoteRoot + queueUp));
        if (round != 0) {
            QDir(side.localRoot + peerUp).removeRecursively();
            QDir(side.localRoot + queueUp).removeRecursively();
        }
        const QString peerDown = work.filePath(name + QStringLiteral("-peer-down"));
        QDir().mkpath(peerDown);
        peerDownload.add(side.peerDownload(side.remoteRoot + QStringLiteral("/peer/tree"), peerDown));
        const QString queueDown = work.filePath(name + QStringLiteral("-queue-down"));
        queueDownload.add(queueRun(side.server, true, queueDown, side.remoteRoot + QStringLiteral("/queue/tree")));
        whole = whole && measure(queueDown + QStringLiteral("/tree")).bytes == tree.bytes;
        QDir(peerDown).removeRecursively();
        QDir(queueDown).removeRecursively();
    }
    const auto label = [&](const char* direction, const QString& who) {
        return QStringLiteral("%1 %2, %3").arg(QLatin1String(side.protocol), QLatin1String(direction), who).toUtf8();
    };
    report(label("upload", side.peerUploadName).constData(), peerUpload.seconds, tree, 0);
    report(label("upload", QStringLiteral("queue (3 connections)")).constData(), queueUpload.seconds, tree,
        peerUpload.seconds);
    report(label("download", side.peerDownloadName).constData(), peerDownload.seconds, tree, 0);
    report(label("download", QStringLiteral("queue")).constData(), queueDownload.seconds, tree, peerDownload.seconds);
    if (!whole)
        std::printf("%s queue download incomplete\n", side.protocol);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int smallFiles = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int largeFiles = argc > 2 ? std::atoi(argv[2]) : 4;
    const QString protocols = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("both");
    const bool runsSFTP = protocols != QStringLiteral("ftp");
    const bool runsFTP = protocols != QStringLiteral("sftp");
    const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 3);

    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("tree"));
    const Tree tree = makeTree(source, smallFiles, largeFiles);
    std::printf("tree: %d files, %.1f MB\n", tree.files, tree.bytes / 1e6);

    // SFTP: OpenSSH's sshd, logging in with a key as the current user.
    KestrovaTest::SshdServer sshd;
    const QString key = sshd.makeUserKey(QStringLiteral("ed25519"));
    Server sftp;
    sftp.config = KestrovaTest::loopbackServerConfig(ServerProtocol::sftp, sshd.port(), KestrovaTest::SshdServer::currentUser());
    sftp.config.authMethod = AuthMethod::keyFile;
    sftp.config.privateKeyPath = key;
    sftp.trust = std::make_shared<TrustStore>();
    auto first = KestrovaTest::runTask(SFTPClient::open(sftp.config, {}, sftp.trust, 30, std::make_shared<Transcript>()));
    if (!first && first.error().kind() == RemoteError::Kind::hostKeyUnknown)
        (void)sftp.trust->trust(sftp.config.endpoint(), TrustStore::Record::Kind::sshHostKey,
            first.error().hostKey().algorithm, first.error().hostKey().fingerprint);
    QTemporaryDir sftpRemote;
    const auto sshArguments = [&](const QString& batch) {
        return QStringList{QStringLiteral("-q"), QStringLiteral("-b"), batch, QStringLiteral("-i"), key, QStringLiteral("-P"),
            QString::number(sshd.port()), QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
            QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"),
            QStringLiteral("BatchMode=yes"), KestrovaTest::SshdServer::currentUser() + QStringLiteral("@127.0.0.1")};
    };
    const auto batchFile = [&](const QString& name, const QString& command) {
        const QString path = work.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(command.toUtf8() + '\n');
        return path;
    };

    if (runsSFTP) {
        Comparison side{"SFTP", sftp, sftpRemote.path(), sftpRemote.path(), QStringLiteral("OpenSSH sftp -r"),
            QStringLiteral("OpenSSH sftp -r"),
            [&](const QString& from, const QString& remoteFolder) {
                return timed(QStringLiteral("sftp"),
                    sshArguments(batchFile(QStringLiteral("put"), QStringLiteral("put -r %1 %2").arg(from, remoteFolder))));
            },
            [&](const QString& remoteTree, const QString& localFolder) {
                return timed(QStringLiteral("sftp"),
                    sshArguments(batchFile(QStringLiteral("get"), QStringLiteral("get -r %1 %2").arg(remoteTree, localFolder))));
            }};
        compare(side, source, work, tree, rounds);
        QDir(sftpRemote.path()).removeRecursively();
    }

    // FTP: ProFTPD with a virtual user confined to its home.
    KestrovaTest::ProftpdOptions options;
    options.implicitTls = false;
    KestrovaTest::ProftpdServer proftpd(options);
    if (!proftpd.isRunning()) {
        std::fprintf(stderr, "proftpd: %s\n", qPrintable(proftpd.log()));
        return 1;
    }
    Server ftp;
    ftp.config = KestrovaTest::loopbackServerConfig(ServerProtocol::ftp, proftpd.ftpPort(), proftpd.username());
    ftp.credentials.password = proftpd.password();
    ftp.trust = std::make_shared<TrustStore>();
    const auto lftp = [&](const QString& commands) {
        return QStringList{QStringLiteral("-u"), proftpd.username() + QLatin1Char(',') + proftpd.password(),
            QStringLiteral("-p"), QString::number(proftpd.ftpPort()), QStringLiteral("-e"),
            QStringLiteral("set ftp:ssl-allow no; ") + commands + QStringLiteral("; quit"), QStringLiteral("127.0.0.1")};
    };
    if (runsFTP) {
        Comparison side{"FTP", ftp, QString(), proftpd.homeFolder(), QStringLiteral("lftp mirror -R --parallel=3"),
            QStringLiteral("lftp mirror --parallel=3"),
            [&](const QString& from, const QString& remoteFolder) {
                return timed(QStringLiteral("lftp"),
                    lftp(QStringLiteral("mirror -R --parallel=3 %1 %2/tree").arg(from, remoteFolder)));
            },
            [&](const QString& remoteTree, const QString& localFolder) {
                return timed(QStringLiteral("lftp"), lftp(QStringLiteral("mirror --parallel=3 %1 %2").arg(remoteTree, localFolder)));
            }};
        compare(side, source, work, tree, rounds);
    }
    return 0;
}
