/*
 * Watches one child process through a process descriptor or, failing that, a timer; both lead to
 * the same check, which reaps the child and announces its status. A child found ended during
 * construction sets the status without a signal, so callers must look at status() before they wait
 * for ended().
 */
#include "KestrovaFTP/Models/ChildExitWatch.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace Kestrova {

namespace {

// A descriptor that reads as ready once the process has ended; -1 on a kernel without them.
int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

ChildExitWatch::ChildExitWatch(pid_t pid, QObject* parent)
    : QObject(parent)
    , pid_(pid)
{
    // An exit just after this check is not lost: the unreaped child stays available to waitpid.
    if (reap())
        return;
    processDescriptor_ = openProcessDescriptor(pid_);
    if (processDescriptor_ >= 0) {
        notifier_ = new QSocketNotifier(processDescriptor_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &ChildExitWatch::check);
    } else {
        poll_ = new QTimer(this);
        poll_->setInterval(std::chrono::milliseconds(100));
        connect(poll_, &QTimer::timeout, this, &ChildExitWatch::check);
        poll_->start();
    }
}

ChildExitWatch::~ChildExitWatch()
{
    // The notifier goes before its descriptor is closed; as a child object it would otherwise
    // outlive it.
    delete notifier_;
    if (processDescriptor_ >= 0)
        ::close(processDescriptor_);
}

bool ChildExitWatch::reap()
{
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    // Gone without a status (reaped elsewhere): it has ended all the same.
    status_ = reaped == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

void ChildExitWatch::check()
{
    if (status_ || !reap())
        return;
    // The descriptor stays readable after the exit and would keep activating the notifier.
    if (notifier_)
        notifier_->setEnabled(false);
    if (poll_)
        poll_->stop();
    // Comes last, since a receiver may destroy the watch in response.
    emit ended(*status_);
}

void ChildExitWatch::reapWhenEnded(pid_t pid)
{
    auto* watch = new ChildExitWatch(pid, QCoreApplication::instance());
    if (watch->status()) {
        delete watch;
        return;
    }
    connect(watch, &ChildExitWatch::ended, watch, &QObject::deleteLater);
}

} // namespace Kestrova
