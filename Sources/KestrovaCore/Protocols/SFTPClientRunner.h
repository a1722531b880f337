#pragma once

// The runner of SFTPClient, shared by its two source files (connection and operations).

#include <atomic>
#include <optional>
#include <stop_token>

#include "KestrovaCore/Protocols/SFTPClient.h"

namespace Kestrova {

// Shuts the client's socket down when an operation's task is asked to stop. Runs on whichever
// thread requests the stop; it never closes the descriptor, and one closed meanwhile is left
// alone (see SFTPSocket).
struct SFTPSocketBreaker {
    SFTPSocket* socket;
    std::atomic<bool>* fired;
    void operator()() const
    {
        fired->store(true);
        socket->shutDown();
    }
};

template <typename Value>
QCoro::Task<Result<Value>> SFTPClient::cancellable(std::stop_token stop, QString sentLine, Body<Value> body)
{
    auto self = shared_from_this();
    auto holder = co_await gate_.acquire();
    co_return co_await runLocked<Value>(std::move(stop), std::move(sentLine), std::move(body));
}

template <typename Value>
QCoro::Task<Result<Value>> SFTPClient::runLocked(std::stop_token stop, QString sentLine, Body<Value> body)
{
    auto self = shared_from_this();
    // Waited behind an operation that close() ended: this one was cut short the same way.
    if (closing_ && !closed_)
        co_return fail(RemoteError::cancelled());
    if (stop.stop_requested())
        co_return fail(RemoteError::cancelled());
    // Only now is the request about to go out (a request cancelled while it waited never does).
    if (!sentLine.isEmpty())
        sent(sentLine);
    std::atomic<bool> brokenByStop{false};
    std::optional<std::stop_callback<SFTPSocketBreaker>> onStop;
    onStop.emplace(stop, SFTPSocketBreaker{&socket_, &brokenByStop});
    // The job refers to `body` and `stop` in this frame, which outlives the job (this coroutine
    // awaits it; a dropped task runs on to its end). Only references are captured: gcc 12
    // destroys a closure passed by value inside a co_await expression twice, so every closure
    // with captures that own something is named first and moved in.
    Result<Value> result = co_await worker_.run([&body, &stop]() { return body(stop); });
    onStop.reset();
    // A socket shut down by the stop request is unusable even when the body got through.
    if (brokenByStop.load()) {
        broken_.store(true);
        alive_.store(false);
    }
    if (!result && (stop.stop_requested() || (closing_ && !closed_))) {
        alive_.store(false);
        co_return fail(RemoteError::cancelled());
    }
    co_return result;
}

} // namespace Kestrova
