#include "KestrovaCore/Protocols/ConnectionPool.h"

#include <algorithm>

#include <QMetaObject>

namespace Kestrova {

std::shared_ptr<ConnectionPool> ConnectionPool::create(ServerConfig config, Credentials credentials,
    ConnectionFactory factory, std::shared_ptr<Transcript> transcript, int limit)
{
    return create(std::move(config), std::move(credentials), factory.opener(), std::move(transcript), limit);
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(ServerConfig config, Credentials credentials,
    ConnectionOpener opener, std::shared_ptr<Transcript> transcript, int limit)
{
    return std::shared_ptr<ConnectionPool>(new ConnectionPool(
        std::move(config), std::move(credentials), std::move(opener), std::move(transcript), limit));
}

ConnectionPool::ConnectionPool(ServerConfig config, Credentials credentials, ConnectionOpener opener,
    std::shared_ptr<Transcript> transcript, int limit)
    : config_(std::move(config))
    , credentials_(std::move(credentials))
    , opener_(std::move(opener))
    , transcript_(std::move(transcript))
    , limit_(std::max(1, limit))
{
}

ConnectionPool::~ConnectionPool()
{
    // Borrowers keep the pool alive, so nothing is lent out or waiting now. The idle sessions
    // would otherwise stay logged in with nobody to close them; each client keeps itself alive
    // until its close has finished, so the pool need not wait for it.
    for (auto& connection : idle_) {
        auto closing = connection->close();
    }
}

QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> ConnectionPool::acquire(std::stop_token stop)
{
    // A newcomer queues behind borrowers that were waiting before it, even when a slot has
    // just come free: the slot already belongs to the oldest waiter.
    if (busy_ < limit_ && waiters_.empty()) {
        ++busy_;
    } else {
        if (stop.stop_requested())
            co_return fail(RemoteError::cancelled());
        const auto id = nextWaiterId_++;
        // The request to stop may come from any thread: hand it to the pool's own thread.
        std::stop_callback onStop(stop, [this, id] {
            QMetaObject::invokeMethod(&eventContext_, [this, id] { cancelWaiter(id); }, Qt::QueuedConnection);
        });
        const auto outcome = co_await WaitForSlot{this, id};
        if (outcome != WaitOutcome::slotGiven)
            co_return fail(RemoteError::cancelled());
        // wakeWaiters() counted the slot for this borrower.
    }

    // The most recently returned connection first; older ones only when newer ones are dead.
    while (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        if (connection->isAlive())
            co_return connection;
        co_await connection->close();
    }

    // The borrower's own stop token: a borrower cancelled while its connection is being opened
    // must not wait for the connect to run into its time-out.
    auto opened = co_await opener_(config_, credentials_, transcript_, stop);
    if (!opened) {
        // A failing server must not block the pool: the slot goes to the next waiter, which
        // then tries for itself.
        --busy_;
        wakeWaiters();
        co_return fail(opened.error());
    }
    co_return std::move(*opened);
}

QCoro::Task<void> ConnectionPool::release(std::shared_ptr<RemoteFileSystem> connection)
{
    if (!closed_ && connection->isAlive()) {
        --busy_;
        idle_.push_back(std::move(connection));
        wakeWaiters();
        co_return;
    }
    // A dead connection, or any connection once the pool was closed (its owner no longer uses
    // it and nothing else would close it). The slot stays taken until the session is gone, so
    // the server never sees more sessions than the limit (some refuse the extra login).
    co_await connection->close();
    --busy_;
    wakeWaiters();
}

QCoro::Task<void> ConnectionPool::closeAll()
{
    // The owner usually drops the pool right after asking it to close.
    auto self = shared_from_this();
    closed_ = true;
    auto closing = std::exchange(idle_, {});
    for (auto& connection : closing)
        co_await connection->close();
    auto cancelling = std::exchange(waiters_, {});
    for (const auto& waiter : cancelling)
        resumeLater(waiter, WaitOutcome::cancelled);
}

void ConnectionPool::setLimit(int limit)
{
    limit_ = std::max(1, limit);
    wakeWaiters();
}

void ConnectionPool::cancelWaiter(std::uint64_t id)
{
    const auto found = std::find_if(
        waiters_.begin(), waiters_.end(), [id](const Waiter& waiter) { return waiter.id == id; });
    // Not there: it was given a slot or ended already.
    if (found == waiters_.end())
        return;
    const auto waiter = *found;
    waiters_.erase(found);
    resumeLater(waiter, WaitOutcome::cancelled);
}

void ConnectionPool::wakeWaiters()
{
    // The slot passes straight to the oldest waiter, as the operation gate does: a borrower
    // that returns a connection and borrows again at once cannot overtake it.
    while (busy_ < limit_ && !waiters_.empty()) {
        const auto waiter = waiters_.front();
        waiters_.pop_front();
        ++busy_;
        resumeLater(waiter, WaitOutcome::slotGiven);
    }
}

void ConnectionPool::resumeLater(const Waiter& waiter, WaitOutcome outcome)
{
    // The awaiter lives in the suspended frame, which stays put until it is resumed.
    *waiter.outcome = outcome;
    const auto continuation = waiter.continuation;
    QMetaObject::invokeMethod(
        &eventContext_, [continuation] { continuation.resume(); }, Qt::QueuedConnection);
}

} // namespace Kestrova
