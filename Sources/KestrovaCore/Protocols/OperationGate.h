#pragma once

#include <coroutine>
#include <deque>
#include <utility>

#include <QCoroTask>
#include <QObject>

namespace Kestrova {

// Lets one protocol operation at a time run on a connection, first come first served. It
// passes straight from its holder to the oldest waiter, so no newcomer can slip in between.
// A waiter leaves only when it is let in: cancelling the waiting task does not end the wait.
// Used on the UI thread only (the thread that owns the client), so it needs no lock.
class OperationGate {
public:
    // Holds the gate until it is destroyed or `release()`d: every way out of an operation lets go
    // exactly once.
    class Holder {
    public:
        Holder() = default;
        explicit Holder(OperationGate* gate) : gate_(gate) {}
        Holder(Holder&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Holder& operator=(Holder&& other) noexcept;
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder() { release(); }

        void release();

    private:
        OperationGate* gate_ = nullptr;
    };

    OperationGate() = default;
    OperationGate(const OperationGate&) = delete;
    OperationGate& operator=(const OperationGate&) = delete;

    // Returns when the caller holds the gate.
    QCoro::Task<Holder> acquire();
    // Hands the gate to the oldest waiter, or frees it.
    void release();

    bool isBusy() const { return busy_; }
    std::size_t waiterCount() const { return waiters_.size(); }

private:
    struct WaitForTurn {
        OperationGate* gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { gate->waiters_.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
    // Waiters are resumed through the event loop, never inside `release()`, so the releasing
    // operation finishes its own way out before the next one runs.
    QObject resumeContext_;
};

} // namespace Kestrova
