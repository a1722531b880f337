#pragma once

#include <mutex>
#include <utility>

namespace Kestrova {

// A value that several threads touch, behind one lock held for the whole of each
// operation: the transcript, the trust store's records, a job's byte counter and the
// cancel flag of a running FTP transfer live in one of these.
template <typename T>
class LockedValue {
public:
    LockedValue() = default;
    explicit LockedValue(T initial) : value_(std::move(initial)) {}
    LockedValue(const LockedValue&) = delete;
    LockedValue& operator=(const LockedValue&) = delete;

    T read() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void store(T newValue)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(newValue);
    }

    // Runs `body` with the value while holding the lock and gives back what it returns.
    template <typename Body>
    decltype(auto) withLock(Body&& body)
    {
        std::lock_guard lock(mutex_);
        return std::forward<Body>(body)(value_);
    }

    template <typename Body>
    decltype(auto) withLock(Body&& body) const
    {
        std::lock_guard lock(mutex_);
        return std::forward<Body>(body)(std::as_const(value_));
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace Kestrova
