#pragma once

#include <memory>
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
        auto future = QtConcurrent::run(&pool_, std::move(job));
        if constexpr (std::is_void_v<Value>)
            co_await future;
        else
            co_return co_await future;
    }

private:
    QThreadPool pool_;
    bool hasRun_ = false;
};

} // namespace Kestrova
