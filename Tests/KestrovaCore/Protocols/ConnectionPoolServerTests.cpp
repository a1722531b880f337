#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QTimer>
#include <QUuid>

#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ScriptedSshServer.h"

using namespace Kestrova;
using namespace KestrovaTest;

namespace {

// Holds borrowers inside their bodies until the test lets them go.
class Gate {
public:
    auto wait()
    {
        struct Awaiter {
            Gate* gate;
            bool await_ready() const noexcept { return gate->open_; }
            void await_suspend(std::coroutine_handle<> waiting) { gate->waiting_.push_back(waiting); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }
    void open()
    {
        open_ = true;
        for (auto waiting : std::exchange(waiting_, {}))
            QMetaObject::invokeMethod(qApp, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
};

struct Borrowers {
    Gate gate;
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

std::shared_ptr<ConnectionPool> poolFor(const ProftpdServer& server, int limit)
{
    ServerConfig config;
    config.id = QUuid::createUuid();
    config.serverProtocol = ServerProtocol::ftp;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.ftpPort();
    config.username = server.username();
    return ConnectionPool::create(config, Credentials{server.password(), std::nullopt},
        ConnectionFactory(std::make_shared<TrustStore>(), 10), std::make_shared<Transcript>(Transcript::standardCapacity),
        limit);
}

} // namespace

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
