#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>

#include <QCoroFuture>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "CKestrova/kv_init.h"

namespace Kestrova {

// A client's own thread for its blocking library calls. Jobs run one at a time in the order
// they were given; the awaiting coroutine resumes on its own (UI) thread through the event
// loop. Never Qt's global pool: a blocked call can last a whole time-out.
//
// Every worker of the process is known to the class, so that quitting can wait for all of
// them: a client held by a coroutine frame that never resumes is never destroyed, and OpenSSL
// tears itself down at exit() under any thread still inside libcurl or libssh2.
class WorkerThread {
public:
    explicit WorkerThread(const QString& name)
    {
        pool_.setMaxThreadCount(1);
        pool_.setExpiryTimeout(-1);
        pool_.setObjectName(name);
        Registry& registry = registryOfAll();
        std::lock_guard lock(registry.mutex);
        registry.workers.insert(this);
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Waits for a job that is still running: a client ends its jobs (close()) before it goes.
    // The thread's last job frees what the libraries keep for it.
    ~WorkerThread()
    {
        {
            Registry& registry = registryOfAll();
            std::lock_guard lock(registry.mutex);
            registry.workers.erase(this);
        }
        endThread(QDeadlineTimer(QDeadlineTimer::Forever));
    }

    template <typename Job>
    auto run(Job job) -> QCoro::Task<std::invoke_result_t<Job>>
    {
        using Value = std::invoke_result_t<Job>;
        hasRun_ = true;
        pending_.fetch_add(1);
        // Counted until the job has returned, on the worker itself: a job that is queued or
        // running keeps the worker busy for whoever waits for the process's threads to rest.
        auto counted = [this, job = std::move(job)]() mutable -> Value {
            struct Done {
                std::atomic<int>& pending;
                ~Done() { pending.fetch_sub(1); }
            } done{pending_};
            return job();
        };
        if constexpr (std::is_void_v<Value>) {
            auto future = QtConcurrent::run(&pool_, std::move(counted));
            co_await future;
        } else {
            // The value is moved out of this frame, never handed out by the future: an awaited
            // QFuture gives a copy, made on the UI thread, and frees its own there as well; a
            // listing of 100,000 items copied and freed so held the UI thread for half a
            // second. The frame outlives the job, since it awaits it.
            std::optional<Value> value;
            auto produce = [&value, counted = std::move(counted)]() mutable { value.emplace(counted()); };
            auto future = QtConcurrent::run(&pool_, std::move(produce));
            co_await future;
            co_return std::move(*value);
        }
    }

    // Runs a job that nobody awaits, after those given before it (a goodbye from a destructor).
    void post(std::function<void()> job)
    {
        hasRun_ = true;
        pending_.fetch_add(1);
        (void)QtConcurrent::run(&pool_, [this, job = std::move(job)] {
            job();
            pending_.fetch_sub(1);
        });
    }

    // What breaks a library call of this worker that waits on the network (shutting its
    // sockets down), for the end of the application. Called from the UI thread with the
    // registry locked; set it before the first job.
    void setBreaker(std::function<void()> breaker)
    {
        Registry& registry = registryOfAll();
        std::lock_guard lock(registry.mutex);
        breaker_ = std::move(breaker);
    }

    // Whether no worker of the process has a job queued or running.
    static bool allIdle()
    {
        Registry& registry = registryOfAll();
        std::lock_guard lock(registry.mutex);
        for (const WorkerThread* worker : registry.workers) {
            if (worker->pending_.load() > 0)
                return false;
        }
        return true;
    }

    // Breaks every call that still waits on the network; the jobs then fail at once.
    static void breakAll()
    {
        Registry& registry = registryOfAll();
        std::lock_guard lock(registry.mutex);
        for (const WorkerThread* worker : registry.workers) {
            if (worker->pending_.load() > 0 && worker->breaker_)
                worker->breaker_();
        }
    }

    // Ends the thread of every worker by `deadline` (the libraries' per-thread state freed
    // first). A worker that gets a job afterwards starts a new thread, which its destructor
    // ends. Gives whether every thread ended in time.
    static bool endAll(QDeadlineTimer deadline)
    {
        Registry& registry = registryOfAll();
        std::lock_guard lock(registry.mutex);
        bool ended = true;
        for (WorkerThread* worker : registry.workers)
            ended = worker->endThread(deadline) && ended;
        return ended;
    }

private:
    struct Registry {
        std::mutex mutex;
        std::set<WorkerThread*> workers;
    };

    static Registry& registryOfAll()
    {
        // Never destroyed: a worker may be destroyed during the process's own teardown.
        static Registry* registry = new Registry;
        return *registry;
    }

    // Qt 6 joins a pool's threads once waitForDone() sees it idle.
    bool endThread(QDeadlineTimer deadline)
    {
        if (hasRun_) {
            hasRun_ = false;
            (void)QtConcurrent::run(&pool_, [] { kv_thread_stop(); });
        }
        return pool_.waitForDone(deadline.isForever() ? -1 : static_cast<int>(deadline.remainingTime()));
    }

    QThreadPool pool_;
    bool hasRun_ = false;
    std::atomic<int> pending_{0};
    std::function<void()> breaker_;
};

} // namespace Kestrova
