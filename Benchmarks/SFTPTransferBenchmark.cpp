// SFTP transfer throughput of SFTPClient against the local OpenSSH sshd, on one 1 GiB file, in
// the same run as two peers: OpenSSH's own sftp client (batch mode, a child process) and a bare
// libssh2 loop on one session that reads and writes 2 MiB per call (the library's own ceiling;
// SFTPClient runs on the same library). Each figure is the best of a few runs; the SFTPClient
// and sftp figures count the whole session (connect, login, transfer, goodbye), the bare loop
// only the transfer. Prints MB/s (10^6 bytes per second), the ratios and this process's peak
// memory (getrusage; the sftp child is not counted).
//
// Run: cmake --preset release && cmake --build --preset release --target SFTPTransferBenchmark
//      build/release/Benchmarks/SFTPTransferBenchmark [runs per case, default 3]
// Needs sshd, sftp and ssh-keygen (openssh-server, openssh-client); logs in as the current user
// with a key, so it runs as any user that sshd accepts (root on CI machines).

#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "CKestrova/kv_init.h"
#include "CKestrova/kv_socket.h"
#include "CKestrova/kv_ssh.h"
#include "KestrovaCore/Protocols/SFTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/ChildProcess.h"
#include "TransferBenchmarkSupport.h"
#include "Support/RunTask.h"
#include "Support/SshdServer.h"

using namespace Kestrova;
using namespace KestrovaBenchmark;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t bareCallBytes = 2 * 1024 * 1024;

struct Bench {
    KestrovaTest::SshdServer* server;
    QString key;
    QString user;
    QString folder;
    std::shared_ptr<TrustStore> trust;

    ServerConfig config() const
    {
        ServerConfig config;
        config.id = QUuid::createUuid();
        config.host = QStringLiteral("127.0.0.1");
        config.port = server->port();
        config.username = user;
        config.authMethod = AuthMethod::keyFile;
        config.privateKeyPath = key;
        return config;
    }
    QString source() const { return folder + QStringLiteral("/source.bin"); }
    QString target() const { return folder + QStringLiteral("/target.bin"); }
};

// Each run gives its seconds, or a negative value when it failed.

double clientRun(const Bench& bench, bool downloading)
{
    // Timed as the bare loop is: from the open session to the closed file, without the login
    // and without truncating the previous run's 1 GiB target.
    auto opened = KestrovaTest::runTask(
        SFTPClient::open(bench.config(), {}, bench.trust, 60, std::make_shared<Transcript>()));
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().errorDescription().toUtf8().constData());
        return -1;
    }
    auto client = *opened;
    const QString local = downloading ? bench.target() : bench.source();
    const int file = ::open(QFile::encodeName(local).constData(),
        downloading ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
    const auto start = Clock::now();
    std::atomic<std::uint64_t> progress{0};
    auto report = [&progress](std::uint64_t done) { progress.store(done, std::memory_order_relaxed); };
    auto moved = downloading
        ? KestrovaTest::runTask(client->download(bench.source(), 0, file, report))
        : KestrovaTest::runTask(client->upload(file, 0, transferFileBytes, bench.target(), report));
    ::close(file);
    const auto ended = Clock::now();
    KestrovaTest::runTask(client->close());
    if (!moved || *moved != transferFileBytes) {
        std::fprintf(stderr, "transfer: %s\n",
            moved ? "short" : moved.error().errorDescription().toUtf8().constData());
        return -1;
    }
    return std::chrono::duration<double>(ended - start).count();
}

double opensshRun(const Bench& bench, bool downloading)
{
    const QString batch = bench.folder + QStringLiteral("/batch");
    QFile file(batch);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    file.write(downloading ? QStringLiteral("get %1 %2\n").arg(bench.source(), bench.target()).toUtf8()
                           : QStringLiteral("put %1 %2\n").arg(bench.source(), bench.target()).toUtf8());
    file.close();
    const auto start = Clock::now();
    const int status = KestrovaTest::runCommand(QStringLiteral("sftp"),
        {QStringLiteral("-q"), QStringLiteral("-b"), batch, QStringLiteral("-i"), bench.key, QStringLiteral("-P"),
            QString::number(bench.server->port()), QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
            QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"),
            QStringLiteral("BatchMode=yes"), bench.user + QStringLiteral("@127.0.0.1")});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 && QFileInfo(bench.target()).size() == static_cast<qint64>(transferFileBytes) ? seconds : -1;
}

// The library's own speed: one session, blocking calls of `callBytes`, nothing else.
double bareRun(const Bench& bench, bool downloading, std::size_t callBytes)
{
    std::array<char, 512> error{};
    const int socket = kv_tcp_connect("127.0.0.1", bench.server->port(), 60000, error.data(), error.size());
    if (socket < 0)
        return -1;
    LIBSSH2_SESSION* session = kv_ssh_session_new();
    libssh2_session_set_blocking(session, 1);
    double seconds = -1;
    LIBSSH2_SFTP* sftp = nullptr;
    const QByteArray user = bench.user.toUtf8();
    const QByteArray key = QFile::encodeName(bench.key);
    if (libssh2_session_handshake(session, socket) == 0
        && kv_ssh_auth_keyfile(session, user.constData(), key.constData(), nullptr) == 0
        && (sftp = libssh2_sftp_init(session)) != nullptr) {
        const QByteArray remote = (downloading ? bench.source() : bench.target()).toUtf8();
        const QString localPath = downloading ? bench.target() : bench.source();
        const int local = ::open(QFile::encodeName(localPath).constData(),
            downloading ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
        std::vector<char> buffer(callBytes);
        const auto start = Clock::now();
        LIBSSH2_SFTP_HANDLE* handle = libssh2_sftp_open_ex(sftp, remote.constData(),
            static_cast<unsigned>(remote.size()),
            downloading ? LIBSSH2_FXF_READ : LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644,
            LIBSSH2_SFTP_OPENFILE);
        std::uint64_t total = 0;
        bool ok = handle != nullptr;
        while (ok && total < transferFileBytes) {
            if (downloading) {
                const ssize_t got = libssh2_sftp_read(handle, buffer.data(), buffer.size());
                if (got <= 0 || ::write(local, buffer.data(), static_cast<std::size_t>(got)) != got)
                    ok = got == 0 && total == transferFileBytes;
                else
                    total += static_cast<std::uint64_t>(got);
                if (got == 0)
                    break;
            } else {
                const ssize_t got = ::read(local, buffer.data(), buffer.size());
                if (got <= 0) {
                    ok = false;
                    break;
                }
                for (ssize_t sent = 0; ok && sent < got;) {
                    const ssize_t accepted = libssh2_sftp_write(handle, buffer.data() + sent, static_cast<std::size_t>(got - sent));
                    ok = accepted > 0;
                    sent += accepted;
                }
                total += static_cast<std::uint64_t>(got);
            }
        }
        if (handle && libssh2_sftp_close_handle(handle) != 0)
            ok = false;
        if (ok && total == transferFileBytes)
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ::close(local);
    }
    if (sftp)
        libssh2_sftp_shutdown(sftp);
    libssh2_session_disconnect(session, "Bye");
    libssh2_session_free(session);
    ::close(socket);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (kv_global_init() != 0) {
        std::fprintf(stderr, "libssh2 failed to start\n");
        return 1;
    }

    KestrovaTest::SshdServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "sshd did not start:\n%s\n", server.log().toUtf8().constData());
        return 1;
    }
    QTemporaryDir folder;
    Bench bench{&server, server.makeUserKey(QStringLiteral("ed25519")), KestrovaTest::SshdServer::currentUser(),
        folder.path(), std::make_shared<TrustStore>()};
    // Trust on first contact, as the user would.
    auto first = KestrovaTest::runTask(
        SFTPClient::open(bench.config(), {}, bench.trust, 60, std::make_shared<Transcript>()));
    if (first || first.error().kind() != RemoteError::Kind::hostKeyUnknown) {
        std::fprintf(stderr, "unexpected first contact\n");
        return 1;
    }
    (void)bench.trust->trust(bench.config().endpoint(), TrustStore::Record::Kind::sshHostKey,
        first.error().hostKey().algorithm, first.error().hostKey().fingerprint);
    if (!makeTransferFile(bench.source())) {
        std::fprintf(stderr, "could not make the 1 GiB file in %s\n", folder.path().toUtf8().constData());
        return 1;
    }

    std::printf("SFTP, 1 GiB file, local OpenSSH sshd, best of %d; SFTPClient calls of %zu KiB\n", runs,
        SFTPClient::transferChunkSize / 1024);
    long clientPeakKiB = 0;
    for (const bool downloading : {true, false}) {
        const char* direction = downloading ? "download" : "upload";
        // Interleaved, so the page cache and the machine's load treat all three alike.
        double client = -1, openssh = -1, bare = -1;
        auto keepBest = [](double& bestSoFar, double seconds) {
            if (seconds > 0 && (bestSoFar < 0 || seconds < bestSoFar))
                bestSoFar = seconds;
        };
        for (int run = 0; run < runs; ++run) {
            keepBest(client, clientRun(bench, downloading));
            clientPeakKiB = std::max(clientPeakKiB, peakMemoryKiB());
            keepBest(bare, bareRun(bench, downloading, bareCallBytes));
            keepBest(openssh, opensshRun(bench, downloading));
        }
        const double bareSmall = bareRun(bench, downloading, 256 * 1024);
        std::printf("%-8s SFTPClient %7.1f MB/s | bare libssh2 (2 MiB calls) %7.1f MB/s | bare libssh2 (256 KiB calls) "
                    "%7.1f MB/s | OpenSSH sftp %7.1f MB/s\n",
            direction, megabytesPerSecond(client), megabytesPerSecond(bare), megabytesPerSecond(bareSmall),
            megabytesPerSecond(openssh));
        std::printf("%-8s SFTPClient / bare libssh2 = %.2f, SFTPClient / OpenSSH sftp = %.2f\n", direction,
            bare > 0 && client > 0 ? bare / client : 0.0, openssh > 0 && client > 0 ? openssh / client : 0.0);
        std::fflush(stdout);
    }
    std::printf("peak memory of this process: %.1f MiB after the SFTPClient runs, %.1f MiB at the end\n",
        clientPeakKiB / 1024.0, peakMemoryKiB() / 1024.0);
    return 0;
}
