#pragma once

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <QDeadlineTimer>
#include <QFuture>
#include <QPromise>
#include <QString>

namespace Kestrova {

// Writes one stored file (or settings store) on a thread of its own, so that the UI thread
// never waits on a disk write or flush. Writes run one at a time in the order given; a state
// given while an earlier one still waits replaces it (it carries every change of the earlier
// one), so a burst of changes costs one write of the latest state. Nothing given is lost: the
// destructor writes what still waits before it joins the thread.
class LatestStateWriter {
public:
    using Outcome = std::expected<void, QString>;
    // Writes a whole state; captures that state by value.
    using Write = std::function<Outcome()>;

    LatestStateWriter();
    LatestStateWriter(const LatestStateWriter&) = delete;
    LatestStateWriter& operator=(const LatestStateWriter&) = delete;
    ~LatestStateWriter();

    // The outcome of the write that stored this state: its own, or that of a later state that
    // replaced it before it began.
    QFuture<Outcome> submit(Write write);
    // Blocks until every state given so far is written, or the deadline passed; true when
    // nothing is left. For the application's quit, which must not leave a change unsaved.
    bool waitForPendingWrites(QDeadlineTimer deadline);

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wakeUp_;
    std::condition_variable idle_;
    Write pending_;
    std::vector<std::shared_ptr<QPromise<Outcome>>> waiting_;
    bool writing_ = false;
    // Last: stopped and joined before what it uses goes.
    std::jthread thread_;
};

} // namespace Kestrova
