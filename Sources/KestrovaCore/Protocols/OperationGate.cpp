/*
 * Coroutines take turns here: the first caller gets the gate at once, later ones suspend in a
 * queue, and a release wakes the oldest or clears `busy_`.
 */
#include "KestrovaCore/Protocols/OperationGate.h"

#include <QMetaObject>

namespace Kestrova {

OperationGate::Holder& OperationGate::Holder::operator=(Holder&& other) noexcept
{
    if (this != &other) {
        // Otherwise a gate already held here would stay busy for good.
        release();
        gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
}

void OperationGate::Holder::release()
{
    // Emptied first, so a second call or the destructor cannot end a later holder's turn.
    if (auto* gate = std::exchange(gate_, nullptr))
        gate->release();
}

QCoro::Task<OperationGate::Holder> OperationGate::acquire()
{
    if (!busy_) {
        busy_ = true;
        co_return Holder(this);
    }
    // `busy_` stays true while the gate passes from holder to waiter.
    co_await WaitForTurn{this};
    co_return Holder(this);
}

void OperationGate::release()
{
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    // With B and C queued, B leaves and `busy_` stays true, so a newcomer D lines up behind C.
    const auto next = waiters_.front();
    waiters_.pop_front();
    QMetaObject::invokeMethod(&resumeContext_, [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace Kestrova
