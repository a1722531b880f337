#pragma once

#include <coroutine>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

namespace KestrovaTest {

// Holds coroutines at `co_await latch.wait()` until the test calls open(); once open, waits
// pass at once. The held ones resume through the event loop, not inside open().
class Latch {
public:
    auto wait()
    {
        struct Awaiter {
            Latch* latch;
            bool await_ready() const noexcept { return latch->open_; }
            void await_suspend(std::coroutine_handle<> waiting) { latch->waiting_.push_back(waiting); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }
    void open()
    {
        open_ = true;
        for (auto waiting : std::exchange(waiting_, {}))
            QMetaObject::invokeMethod(qApp, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
};

} // namespace KestrovaTest
