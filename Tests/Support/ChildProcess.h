#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>

namespace KestrovaTest {

// A server or tool started by a test, in its own process group; stopped (and its children
// with it) when the object goes, so no test leaves anything running.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts `program` with `arguments`; its output goes to `logPath` (appended) when given.
    // Extra environment entries are "NAME=value". False when it could not be started.
    bool start(const QString& program, const QStringList& arguments, const QString& logPath = {},
        const QStringList& extraEnvironment = {});
    bool isRunning() const;
    // SIGTERM to the process group, then SIGKILL after a short grace time.
    void stop();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Runs a command to its end; gives its exit status (-1 when it could not be run).
int runCommand(const QString& program, const QStringList& arguments, QString* output = nullptr);

} // namespace KestrovaTest
