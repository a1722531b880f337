#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QMetaObject>
#include <QTimer>

#include <curl/curl.h>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Protocols/FTPClientErrors.h"
#include "Support/FakeRemoteFileSystem.h"
#include "Support/Latch.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"

using namespace Kestrova;
using KestrovaTest::FakeRemoteFileSystem;
using KestrovaTest::runTask;

namespace {

// A server that hands out fake connections, one turn of the event loop after each connect (as a
// real connect suspends), or refuses the connects it is told to.
struct FakeServer {
    std::vector<std::shared_ptr<FakeRemoteFileSystem>> made;
    std::deque<RemoteError> refusals;
    // Refusals of particular connects, by their number (the first connect is 1).
    std::map<int, RemoteError> refusedConnects;
    int connects = 0;
};

QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> connectTo(std::shared_ptr<FakeServer> server)
{
    const int number = ++server->connects;
    QTimer later;
    later.setSingleShot(true);
    later.start(0);
    co_await later;
    if (const auto refused = server->refusedConnects.find(number); refused != server->refusedConnects.end())
        co_return fail(refused->second);
    if (!server->refusals.empty()) {
        auto refusal = server->refusals.front();
        server->refusals.pop_front();
        co_return fail(refusal);
    }
    auto connection = FakeRemoteFileSystem::create();
    server->made.push_back(connection);
    co_return std::shared_ptr<RemoteFileSystem>(connection);
}

std::shared_ptr<ConnectionPool> makePool(const std::shared_ptr<FakeServer>& server, int limit)
{
    auto config = ServerConfig::make(QUuid::createUuid(), QStringLiteral("Fake"), ServerProtocol::sftp,
        QStringLiteral("127.0.0.1"), std::nullopt, QStringLiteral("user"), AuthMethod::password, std::nullopt,
        QString(), true, QString(), QString());
    return ConnectionPool::create(config, Credentials{QStringLiteral("secret"), std::nullopt},
        [server](ServerConfig, Credentials, std::shared_ptr<Transcript>, std::stop_token) { return connectTo(server); },
        nullptr,
        limit);
}

// What a borrower saw: when its body ran (in the order of all bodies) and on which connection.
struct Borrowing {
    int label = 0;
    std::shared_ptr<std::vector<int>> order;
    // Lets the borrower's body finish when the test says so.
    std::shared_ptr<KestrovaTest::Latch> done = std::make_shared<KestrovaTest::Latch>();
    RemoteFileSystem* connection = nullptr;
};

QCoro::Task<Result<RemoteFileSystem*>> borrow(std::shared_ptr<ConnectionPool> pool,
    std::shared_ptr<Borrowing> borrowing, std::stop_token stop = {},
    std::optional<RemoteError> bodyError = std::nullopt)
{
    // The task is made before it is awaited: GCC 12 destroys a lambda made inside a co_await
    // expression twice.
    auto borrowed = pool->withConnection(
        [borrowing, bodyError](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<RemoteFileSystem*>> {
            borrowing->connection = connection.get();
            if (borrowing->order)
                borrowing->order->push_back(borrowing->label);
            co_await borrowing->done->wait();
            if (bodyError)
                co_return fail(*bodyError);
            co_return connection.get();
        },
        stop);
    co_return co_await std::move(borrowed);
}

// What the FTP client's connect gives when the server turns a session away at its greeting
// (vsftpd with max_per_ip).
RemoteError sessionLimitGoodbye()
{
    FTPTransferFailure failure;
    failure.curlCode = CURLE_OPERATION_TIMEDOUT;
    failure.replyCode = 421;
    failure.lastReply = QStringLiteral("421 There are too many connections from your internet address.");
    return mapFTPError(failure, QStringLiteral("127.0.0.1"), 21, QStringLiteral("user")).error;
}

// Runs the event loop until `done` holds (nothing here waits on a clock: every step is one or
// a few turns of the loop).
template <typename Predicate>
bool spinUntil(Predicate done)
{
    for (int turn = 0; turn < 10000 && !done(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return done();
}

std::shared_ptr<Borrowing> borrowing(int label, std::shared_ptr<std::vector<int>> order = nullptr)
{
    auto made = std::make_shared<Borrowing>();
    made->label = label;
    made->order = std::move(order);
    return made;
}

// A pool that goes at the end of a test starts closing its idle connections; their closes finish
// on the event loop, which runs here once more so that none is left half done.
class ConnectionPoolTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int turn = 0; turn < 100; ++turn)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
};

} // namespace

TEST_F(ConnectionPoolTest, StoresALimitBelowOneAsOne)
{
    auto server = std::make_shared<FakeServer>();
    for (const auto& [given, stored] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {1, 1}, {3, 3}}) {
        EXPECT_EQ(makePool(server, given)->limit(), stored) << given;
    }
    auto pool = makePool(server, 2);
    pool->setLimit(0);
    EXPECT_EQ(pool->limit(), 1);
}

TEST_F(ConnectionPoolTest, AThirdBorrowerWaitsForAReturnedConnectionAndReusesIt)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 2);
    auto first = borrowing(1);
    auto second = borrowing(2);
    auto third = borrowing(3);
    auto firstTask = borrow(pool, first);
    auto secondTask = borrow(pool, second);
    auto thirdTask = borrow(pool, third);
    ASSERT_TRUE(spinUntil([&] { return first->connection && second->connection; }));
    EXPECT_EQ(pool->busyCount(), 2);
    EXPECT_EQ(pool->waiterCount(), 1u);
    EXPECT_EQ(third->connection, nullptr);

    second->done->open();
    auto secondResult = runTask(std::move(secondTask));
    ASSERT_TRUE(secondResult) << secondResult.error();
    ASSERT_TRUE(spinUntil([&] { return third->connection != nullptr; }));
    // The returned connection, not a new one.
    EXPECT_EQ(third->connection, second->connection);
    EXPECT_EQ(server->connects, 2);
    EXPECT_EQ(pool->busyCount(), 2);

    first->done->open();
    third->done->open();
    runTask(std::move(firstTask));
    runTask(std::move(thirdTask));
    EXPECT_EQ(pool->busyCount(), 0);
    EXPECT_EQ(pool->idleCount(), 2u);
}

TEST_F(ConnectionPoolTest, LetsWaitersInFirstComeFirstServedEvenPastAnEagerReturner)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 1);
    auto order = std::make_shared<std::vector<int>>();
    std::vector<std::shared_ptr<Borrowing>> borrowings;
    std::vector<QCoro::Task<Result<RemoteFileSystem*>>> tasks;
    for (int label = 1; label <= 4; ++label) {
        borrowings.push_back(borrowing(label, order));
        tasks.push_back(borrow(pool, borrowings.back()));
    }
    ASSERT_TRUE(spinUntil([&] { return !order->empty(); }));
    EXPECT_EQ(pool->waiterCount(), 3u);
    // The first borrower returns its connection and at once borrows again: it queues behind the
    // three that were waiting.
    borrowings[0]->done->open();
    auto again = borrowing(5, order);
    auto againTask = [](QCoro::Task<Result<RemoteFileSystem*>> previous, std::shared_ptr<ConnectionPool> pool,
                         std::shared_ptr<Borrowing> next) -> QCoro::Task<Result<RemoteFileSystem*>> {
        co_await std::move(previous);
        co_return co_await borrow(pool, next);
    }(std::move(tasks[0]), pool, again);
    for (int index = 1; index < 4; ++index) {
        ASSERT_TRUE(spinUntil([&] { return borrowings[static_cast<std::size_t>(index)]->connection != nullptr; }));
        borrowings[static_cast<std::size_t>(index)]->done->open();
    }
    again->done->open();
    auto last = runTask(std::move(againTask));
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(*order, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(server->connects, 1);
}

TEST_F(ConnectionPoolTest, ACancelledWaiterLeavesAndTheOthersKeepTheirOrder)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 1);
    auto order = std::make_shared<std::vector<int>>();
    auto holder = borrowing(1, order);
    auto holderTask = borrow(pool, holder);
    ASSERT_TRUE(spinUntil([&] { return holder->connection != nullptr; }));

    std::stop_source cancelFromUiThread;
    std::stop_source cancelFromAnotherThread;
    auto a = borrowing(2, order);
    auto b = borrowing(3, order);
    auto c = borrowing(4, order);
    auto d = borrowing(5, order);
    auto aTask = borrow(pool, a);
    auto bTask = borrow(pool, b, cancelFromUiThread.get_token());
    auto cTask = borrow(pool, c);
    auto dTask = borrow(pool, d, cancelFromAnotherThread.get_token());
    EXPECT_EQ(pool->waiterCount(), 4u);

    cancelFromUiThread.request_stop();
    std::thread([&cancelFromAnotherThread] { cancelFromAnotherThread.request_stop(); }).join();
    for (auto* cancelled : {&bTask, &dTask}) {
        auto result = runTask(std::move(*cancelled));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), RemoteError::cancelled());
    }
    EXPECT_EQ(pool->waiterCount(), 2u);
    EXPECT_EQ(pool->busyCount(), 1);

    holder->done->open();
    a->done->open();
    c->done->open();
    runTask(std::move(holderTask));
    runTask(std::move(aTask));
    runTask(std::move(cTask));
    EXPECT_EQ(*order, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(pool->busyCount(), 0);
}

TEST_F(ConnectionPoolTest, AnAlreadyCancelledBorrowerThatWouldWaitFailsAtOnce)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 1);
    auto holder = borrowing(1);
    auto holderTask = borrow(pool, holder);
    ASSERT_TRUE(spinUntil([&] { return holder->connection != nullptr; }));

    std::stop_source stop;
    stop.request_stop();
    auto late = borrowing(2);
    auto lateTask = borrow(pool, late, stop.get_token());
    EXPECT_EQ(pool->waiterCount(), 0u);
    auto result = runTask(std::move(lateTask));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteError::cancelled());
    EXPECT_EQ(late->connection, nullptr);

    holder->done->open();
    runTask(std::move(holderTask));
}

TEST_F(ConnectionPoolTest, ClosesDeadConnectionsAndLendsALiveOne)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 2);

    // Returned dead: closed, not kept; the next borrower gets a new connection.
    auto first = borrowing(1);
    first->done->open();
    runTask(borrow(pool, first));
    ASSERT_EQ(server->made.size(), 1u);
    server->made[0]->setAlive(false);
    // (It died after the return: the next borrower finds it dead in the idle list.)
    auto second = borrowing(2);
    second->done->open();
    auto secondResult = runTask(borrow(pool, second));
    ASSERT_TRUE(secondResult) << secondResult.error();
    EXPECT_TRUE(server->made[0]->isClosed());
    ASSERT_EQ(server->made.size(), 2u);
    EXPECT_EQ(second->connection, server->made[1].get());

    // Dies while lent: closed on return.
    auto dying = pool->withConnection([](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<void>> {
        static_cast<FakeRemoteFileSystem*>(connection.get())->setAlive(false);
        co_return Result<void>();
    });
    runTask(std::move(dying));
    EXPECT_TRUE(server->made[1]->isClosed());
    EXPECT_EQ(pool->idleCount(), 0u);

    // Two idle, the newer one dead: the newer is closed and the older lent.
    auto older = borrowing(3);
    auto newer = borrowing(4);
    auto olderTask = borrow(pool, older);
    auto newerTask = borrow(pool, newer);
    ASSERT_TRUE(spinUntil([&] { return older->connection && newer->connection; }));
    older->done->open();
    runTask(std::move(olderTask));
    newer->done->open();
    runTask(std::move(newerTask));
    ASSERT_EQ(pool->idleCount(), 2u);
    static_cast<FakeRemoteFileSystem*>(newer->connection)->setAlive(false);
    auto next = borrowing(5);
    next->done->open();
    runTask(borrow(pool, next));
    EXPECT_EQ(next->connection, older->connection);
    EXPECT_TRUE(static_cast<FakeRemoteFileSystem*>(newer->connection)->isClosed());
    EXPECT_EQ(server->connects, 4);
}

TEST_F(ConnectionPoolTest, AFailedConnectReachesTheBorrowerAndGivesItsSlotBack)
{
    auto server = std::make_shared<FakeServer>();
    server->refusals.push_back(RemoteError::authenticationFailed());
    auto pool = makePool(server, 1);
    auto refused = borrowing(1);
    auto waiter = borrowing(2);
    auto refusedTask = borrow(pool, refused);
    auto waiterTask = borrow(pool, waiter);
    EXPECT_EQ(pool->waiterCount(), 1u);

    auto refusedResult = runTask(std::move(refusedTask));
    ASSERT_FALSE(refusedResult);
    EXPECT_EQ(refusedResult.error(), RemoteError::authenticationFailed());
    EXPECT_EQ(refused->connection, nullptr);
    // The waiter was let in and connected for itself.
    ASSERT_TRUE(spinUntil([&] { return waiter->connection != nullptr; }));
    EXPECT_EQ(server->connects, 2);
    EXPECT_EQ(pool->busyCount(), 1);
    waiter->done->open();
    runTask(std::move(waiterTask));
    EXPECT_EQ(pool->busyCount(), 0);
}

TEST_F(ConnectionPoolTest, KeepsTheConnectionWhenTheBodyFailsAndPassesTheErrorOn)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 1);
    auto failing = borrowing(1);
    failing->done->open();
    auto result = runTask(borrow(pool, failing, {}, RemoteError::notFound(QStringLiteral("/missing"))));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteError::notFound(QStringLiteral("/missing")));
    EXPECT_EQ(pool->busyCount(), 0);
    EXPECT_EQ(pool->idleCount(), 1u);
    EXPECT_FALSE(server->made[0]->isClosed());
}

// A transfer stopped half-way leaves no session to reuse (libcurl drops the FTP control
// connection, an SFTP stop shuts the socket down).
TEST_F(ConnectionPoolTest, ClosesTheConnectionOfACancelledBorrower)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 1);
    auto stopped = borrowing(1);
    stopped->done->open();
    auto result = runTask(borrow(pool, stopped, {}, RemoteError::cancelled()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteError::cancelled());
    EXPECT_TRUE(server->made[0]->isClosed());
    EXPECT_EQ(pool->idleCount(), 0u);
    EXPECT_EQ(pool->busyCount(), 0);
}

// A server that takes two sessions from this address refuses the third with 421: the borrower
// waits for one of the two, and the pool opens no third until one of them has closed.
TEST_F(ConnectionPoolTest, ASessionRefusedWhileConnectionsAreHeldWaitsForOneOfThem)
{
    auto server = std::make_shared<FakeServer>();
    server->refusedConnects.emplace(3, sessionLimitGoodbye());
    auto pool = makePool(server, 3);
    auto first = borrowing(1);
    auto second = borrowing(2);
    auto refused = borrowing(3);
    auto later = borrowing(4);
    auto cancelledLater = borrowing(5);
    auto firstTask = borrow(pool, first);
    auto secondTask = borrow(pool, second);
    auto refusedTask = borrow(pool, refused);
    ASSERT_TRUE(spinUntil([&] { return server->connects == 3 && pool->waiterCount() == 1; }));
    EXPECT_EQ(pool->acceptedSessions(), 2);
    EXPECT_EQ(pool->busyCount(), 2);
    // Newcomers queue behind the refused borrower instead of asking the server again.
    auto laterTask = borrow(pool, later);
    std::stop_source stop;
    auto cancelledTask = borrow(pool, cancelledLater, stop.get_token());
    EXPECT_EQ(pool->waiterCount(), 3u);
    stop.request_stop();
    auto cancelledResult = runTask(std::move(cancelledTask));
    ASSERT_FALSE(cancelledResult);
    EXPECT_EQ(cancelledResult.error(), RemoteError::cancelled());

    first->done->open();
    runTask(std::move(firstTask));
    ASSERT_TRUE(spinUntil([&] { return refused->connection != nullptr; }));
    EXPECT_EQ(refused->connection, first->connection);
    EXPECT_EQ(later->connection, nullptr);
    EXPECT_EQ(server->connects, 3);

    // A held session ends: the server may take another, and the next borrower connects.
    server->made[1]->setAlive(false);
    second->done->open();
    runTask(std::move(secondTask));
    ASSERT_TRUE(spinUntil([&] { return later->connection != nullptr; }));
    EXPECT_EQ(server->connects, 4);
    EXPECT_FALSE(pool->acceptedSessions().has_value());
    refused->done->open();
    later->done->open();
    EXPECT_TRUE(runTask(std::move(refusedTask)));
    EXPECT_TRUE(runTask(std::move(laterTask)));
    EXPECT_EQ(pool->busyCount(), 0);
}

TEST_F(ConnectionPoolTest, ASessionRefusedWithNothingOfThePoolInTheWayIsTheAnswer)
{
    auto server = std::make_shared<FakeServer>();
    server->refusedConnects.emplace(1, sessionLimitGoodbye());
    auto pool = makePool(server, 2);
    auto refused = borrowing(1);
    auto result = runTask(borrow(pool, refused));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), sessionLimitGoodbye());
    EXPECT_EQ(pool->busyCount(), 0);
    EXPECT_FALSE(pool->acceptedSessions().has_value());
}

// Right after the pool closed a session the server may not have seen it end: a short back-off
// lets it, and the borrower gets a session of its own.
TEST_F(ConnectionPoolTest, ASessionRefusedJustAfterACloseIsAskedForAgainShortly)
{
    auto server = std::make_shared<FakeServer>();
    server->refusedConnects.emplace(2, sessionLimitGoodbye());
    server->refusedConnects.emplace(3, sessionLimitGoodbye());
    auto pool = makePool(server, 1);
    auto first = borrowing(1);
    first->done->open();
    ASSERT_TRUE(runTask(borrow(pool, first, {}, RemoteError::cancelled())).error() == RemoteError::cancelled());
    ASSERT_TRUE(server->made[0]->isClosed());

    auto next = borrowing(2);
    next->done->open();
    auto result = runTask(borrow(pool, next));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(server->connects, 4);
    EXPECT_EQ(*result, server->made[1].get());
    EXPECT_EQ(pool->busyCount(), 0);
}

TEST_F(ConnectionPoolTest, CloseAllClosesIdleConnectionsEndsWaitsAndClosesWhatComesBackLater)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 3);
    auto idleOne = borrowing(1);
    auto idleTwo = borrowing(2);
    auto lent = borrowing(3);
    auto idleOneTask = borrow(pool, idleOne);
    auto idleTwoTask = borrow(pool, idleTwo);
    auto lentTask = borrow(pool, lent);
    ASSERT_TRUE(spinUntil([&] { return idleOne->connection && idleTwo->connection && lent->connection; }));
    idleOne->done->open();
    idleTwo->done->open();
    runTask(std::move(idleOneTask));
    runTask(std::move(idleTwoTask));
    pool->setLimit(1);
    auto waiter = borrowing(4);
    auto waiterTask = borrow(pool, waiter);
    ASSERT_EQ(pool->idleCount(), 2u);
    ASSERT_EQ(pool->waiterCount(), 1u);

    runTask(pool->closeAll());
    EXPECT_TRUE(static_cast<FakeRemoteFileSystem*>(idleOne->connection)->isClosed());
    EXPECT_TRUE(static_cast<FakeRemoteFileSystem*>(idleTwo->connection)->isClosed());
    EXPECT_EQ(pool->idleCount(), 0u);
    EXPECT_EQ(pool->busyCount(), 1);
    auto waiterResult = runTask(std::move(waiterTask));
    ASSERT_FALSE(waiterResult);
    EXPECT_EQ(waiterResult.error(), RemoteError::cancelled());

    // The connection lent before is closed when it comes back, not kept.
    auto* lentConnection = static_cast<FakeRemoteFileSystem*>(lent->connection);
    EXPECT_FALSE(lentConnection->isClosed());
    lent->done->open();
    runTask(std::move(lentTask));
    EXPECT_TRUE(lentConnection->isClosed());
    EXPECT_EQ(pool->idleCount(), 0u);
    EXPECT_EQ(pool->busyCount(), 0);

    // A borrower that still holds the pool gets a new connection, closed in its turn.
    auto later = borrowing(5);
    later->done->open();
    auto laterResult = runTask(borrow(pool, later));
    ASSERT_TRUE(laterResult) << laterResult.error();
    EXPECT_EQ(server->made.size(), 4u);
    EXPECT_EQ(later->connection, server->made[3].get());
    EXPECT_TRUE(server->made[3]->isClosed());
}

TEST_F(ConnectionPoolTest, TheLastOwnerLettingGoClosesTheIdleConnections)
{
    auto server = std::make_shared<FakeServer>();
    std::weak_ptr<ConnectionPool> watch;
    {
        auto pool = makePool(server, 2);
        watch = pool;
        auto one = borrowing(1);
        auto two = borrowing(2);
        auto oneTask = borrow(pool, one);
        auto twoTask = borrow(pool, two);
        // The borrowers keep the pool alive until they are done.
        pool.reset();
        ASSERT_TRUE(spinUntil([&] { return one->connection && two->connection; }));
        one->done->open();
        two->done->open();
        runTask(std::move(oneTask));
        runTask(std::move(twoTask));
        EXPECT_FALSE(watch.expired());
        ASSERT_EQ(server->made.size(), 2u);
        EXPECT_FALSE(server->made[0]->isClosed());
    }
    EXPECT_TRUE(watch.expired());
    // Closing finishes on its own after the pool is gone.
    EXPECT_TRUE(spinUntil([&] { return server->made[0]->isClosed() && server->made[1]->isClosed(); }));
}

TEST_F(ConnectionPoolTest, NeverHasMoreThanTheLimitOpenOrBeingOpened)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 2);
    std::vector<std::shared_ptr<Borrowing>> borrowings;
    std::vector<QCoro::Task<Result<RemoteFileSystem*>>> tasks;
    for (int label = 1; label <= 6; ++label) {
        borrowings.push_back(borrowing(label));
        tasks.push_back(borrow(pool, borrowings.back()));
    }
    EXPECT_EQ(server->connects, 2);
    for (auto& borrowed : borrowings)
        borrowed->done->open();
    for (auto& task : tasks)
        EXPECT_TRUE(runTask(std::move(task)));
    EXPECT_EQ(server->connects, 2);
    EXPECT_EQ(pool->idleCount(), 2u);
}
