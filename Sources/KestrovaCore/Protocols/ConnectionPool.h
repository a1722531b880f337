#pragma once

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QObject>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"

namespace Kestrova {

class Transcript;

// Lends open connections to one server. It bounds how many are lent out or being opened at
// once, keeps returned connections open for reuse (the most recently returned one is lent
// first), drops connections that are no longer alive and opens new ones when none is idle.
// Borrowers that find it full wait first come, first served.
//
// Lives on the UI thread and is held by `std::shared_ptr`: a borrowing coroutine keeps it
// alive. No connection outlives the pool that lent it: one that comes back after `closeAll()`
// is closed, and the pool's idle connections are closed when its last owner lets go.
class ConnectionPool final : public std::enable_shared_from_this<ConnectionPool> {
    template <typename Body>
    using BodyTask = std::invoke_result_t<Body&, std::shared_ptr<RemoteFileSystem>>;

public:
    // `limit` below 1 is stored as 1. Every connection of the pool writes to `transcript`.
    static std::shared_ptr<ConnectionPool> create(ServerConfig config, Credentials credentials,
        ConnectionFactory factory, std::shared_ptr<Transcript> transcript, int limit);
    // The same with another way of opening connections (tests).
    static std::shared_ptr<ConnectionPool> create(ServerConfig config, Credentials credentials,
        ConnectionOpener opener, std::shared_ptr<Transcript> transcript, int limit);

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    // Starts closing the idle connections; each close finishes on its own.
    ~ConnectionPool();

    // Borrows a connection, runs `body` with it and takes it back, whether the body succeeded or
    // failed; gives the body's result unchanged, or the reason no connection could be had
    // (`cancelled` when `stop` is requested or `closeAll()` runs while this borrower waits).
    // `body` takes a `std::shared_ptr<RemoteFileSystem>` and gives a `QCoro::Task<Result<T>>`;
    // it must not keep the connection after its task ends.
    //
    // Inside a coroutine, make the task first and then await it
    // (`auto task = pool->withConnection([…](auto connection) -> … {…}); co_await std::move(task);`):
    // GCC 12 destroys a lambda written inside a co_await expression twice, so its captures are
    // freed twice.
    template <typename Body>
    auto withConnection(Body body, std::stop_token stop = {}) -> BodyTask<Body>;

    // Closes the idle connections and ends every wait with `cancelled`. The pool can still lend
    // afterwards, but it keeps nothing: every connection that comes back to it is closed.
    QCoro::Task<void> closeAll();

    const ServerConfig& config() const { return config_; }
    int limit() const { return limit_; }
    // Sets the limit (1 or more) and lets waiters in when slots became free.
    void setLimit(int limit);

    // For diagnostics and tests.
    int busyCount() const { return busy_; }
    std::size_t idleCount() const { return idle_.size(); }
    std::size_t waiterCount() const { return waiters_.size(); }
    bool isClosed() const { return closed_; }

private:
    enum class WaitOutcome { waiting, slotGiven, cancelled };

    struct Waiter {
        std::uint64_t id;
        std::coroutine_handle<> continuation;
        WaitOutcome* outcome;
    };

    struct WaitForSlot {
        ConnectionPool* pool;
        std::uint64_t id;
        WaitOutcome outcome = WaitOutcome::waiting;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> continuation)
        {
            pool->waiters_.push_back(Waiter{id, continuation, &outcome});
        }
        WaitOutcome await_resume() const noexcept { return outcome; }
    };

    ConnectionPool(ServerConfig config, Credentials credentials, ConnectionOpener opener,
        std::shared_ptr<Transcript> transcript, int limit);

    QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> acquire(std::stop_token stop);
    QCoro::Task<void> release(std::shared_ptr<RemoteFileSystem> connection);
    void cancelWaiter(std::uint64_t id);
    void wakeWaiters();
    void resumeLater(const Waiter& waiter, WaitOutcome outcome);

    const ServerConfig config_;
    const Credentials credentials_;
    const ConnectionOpener opener_;
    const std::shared_ptr<Transcript> transcript_;
    int limit_;
    // Oldest first; the last one is lent first.
    std::vector<std::shared_ptr<RemoteFileSystem>> idle_;
    int busy_ = 0;
    std::deque<Waiter> waiters_;
    std::uint64_t nextWaiterId_ = 1;
    bool closed_ = false;
    // Waiters are resumed and cancellation requests (which may come from any thread) are
    // handled through the event loop, on the thread that owns the pool.
    QObject eventContext_;
};

template <typename Body>
auto ConnectionPool::withConnection(Body body, std::stop_token stop) -> BodyTask<Body>
{
    using Value = typename BodyTask<Body>::value_type;
    static_assert(std::is_same_v<Value, Result<typename Value::value_type>>,
        "the body must give a QCoro::Task of a Result");
    // The borrower keeps the pool alive until its connection is back.
    auto self = shared_from_this();
    auto connection = co_await self->acquire(stop);
    if (!connection)
        co_return fail(connection.error());
    Value result = co_await body(*connection);
    co_await self->release(std::move(*connection));
    co_return result;
}

} // namespace Kestrova
