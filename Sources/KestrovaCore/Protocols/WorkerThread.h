#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoroFuture>
#include <QCoroTask>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "CKestrova/kv_init.h"

namespace Kestrova {

// A client's own thread for its blocking library calls. Jobs run one at a time in the order
// they were given; the awaiting coroutine resumes on its own (UI) thread through the event
// loop. Never Qt's global pool: a blocked call can last a whole time-out.
class WorkerThread {
public:
    explicit WorkerThread(const QString& name)
    {
        pool_.setMaxThreadCount(1);
        pool_.setExpiryTimeout(-1);
        pool_.setObjectName(name);
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Waits for a job that is still running: a client ends its jobs (close()) before it goes.
    // The thread's last job frees what the libraries keep for it.
    ~WorkerThread()
    {
        if (hasRun_)
            (void)QtConcurrent::run(&pool_, [] { kv_thread_stop(); });
        pool_.waitForDone();
    }

    template <typename Job>
    auto run(Job job) -> QCoro::Task<std::invoke_result_t<Job>>
    {
        using Value = std::invoke_result_t<Job>;
        hasRun_ = true;
        if constexpr (std::is_void_v<Value>) {
            auto future = QtConcurrent::run(&pool_, std::move(job));
            co_await future;
        } else {
            // The value is moved out of this frame, never handed out by the future: an awaited
            // QFuture gives a copy, made on the UI thread, and frees its own there as well; a
            // listing of 100,000 items copied and freed so held the UI thread for half a
            // second. The frame outlives the job, since it awaits it.
            std::optional<Value> value;
            auto produce = [&value, job = std::move(job)]() mutable { value.emplace(job()); };
            auto future = QtConcurrent::run(&pool_, std::move(produce));
            co_await future;
            co_return std::move(*value);
        }
    }

private:
    QThreadPool pool_;
    bool hasRun_ = false;
};

} // namespace Kestrova
