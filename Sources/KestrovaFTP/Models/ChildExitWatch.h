#pragma once

#include <optional>

#include <sys/types.h>

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace Kestrova {

// Learns from the event loop when a child process of ours has ended, and reaps it. No thread
// waits for it: an opener may hang and an editor runs for hours, and the application must be
// able to quit meanwhile. Uses a process descriptor where the kernel has them, else looks
// again a few times a second.
class ChildExitWatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChildExitWatch)

public:
    explicit ChildExitWatch(pid_t pid, QObject* parent = nullptr);
    ~ChildExitWatch() override;

    // The exit status once the child has ended (-1 when it did not exit normally).
    std::optional<int> status() const { return status_; }

    // Reaps the child whenever it ends, for as long as the application runs; nobody waits.
    static void reapWhenEnded(pid_t pid);

signals:
    // Emitted once, from the event loop, when the child has ended.
    void ended(int status);

private:
    // Reaps the child when it has ended; true then.
    bool reap();
    void check();

    pid_t pid_;
    int processDescriptor_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* poll_ = nullptr;
    std::optional<int> status_;
};

} // namespace Kestrova
