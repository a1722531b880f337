#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QMetaObject>
#include <QTimer>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "Support/FakeRemoteFileSystem.h"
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
    int connects = 0;
};

QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> connectTo(std::shared_ptr<FakeServer> server)
{
    ++server->connects;
    QTimer later;
    later.setSingleShot(true);
    later.start(0);
    co_await later;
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

// Lets a borrower's body finish when the test says so.
class Trigger {
public:
    auto wait()
    {
        struct Awaiter {
            Trigger* trigger;
            bool await_ready() const noexcept { return trigger->fired_; }
            void await_suspend(std::coroutine_handle<> waiting) { trigger->waiting_.push_back(waiting); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }
    void fire()
    {
        fired_ = true;
        for (auto waiting : std::exchange(waiting_, {}))
            QMetaObject::invokeMethod(qApp, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }

private:
    bool fired_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
};

// What a borrower saw: when its body ran (in the order of all bodies) and on which connection.
struct Borrowing {
    int label = 0;
    std::shared_ptr<std::vector<int>> order;
    std::shared_ptr<Trigger> done = std::make_shared<Trigger>();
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

    second->done->fire();
    auto secondResult = runTask(std::move(secondTask));
    ASSERT_TRUE(secondResult) << secondResult.error();
    ASSERT_TRUE(spinUntil([&] { return third->connection != nullptr; }));
    // The returned connection, not a new one.
    EXPECT_EQ(third->connection, second->connection);
    EXPECT_EQ(server->connects, 2);
    EXPECT_EQ(pool->busyCount(), 2);

    first->done->fire();
    third->done->fire();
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
    borrowings[0]->done->fire();
    auto again = borrowing(5, order);
    auto againTask = [](QCoro::Task<Result<RemoteFileSystem*>> previous, std::shared_ptr<ConnectionPool> pool,
                         std::shared_ptr<Borrowing> next) -> QCoro::Task<Result<RemoteFileSystem*>> {
        co_await std::move(previous);
        co_return co_await borrow(pool, next);
    }(std::move(tasks[0]), pool, again);
    for (int index = 1; index < 4; ++index) {
        ASSERT_TRUE(spinUntil([&] { return borrowings[static_cast<std::size_t>(index)]->connection != nullptr; }));
        borrowings[static_cast<std::size_t>(index)]->done->fire();
    }
    again->done->fire();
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

    holder->done->fire();
    a->done->fire();
    c->done->fire();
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

    holder->done->fire();
    runTask(std::move(holderTask));
}

TEST_F(ConnectionPoolTest, ClosesDeadConnectionsAndLendsALiveOne)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 2);

    // Returned dead: closed, not kept; the next borrower gets a new connection.
    auto first = borrowing(1);
    first->done->fire();
    runTask(borrow(pool, first));
    ASSERT_EQ(server->made.size(), 1u);
    server->made[0]->setAlive(false);
    // (It died after the return: the next borrower finds it dead in the idle list.)
    auto second = borrowing(2);
    second->done->fire();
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
    older->done->fire();
    runTask(std::move(olderTask));
    newer->done->fire();
    runTask(std::move(newerTask));
    ASSERT_EQ(pool->idleCount(), 2u);
    static_cast<FakeRemoteFileSystem*>(newer->connection)->setAlive(false);
    auto next = borrowing(5);
    next->done->fire();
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
    waiter->done->fire();
    runTask(std::move(waiterTask));
    EXPECT_EQ(pool->busyCount(), 0);
}

TEST_F(ConnectionPoolTest, KeepsTheConnectionWhenTheBodyFailsAndPassesTheErrorOn)
{
    auto server = std::make_shared<FakeServer>();
    auto pool = makePool(server, 1);
    auto failing = borrowing(1);
    failing->done->fire();
    auto result = runTask(borrow(pool, failing, {}, RemoteError::notFound(QStringLiteral("/missing"))));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteError::notFound(QStringLiteral("/missing")));
    EXPECT_EQ(pool->busyCount(), 0);
    EXPECT_EQ(pool->idleCount(), 1u);
    EXPECT_FALSE(server->made[0]->isClosed());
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
    idleOne->done->fire();
    idleTwo->done->fire();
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
    lent->done->fire();
    runTask(std::move(lentTask));
    EXPECT_TRUE(lentConnection->isClosed());
    EXPECT_EQ(pool->idleCount(), 0u);
    EXPECT_EQ(pool->busyCount(), 0);

    // A borrower that still holds the pool gets a new connection, closed in its turn.
    auto later = borrowing(5);
    later->done->fire();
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
        one->done->fire();
        two->done->fire();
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
        borrowed->done->fire();
    for (auto& task : tasks)
        EXPECT_TRUE(runTask(std::move(task)));
    EXPECT_EQ(server->connects, 2);
    EXPECT_EQ(pool->idleCount(), 2u);
}
