#include "KestrovaCore/Protocols/ConnectionPool.h"

#include <algorithm>
#include <array>

#include <QMetaObject>
#include <QTimer>

#include "KestrovaCore/Protocols/FTPClientErrors.h"

namespace Kestrova {

namespace {

// How long a refused borrower waits, one step after another, for the server to see the end of a
// session the pool has just closed (vsftpd sees it only once it stops sending that session's
// file). Together well below the shortest time-out the settings allow (5 s).
constexpr std::array<std::chrono::milliseconds, 5> sessionEndBackOffs{std::chrono::milliseconds(100),
    std::chrono::milliseconds(200), std::chrono::milliseconds(400), std::chrono::milliseconds(800),
    std::chrono::milliseconds(1600)};
// A close this recent may not have reached the server yet.
constexpr auto recentCloseWindow = std::chrono::seconds(5);

} // namespace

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
    if (busy_ < effectiveLimit() && waiters_.empty()) {
        ++busy_;
    } else {
        // wakeWaiters() counts the slot for a borrower that waited.
        const bool given = co_await waitForSlot(stop, false);
        if (!given)
            co_return fail(RemoteError::cancelled());
    }

    int backOffsTaken = 0;
    for (;;) {
        // The most recently returned connection first; older ones only when newer ones are dead.
        while (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            if (connection->isAlive())
                co_return connection;
            co_await closeConnection(std::move(connection));
        }

        // The borrower's own stop token: a borrower cancelled while its connection is being
        // opened must not wait for the connect to run into its time-out.
        ++opening_;
        auto opened = co_await opener_(config_, credentials_, transcript_, stop);
        --opening_;
        if (opened) {
            ++open_;
            co_return std::move(*opened);
        }
        // The slot goes back either way: to the next waiter when this borrower fails (a failing
        // server must not block the pool), or until a held connection comes back.
        --busy_;
        const bool waits = !stop.stop_requested() && waitsOutRefusal(opened.error(), backOffsTaken);
        wakeWaiters();
        if (!waits)
            co_return fail(opened.error());
        const bool given = co_await waitForSlot(stop, true);
        if (!given)
            co_return fail(RemoteError::cancelled());
    }
}

bool ConnectionPool::waitsOutRefusal(const RemoteError& error, int& backOffsTaken)
{
    if (!isServerGoodbye(error))
        return false;
    const bool closedLately =
        lastClosed_ && std::chrono::steady_clock::now() - *lastClosed_ < recentCloseWindow;
    const bool backsOff = closedLately && backOffsTaken < static_cast<int>(sessionEndBackOffs.size());
    // Sessions of this pool the server counts besides the refused one.
    const int held = open_ + opening_;
    // Nothing of ours stands in the server's way: someone else holds its sessions, or it is
    // shutting down. The refusal is the answer.
    if (held == 0 && !backsOff)
        return false;
    acceptedSessions_ = held;
    const auto epoch = ++acceptedSessionsEpoch_;
    if (backsOff) {
        // The session closed last may still count at the server: try again shortly, whether or
        // not a held connection comes back meanwhile.
        const auto pause = sessionEndBackOffs[static_cast<std::size_t>(backOffsTaken++)];
        QTimer::singleShot(pause, &eventContext_, [this, epoch] {
            if (acceptedSessionsEpoch_ != epoch)
                return;
            acceptedSessions_.reset();
            wakeWaiters();
        });
    }
    return true;
}

QCoro::Task<bool> ConnectionPool::waitForSlot(std::stop_token stop, bool first)
{
    if (stop.stop_requested())
        co_return false;
    const auto id = nextWaiterId_++;
    // The request to stop may come from any thread: hand it to the pool's own thread.
    std::stop_callback onStop(stop, [this, id] {
        QMetaObject::invokeMethod(&eventContext_, [this, id] { cancelWaiter(id); }, Qt::QueuedConnection);
    });
    WaitForSlot wait{this, id, first};
    const auto outcome = co_await wait;
    co_return outcome == WaitOutcome::slotGiven;
}

QCoro::Task<void> ConnectionPool::release(std::shared_ptr<RemoteFileSystem> connection, bool ended)
{
    if (!closed_ && !ended && connection->isAlive()) {
        --busy_;
        idle_.push_back(std::move(connection));
        wakeWaiters();
        co_return;
    }
    // A dead or ended connection, or any connection once the pool was closed (its owner no
    // longer uses it and nothing else would close it). The slot stays taken until the session
    // is gone, so the server never sees more sessions than the limit (some refuse the extra
    // login).
    co_await closeConnection(std::move(connection));
    --busy_;
    wakeWaiters();
}

QCoro::Task<void> ConnectionPool::closeConnection(std::shared_ptr<RemoteFileSystem> connection)
{
    co_await connection->close();
    --open_;
    lastClosed_ = std::chrono::steady_clock::now();
    // The server may take another session now. (closeAll() ends the waits itself.)
    if (acceptedSessions_) {
        acceptedSessions_.reset();
        ++acceptedSessionsEpoch_;
        if (!closed_)
            wakeWaiters();
    }
}

int ConnectionPool::effectiveLimit() const
{
    return acceptedSessions_ ? std::min(limit_, *acceptedSessions_) : limit_;
}

QCoro::Task<void> ConnectionPool::closeAll()
{
    // The owner usually drops the pool right after asking it to close.
    auto self = shared_from_this();
    closed_ = true;
    auto closing = std::exchange(idle_, {});
    for (auto& connection : closing)
        co_await closeConnection(connection);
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
    while (busy_ < effectiveLimit() && !waiters_.empty()) {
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
