/*
 * Runs the real FTP and SFTP clients against local servers with a FaultProxy in between, and
 * checks which error a broken connection turns into. Each test starts its server, points the
 * client's configuration at the proxy's port and opens the client through it; a fault cuts, resets
 * or stalls a connection after a given number of bytes. Requests are coroutine tasks that
 * runTask() drives to their end. The tests then compare the outcome with the proxy's own counters,
 * which tell whether the planned fault really acted.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "KestrovaCore/Protocols/FTPClient.h"
#include "KestrovaCore/Protocols/SFTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/FaultProxy.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/SshdServer.h"

using namespace Kestrova;
using namespace KestrovaTest;

namespace {

using Action = FaultProxy::Action;
using Channel = FaultProxy::Channel;
using Direction = FaultProxy::Direction;

// Fills the buffer with a repeatable sequence: index 1 gives 131, index 2 gives 262 & 0xFF = 6.
// The index / 251 term keeps it from repeating every 256 bytes: index 256 gives 1 where index 0
// gives 0.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = static_cast<char>((index * 131 + index / 251) & 0xFF);
    return bytes;
}

// False when the file can't be opened or takes fewer bytes than given. QFile flushes and closes as
// it goes out of scope, so a caller can hand the path on at once.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct LocalFile {
    int fd = -1;
    // The mode 0600 counts only when O_CREAT makes a new file. O_CLOEXEC keeps the descriptor out
    // of child processes started meanwhile. A failed open leaves -1, which the destructor skips.
    LocalFile(const QString& path, int flags) : fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600)) {}
    ~LocalFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

TEST(FaultProxy, ACutResetOrStalledSshSessionEndsTheSftpClientsRequest)
{
    SshdServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // Port 0 only fills the place: each case below sets config.port to its own proxy's port before
    // connecting.
    ServerConfig config = loopbackServerConfig(ServerProtocol::sftp, 0, SshdServer::currentUser());
    config.authMethod = AuthMethod::keyFile;
    config.privateKeyPath = server.makeUserKey(QStringLiteral("ed25519"));

    const struct {
        Action action;
        const char* name;
        RemoteError expected;
    } cases[] = {{Action::cut, "cut", RemoteError::disconnected()}, {Action::reset, "reset", RemoteError::disconnected()},
        {Action::stall, "stall", RemoteError::timedOut()}};
    for (const auto& [action, name, expected] : cases) {
        SCOPED_TRACE(name);
        FaultProxy proxy(server.port());
        ASSERT_TRUE(proxy.isRunning());
        config.port = proxy.port();
        // Every connection through this proxy is new to the trust store: trust what it shows.
        auto trust = std::make_shared<TrustStore>();
        // With an empty trust store this open must fail, and its error carries the host key that
        // is then recorded. The same store goes to the second open, which therefore succeeds.
        auto first = runTask(SFTPClient::open(config, {}, trust, 10, std::make_shared<Transcript>()));
        ASSERT_FALSE(first);
        ASSERT_EQ(first.error().kind(), RemoteError::Kind::hostKeyUnknown) << first.error();
        (void)trust->trust(config.endpoint(), TrustStore::Record::Kind::sshHostKey, first.error().hostKey().algorithm,
            first.error().hostKey().fingerprint);
        auto opened = runTask(SFTPClient::open(config, {}, trust, 2, std::make_shared<Transcript>()));
        ASSERT_TRUE(opened) << opened.error();
        auto client = *opened;
        // The refused open was connection 1 and the trusted one is connection 2, the number the
        // fault below has to name.
        EXPECT_EQ(proxy.connectionCount(Channel::control), 2);

        // From now on: the next request of the second session meets a dead connection.
        proxy.addFault({.connection = 2, .direction = Direction::toServer, .afterBytes = 0, .action = action});
        auto result = runTask(client->stat(QStringLiteral("/")));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), expected);
        EXPECT_FALSE(client->isAlive());
        EXPECT_EQ(proxy.faultsActed(), 1);
        runTask(client->close());
    }
}

TEST(FaultProxy, ACutPassiveDataConnectionFailsTheFtpDownloadThatUsedIt)
{
    ProftpdServer server({.implicitTls = false});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const QByteArray content = pattern(3 * 1024 * 1024);
    ASSERT_TRUE(writeFile(server.homeFolder() + QStringLiteral("/big.bin"), content));
    QTemporaryDir local;

    FaultProxy proxy(server.ftpPort(), FaultProxy::Mode::ftp);
    ASSERT_TRUE(proxy.isRunning());
    // The second data connection only: the first download goes through whole.
    proxy.addFault({.channel = Channel::data, .connection = 2, .direction = Direction::toClient,
        .afterBytes = 1024 * 1024, .action = Action::cut});
    const ServerConfig config = loopbackServerConfig(ServerProtocol::ftp, proxy.port(), server.username());
    auto client = FTPClient::make(
        config, config.username, server.password(), std::make_shared<TrustStore>(), 10, std::make_shared<Transcript>());
    ASSERT_TRUE(runTask(client->open()));

    // The order matters: the whole download takes the first data connection and the cut one the
    // second, which is the one the fault was set for.
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        const QString target = local.filePath(cut ? QStringLiteral("cut.bin") : QStringLiteral("whole.bin"));
        LocalFile file(target, O_WRONLY | O_CREAT | O_TRUNC);
        const int dataConnectionsBefore = proxy.connectionCount(Channel::data);
        auto written = runTask(client->download(QStringLiteral("/big.bin"), 0, file.fd, {}));
        // Every download went through a data connection of the proxy.
        EXPECT_EQ(proxy.connectionCount(Channel::data), dataConnectionsBefore + 1);
        if (!cut) {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(*written, static_cast<std::uint64_t>(content.size()));
            continue;
        }
        EXPECT_FALSE(written) << "a cut download was reported as complete";
        // The fault let 1 MiB of the 3 MiB through, and exactly that much must be in the file:
        // what arrived before the cut is written out, neither dropped nor padded.
        EXPECT_EQ(QFileInfo(target).size(), 1024 * 1024);
    }
    EXPECT_EQ(proxy.faultsActed(), 1);
    runTask(client->close());
}

// A server that stops answering, on the control connection or on a passive data connection in
// the middle of a download or upload, ends the request once, at the time-out: the connection is
// then dead and what waited behind the stalled request fails without a time-out of its own.
TEST(FaultProxy, AStalledFtpRequestEndsAtTheTimeOutAndWhatWaitsBehindItFailsAtOnce)
{
    using namespace std::chrono_literals;
    constexpr auto timeout = 2s;
    ProftpdServer server({.implicitTls = false});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const QByteArray content = pattern(3 * 1024 * 1024);
    ASSERT_TRUE(writeFile(server.homeFolder() + QStringLiteral("/big.bin"), content));
    // Larger than what the socket buffers on the way hold, so that the upload really waits.
    const QByteArray upload = pattern(24 * 1024 * 1024);
    QTemporaryDir local;
    ASSERT_TRUE(writeFile(local.filePath(QStringLiteral("up.bin")), upload));

    enum class Operation { stat, download, upload };
    const struct {
        Operation operation;
        const char* name;
        FaultProxy::Fault fault;
    } cases[] = {
        {Operation::stat, "control reply", {.channel = Channel::control, .direction = Direction::toClient,
                                               .afterBytes = 0, .action = Action::stall}},
        {Operation::download, "download data", {.channel = Channel::data, .direction = Direction::toClient,
                                                   .afterBytes = 1024 * 1024, .action = Action::stall}},
        {Operation::upload, "upload data", {.channel = Channel::data, .direction = Direction::toServer,
                                               .afterBytes = 1024 * 1024, .action = Action::stall}},
    };
    for (const auto& [operation, name, fault] : cases) {
        SCOPED_TRACE(name);
        FaultProxy proxy(server.ftpPort(), FaultProxy::Mode::ftp);
        ASSERT_TRUE(proxy.isRunning());
        const ServerConfig config = loopbackServerConfig(ServerProtocol::ftp, proxy.port(), server.username());
        auto client = FTPClient::make(config, config.username, server.password(), std::make_shared<TrustStore>(),
            static_cast<int>(timeout.count()), std::make_shared<Transcript>());
        ASSERT_TRUE(runTask(client->open()));
        // Set only after open() has finished. The control fault acts from byte 0, so set any
        // earlier it would stall the greeting or login instead of the stat reply.
        proxy.addFault(fault);

        LocalFile file(local.filePath(operation == Operation::upload ? QStringLiteral("up.bin")
                                                                     : QStringLiteral("down.bin")),
            operation == Operation::upload ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC);
        const auto start = std::chrono::steady_clock::now();
        // Brings three result types down to one optional error, empty on success. The task starts
        // running at this call, ahead of the queued stat. The lambda object is a temporary that
        // ends with this statement, so captures may be used only before the first suspension: each
        // branch reads them in the call it awaits and afterwards touches just its own result.
        auto stalled = [&]() -> QCoro::Task<std::optional<RemoteError>> {
            switch (operation) {
            case Operation::stat: {
                auto result = co_await client->stat(QStringLiteral("/big.bin"));
                co_return result ? std::nullopt : std::optional(result.error());
            }
            case Operation::download: {
                auto result = co_await client->download(QStringLiteral("/big.bin"), 0, file.fd, {});
                co_return result ? std::nullopt : std::optional(result.error());
            }
            case Operation::upload: {
                auto result = co_await client->upload(file.fd, 0, upload.size(), QStringLiteral("/up.bin"), {});
                co_return result ? std::nullopt : std::optional(result.error());
            }
            }
            co_return std::nullopt;
        }();
        // Started before the stalled task is waited for, so that it is already queued behind that
        // request when the time-out strikes.
        auto queued = client->stat(QStringLiteral("/big.bin"));
        const auto error = runTask(std::move(stalled));
        const auto ended = std::chrono::steady_clock::now();
        EXPECT_EQ(error, RemoteError::timedOut());
        EXPECT_LE(ended - start, timeout + 1s);
        EXPECT_EQ(proxy.faultsActed(), 1);
        EXPECT_FALSE(client->isAlive());
        const auto queuedResult = runTask(std::move(queued));
        ASSERT_FALSE(queuedResult) << "a request behind a stalled one went through";
        EXPECT_EQ(queuedResult.error(), RemoteError::disconnected());
        // Well below the 2 s time-out, so the queued request can't have waited for one of its own.
        // The clock runs from the end of the stalled request.
        EXPECT_LT(std::chrono::steady_clock::now() - ended, 500ms);
        runTask(client->close());
        EXPECT_LT(std::chrono::steady_clock::now() - ended, 1s);
    }
}
