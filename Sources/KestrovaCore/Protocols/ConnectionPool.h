#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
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
// A server that takes fewer sessions from one address than the pool's limit (vsftpd's
// max_per_ip, pure-ftpd's -C) greets the next one with a 421 goodbye. While the pool holds or has
// just closed connections to it, that is the server's own limit, not a failure: the borrower
// waits for one of the held connections, and the pool opens no more connections than the
// server accepted until one of them closes. Right after a close the server may not have seen
// that session end yet: a short back-off (well within the shortest time-out) lets it.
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
    // A connection whose body ended cancelled is closed rather than kept: a transfer stopped
    // half-way leaves no session worth reusing (libcurl drops an FTP control connection whose
    // transfer was aborted, an SFTP stop shuts the socket down), and the next borrower must not
    // log in again unseen by the pool's count of the server's sessions.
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
    // The sessions the server accepted when it last refused one, while the pool keeps to them.
    std::optional<int> acceptedSessions() const { return acceptedSessions_; }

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
        // A borrower that had its turn already (its connect was refused) goes before the others.
        bool first = false;
        WaitOutcome outcome = WaitOutcome::waiting;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> continuation)
        {
            const Waiter waiter{id, continuation, &outcome};
            if (first)
                pool->waiters_.push_front(waiter);
            else
                pool->waiters_.push_back(waiter);
        }
        WaitOutcome await_resume() const noexcept { return outcome; }
    };

    ConnectionPool(ServerConfig config, Credentials credentials, ConnectionOpener opener,
        std::shared_ptr<Transcript> transcript, int limit);

    QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> acquire(std::stop_token stop);
    // Waits until wakeWaiters() gives this borrower a slot (counted in `busy_` for it): true, or
    // false when `stop` is requested or closeAll() runs meanwhile.
    QCoro::Task<bool> waitForSlot(std::stop_token stop, bool first);
    // `ended`: the borrower's body was cancelled, so the connection is closed whatever it says.
    QCoro::Task<void> release(std::shared_ptr<RemoteFileSystem> connection, bool ended);
    // Closes a connection the pool had opened and notes that the server's count went down.
    QCoro::Task<void> closeConnection(std::shared_ptr<RemoteFileSystem> connection);
    // After a connect failed with `error` (the borrower's slot already given back): whether the
    // borrower waits for a held connection, or for a short back-off, instead of failing.
    bool waitsOutRefusal(const RemoteError& error, int& backOffsTaken);
    int effectiveLimit() const;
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
    // Connections opened and not yet closed (lent or idle), and connects under way: what the
    // server counts as this pool's sessions.
    int open_ = 0;
    int opening_ = 0;
    // Set when the server refused a session with a 421 goodbye: the pool opens no more than this
    // many until one of its connections closes (or a back-off ends).
    std::optional<int> acceptedSessions_;
    // Tells a back-off's end from a newer refusal's limit.
    std::uint64_t acceptedSessionsEpoch_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastClosed_;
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
    const bool ended = !result && result.error().kind() == RemoteError::Kind::cancelled;
    co_await self->release(std::move(*connection), ended);
    co_return result;
}

} // namespace Kestrova
