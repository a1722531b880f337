// FTP transfer throughput of FTPClient against curl's command-line tool, on the same 1 GiB
// file and the same local ProFTPD in the same run: download and upload, plain FTP and explicit
// FTPS. Each figure is the best of a few runs and counts the whole session (connect, login,
// transfer, goodbye) for both. Prints MB/s, the ratio FTPClient / curl, and this process's
// peak memory (curl runs as a child process and is not counted).
//
// Run: cmake --preset release && cmake --build --preset release --target FTPTransferBenchmark
//      build/release/Benchmarks/FTPTransferBenchmark [runs per case, default 5] [case filter]
// e.g. "FTPS" or "upload" runs only the cases whose name holds that text.

#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include "KestrovaCore/Protocols/FTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/ChildProcess.h"
#include "TransferBenchmarkSupport.h"
#include "Support/ProftpdServer.h"
#include "Support/RunTask.h"
#include "Support/TestCertificates.h"

using namespace Kestrova;
using namespace KestrovaBenchmark;

namespace {


using Clock = std::chrono::steady_clock;

struct Setup {
    KestrovaTest::ProftpdServer* server;
    QString localFolder;
    QString caFile;
};

// One session of FTPClient: connect, log in, move the file, close. Seconds, or a negative
// number on failure.
double runClient(const Setup& setup, bool tls, bool upload)
{
    ServerConfig config;
    config.id = QUuid::createUuid();
    config.serverProtocol = tls ? ServerProtocol::ftpsExplicit : ServerProtocol::ftp;
    config.host = QStringLiteral("127.0.0.1");
    config.port = setup.server->ftpPort();
    config.username = setup.server->username();

    const QString localPath = setup.localFolder + (upload ? QStringLiteral("/source.bin") : QStringLiteral("/ours.bin"));
    const int fd = ::open(QFile::encodeName(localPath).constData(),
        upload ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;

    const auto start = Clock::now();
    auto client = FTPClient::make(config, config.username, setup.server->password(), std::make_shared<TrustStore>(), 30,
        std::make_shared<Transcript>());
    bool ok = bool(KestrovaTest::runTask(client->open()));
    if (ok) {
        const auto moved = upload
            ? KestrovaTest::runTask(client->upload(fd, 0, transferFileBytes, QStringLiteral("/ours-upload.bin"), nullptr))
            : KestrovaTest::runTask(client->download(QStringLiteral("/source.bin"), 0, fd, nullptr));
        ok = moved && *moved == transferFileBytes;
        if (!moved)
            std::fprintf(stderr, "FTPClient: %s\n", qPrintable(moved.error().errorDescription()));
    }
    KestrovaTest::runTask(client->close());
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return ok ? seconds : -1;
}

// The same session with curl's command-line tool.
double runCurl(const Setup& setup, bool tls, bool upload)
{
    const QString base = QStringLiteral("ftp://127.0.0.1:%1/").arg(setup.server->ftpPort());
    QStringList arguments{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--user"),
        setup.server->username() + QLatin1Char(':') + setup.server->password()};
    if (tls)
        arguments << QStringLiteral("--ssl-reqd") << QStringLiteral("--cacert") << setup.caFile;
    if (upload)
        arguments << QStringLiteral("--upload-file") << setup.localFolder + QStringLiteral("/source.bin")
                  << base + QStringLiteral("curl-upload.bin");
    else
        arguments << QStringLiteral("--output") << setup.localFolder + QStringLiteral("/curl.bin")
                  << base + QStringLiteral("source.bin");
    const auto start = Clock::now();
    const int status = KestrovaTest::runCommand(QStringLiteral("curl"), arguments);
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    auto& authority = KestrovaTest::TestCertificates::authority();
    KestrovaTest::ProftpdServer server({.implicitTls = false});
    if (!server.isRunning()) {
        std::fprintf(stderr, "ProFTPD did not start:\n%s\n", qPrintable(server.log()));
        return 1;
    }
    QTemporaryDir localFolder;
    if (!localFolder.isValid() || !makeTransferFile(localFolder.filePath(QStringLiteral("source.bin")))
        || !QFile::copy(localFolder.filePath(QStringLiteral("source.bin")),
            server.homeFolder() + QStringLiteral("/source.bin"))) {
        std::fprintf(stderr, "Could not make the 1 GiB test file.\n");
        return 1;
    }
    const Setup setup{&server, localFolder.path(), authority.caCertificatePath()};

    std::printf("1 GiB over loopback, best of %d runs, whole session (login included)\n", runs);
    std::printf("%-22s %12s %12s %8s\n", "case", "FTPClient", "curl", "ratio");
    bool allOk = true;
    for (const bool tls : {false, true}) {
        for (const bool upload : {false, true}) {
            const QString name = QStringLiteral("%1 %2").arg(tls ? QStringLiteral("FTPS explicit") : QStringLiteral("FTP"),
                upload ? QStringLiteral("upload") : QStringLiteral("download"));
            if (!name.contains(filter))
                continue;
            double ours = 1e9, theirs = 1e9;
            for (int run = 0; run < runs; ++run) {
                // A fresh upload target each time: replacing a 1 GiB file whose pages are still
                // being written back would time the server's disk rather than the transfer.
                for (const QString& name : {QStringLiteral("/ours-upload.bin"), QStringLiteral("/curl-upload.bin")})
                    QFile::remove(server.homeFolder() + name);
                ::sync();
                // Alternate, so neither side always meets a warmer page cache.
                const double a = runClient(setup, tls, upload);
                const double b = runCurl(setup, tls, upload);
                if (a < 0 || b < 0) {
                    std::fprintf(stderr, "A run failed (FTPClient %s, curl %s).\n", a < 0 ? "failed" : "ok",
                        b < 0 ? "failed" : "ok");
                    allOk = false;
                    continue;
                }
                ours = std::min(ours, a);
                theirs = std::min(theirs, b);
            }
            const double oursRate = megabytesPerSecond(ours), theirRate = megabytesPerSecond(theirs);
            std::printf("%-22s %8.0f MB/s %7.0f MB/s %8.2f\n", qPrintable(name), oursRate, theirRate,
                theirRate > 0 ? oursRate / theirRate : 0.0);
        }
    }
    std::printf("peak memory of this process: %.1f MiB\n", peakMemoryKiB() / 1024.0);
    return allOk ? 0 : 1;
}
