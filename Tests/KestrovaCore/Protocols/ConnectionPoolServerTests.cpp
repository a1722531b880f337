#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QMetaObject>
#include <QTimer>
#include <QUuid>

#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
#include "Support/Latch.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ScriptedSshServer.h"
#include "Support/SshdServer.h"

using namespace Kestrova;
using namespace KestrovaTest;

namespace {

struct Borrowers {
    // Holds borrowers inside their bodies until the test lets them go.
    Latch gate;
    int inside = 0;
    int mostInside = 0;
};

// Lists the home folder, then stays inside the body until the gate opens.
QCoro::Task<Result<int>> listAndHold(std::shared_ptr<ConnectionPool> pool, std::shared_ptr<Borrowers> borrowers)
{
    auto borrowed = pool->withConnection([borrowers](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<int>> {
        auto listing = co_await connection->list(QStringLiteral("/"));
        if (!listing)
            co_return fail(listing.error());
        borrowers->mostInside = std::max(borrowers->mostInside, ++borrowers->inside);
        co_await borrowers->gate.wait();
        --borrowers->inside;
        co_return static_cast<int>(listing->size());
    });
    co_return co_await std::move(borrowed);
}

// Runs the event loop until `done` holds; the deadline only keeps a broken server from hanging
// the test program.
template <typename Predicate>
bool spinUntil(Predicate done)
{
    QDeadlineTimer deadline(std::chrono::seconds(60));
    QTimer wakeUp;
    wakeUp.start(std::chrono::milliseconds(20));
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

std::shared_ptr<ConnectionPool> poolFor(const ProftpdServer& server, int limit,
    std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>(Transcript::standardCapacity))
{
    ServerConfig config;
    config.id = QUuid::createUuid();
    config.serverProtocol = ServerProtocol::ftp;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.ftpPort();
    config.username = server.username();
    return ConnectionPool::create(config, Credentials{server.password(), std::nullopt},
        ConnectionFactory(std::make_shared<TrustStore>(), 10), std::move(transcript), limit);
}

int sentCount(const Transcript& transcript, const QString& start)
{
    const auto lines = transcript.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&start](const Transcript::Line& line) {
        return line.direction == Transcript::Direction::sent && line.text.startsWith(start);
    }));
}

// Downloads `remotePath` into `localPath`, then uploads it back as `copyPath`, on one borrowed
// connection each.
QCoro::Task<Result<void>> roundTrip(
    std::shared_ptr<ConnectionPool> pool, QString remotePath, QString localPath, QString copyPath)
{
    auto fetched = pool->withConnection([remotePath, localPath](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<void>> {
        const int file = ::open(QFile::encodeName(localPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto closeFile = qScopeGuard([file] { ::close(file); });
        auto got = co_await connection->download(remotePath, 0, file, nullptr);
        if (!got)
            co_return fail(got.error());
        co_return Result<void>{};
    });
    if (auto got = co_await std::move(fetched); !got)
        co_return fail(got.error());
    auto sent = pool->withConnection([localPath, copyPath](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<void>> {
        const int file = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC);
        auto closeFile = qScopeGuard([file] { ::close(file); });
        const auto length = static_cast<std::uint64_t>(QFileInfo(localPath).size());
        auto put = co_await connection->upload(file, 0, length, copyPath, nullptr);
        if (!put)
            co_return fail(put.error());
        co_return Result<void>{};
    });
    co_return co_await std::move(sent);
}

} // namespace

// A connection given back after a transfer must be taken again as it is: the server's 226 is read
// by then, so nothing is waiting on the control connection that could pass for a goodbye, and the
// transfer engine keeps the session between transfers. A new login per file would cost every
// small file a connect and a login.
TEST(ConnectionPoolOnProftpd, TransfersOneAfterAnotherShareOneLogin)
{
    ProftpdServer server(ProftpdOptions{.implicitTls = false});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const QByteArray content(256 * 1024 + 17, 'k');
    QFile original(server.homeFolder() + QStringLiteral("/original.bin"));
    ASSERT_TRUE(original.open(QIODevice::WriteOnly));
    ASSERT_EQ(original.write(content), content.size());
    original.close();
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());

    auto transcript = std::make_shared<Transcript>(Transcript::standardCapacity);
    auto pool = poolFor(server, 1, transcript);
    for (int index = 0; index < 4; ++index) {
        const QString copy = QStringLiteral("/copy-%1.bin").arg(index);
        auto result = runTask(roundTrip(pool, QStringLiteral("/original.bin"),
            local.filePath(QStringLiteral("fetched-%1.bin").arg(index)), copy));
        ASSERT_TRUE(result) << result.error() << transcript->text().toStdString();
        QFile uploaded(server.homeFolder() + copy);
        ASSERT_TRUE(uploaded.open(QIODevice::ReadOnly));
        EXPECT_EQ(uploaded.readAll(), content);
    }
    EXPECT_EQ(sentCount(*transcript, QStringLiteral("RETR ")), 4);
    EXPECT_EQ(sentCount(*transcript, QStringLiteral("STOR ")), 4);
    EXPECT_EQ(sentCount(*transcript, QStringLiteral("USER ")), 1) << transcript->text().toStdString();
    runTask(pool->closeAll());
}

// ProFTPD refuses a user's login beyond MaxClientsPerUser, so a pool that ever had one
// connection more open than its limit would see a borrower fail.
TEST(ConnectionPoolOnProftpd, NeverOpensMoreConnectionsThanItsLimit)
{
    ProftpdServer server(ProftpdOptions{.implicitTls = false, .maxClientsPerUser = 2});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    auto pool = poolFor(server, 2);
    auto borrowers = std::make_shared<Borrowers>();
    std::vector<QCoro::Task<Result<int>>> tasks;
    for (int index = 0; index < 5; ++index)
        tasks.push_back(listAndHold(pool, borrowers));
    ASSERT_TRUE(spinUntil([&] { return borrowers->inside == 2; }));
    EXPECT_EQ(pool->waiterCount(), 3u);
    borrowers->gate.open();
    for (auto& task : tasks) {
        auto result = runTask(std::move(task));
        EXPECT_TRUE(result) << result.error();
    }
    EXPECT_EQ(borrowers->mostInside, 2);
    EXPECT_EQ(pool->idleCount(), 2u);
    runTask(pool->closeAll());
}

// The check above means something only if the server does refuse the connection over its limit.
TEST(ConnectionPoolOnProftpd, APoolAboveTheServersLimitSeesTheExtraLoginRefused)
{
    ProftpdServer server(ProftpdOptions{.implicitTls = false, .maxClientsPerUser = 2});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    auto pool = poolFor(server, 3);
    auto borrowers = std::make_shared<Borrowers>();
    std::vector<QCoro::Task<Result<int>>> tasks;
    for (int index = 0; index < 3; ++index)
        tasks.push_back(listAndHold(pool, borrowers));
    // Two are inside; the third login is refused while they hold their connections.
    ASSERT_TRUE(spinUntil([&] { return borrowers->inside == 2 && pool->busyCount() == 2; }));
    borrowers->gate.open();
    int refused = 0;
    for (auto& task : tasks) {
        auto result = runTask(std::move(task));
        if (!result) {
            ++refused;
            EXPECT_EQ(result.error().kind(), RemoteError::Kind::authenticationFailed) << result.error();
        }
    }
    EXPECT_EQ(refused, 1);
    runTask(pool->closeAll());
}

// A connection whose session the server ended while it lay idle (its process killed here; an
// idle time-out or a restart end it the same way) is known dead before it is lent again.
TEST(ConnectionPoolOnSshd, AConnectionTheServerEndedWhileIdleIsReplaced)
{
    SshdServer sshd;
    ASSERT_TRUE(sshd.isRunning()) << sshd.log().toStdString();
    auto config = loopbackServerConfig(ServerProtocol::sftp, sshd.port(), SshdServer::currentUser());
    config.authMethod = AuthMethod::keyFile;
    config.privateKeyPath = sshd.makeUserKey(QStringLiteral("ed25519"));
    auto trust = std::make_shared<TrustStore>();
    auto transcript = std::make_shared<Transcript>(Transcript::standardCapacity);
    const ConnectionFactory factory(trust, 10);
    auto unknown = runTask(factory.connect(config, {}, transcript));
    ASSERT_FALSE(unknown);
    ASSERT_EQ(unknown.error().kind(), RemoteError::Kind::hostKeyUnknown) << unknown.error();
    ASSERT_TRUE(trust->trust(config.endpoint(), TrustStore::Record::Kind::sshHostKey,
        unknown.error().hostKey().algorithm, unknown.error().hostKey().fingerprint));

    auto pool = ConnectionPool::create(config, {}, factory, transcript, 1);
    std::vector<std::shared_ptr<RemoteFileSystem>> lent;
    const auto listHome = [&] {
        auto borrowed = pool->withConnection([&lent](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<void>> {
            lent.push_back(connection);
            auto listing = co_await connection->list(connection->homePath());
            if (!listing)
                co_return fail(listing.error());
            co_return Result<void>{};
        });
        return runTask(std::move(borrowed));
    };
    auto first = listHome();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(lent.front()->isAlive());

    ASSERT_GE(sshd.killSessions(), 1);
    // The end reaches the client's socket over loopback a moment after the kill.
    const QDeadlineTimer deadline(std::chrono::seconds(5));
    while (lent.front()->isAlive() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(lent.front()->isAlive());
    auto second = listHome();
    ASSERT_TRUE(second) << second.error() << transcript->text().toStdString();
    ASSERT_EQ(lent.size(), 2u);
    EXPECT_NE(lent[1], lent[0]);
    EXPECT_EQ(pool->idleCount(), 1u);
    runTask(pool->closeAll());
}

// The borrower's stop reaches the connect: a server that never answers must not hold a
// cancelled borrower for the whole time-out, at the TCP connect or in the SSH handshake.
TEST(ConnectionPoolConnecting, ABorrowerCancelledWhileItsConnectionOpensEndsCancelledAtOnce)
{
    UnansweredListener listener;
    ASSERT_TRUE(listener.isReady());
    ScriptedSshServer silent(ScriptedSshMode::silent);
    ASSERT_TRUE(silent.isRunning());
    for (const std::uint16_t port : {listener.port(), silent.port()}) {
        SCOPED_TRACE(port == listener.port() ? "TCP connect" : "SSH handshake");
        auto pool = ConnectionPool::create(loopbackServerConfig(ServerProtocol::sftp, port, QStringLiteral("user")),
            Credentials{}, ConnectionFactory(std::make_shared<TrustStore>(), 60), std::make_shared<Transcript>(), 2);
        std::stop_source source;
        QTimer::singleShot(std::chrono::milliseconds(200), [&source] { source.request_stop(); });
        const auto start = std::chrono::steady_clock::now();
        auto borrowed = pool->withConnection(
            [](std::shared_ptr<RemoteFileSystem>) -> QCoro::Task<Result<void>> { co_return Result<void>{}; },
            source.get_token());
        auto result = runTask(std::move(borrowed));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), RemoteError::cancelled());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(pool->busyCount(), 0);
        EXPECT_EQ(pool->idleCount(), 0u);
    }
}
