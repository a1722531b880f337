/*
 * Provides two loopback servers for tests: a Python SSH script run as a child process, and a bare
 * listening socket whose queue is filled until connecting to it gets no answer. Both do their
 * setup in the constructor and report failure through a flag instead of throwing, so isRunning()
 * or isReady() must be checked before the port is used.
 */
#include "Support/ScriptedSshServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "Support/FreePort.h"

namespace KestrovaTest {

namespace {

// The word given to the script's --mode option; it must match what the script expects.
QString modeName(ScriptedSshMode mode)
{
    switch (mode) {
    case ScriptedSshMode::none: return QStringLiteral("none");
    case ScriptedSshMode::kbdint: return QStringLiteral("kbdint");
    case ScriptedSshMode::publickey: return QStringLiteral("publickey");
    case ScriptedSshMode::silent: return QStringLiteral("silent");
    case ScriptedSshMode::stallAuth: return QStringLiteral("stallAuth");
    case ScriptedSshMode::stallSftp: return QStringLiteral("stallSftp");
    case ScriptedSshMode::dropSftp: return QStringLiteral("dropSftp");
    case ScriptedSshMode::noRealpath: return QStringLiteral("noRealpath");
    case ScriptedSshMode::stallRealpath: return QStringLiteral("stallRealpath");
    case ScriptedSshMode::dropRealpath: return QStringLiteral("dropRealpath");
    case ScriptedSshMode::dropOnAuth: return QStringLiteral("dropOnAuth");
    case ScriptedSshMode::closeFails: return QStringLiteral("closeFails");
    }
    return {};
}

} // namespace

ScriptedSshServer::ScriptedSshServer(ScriptedSshMode mode)
{
    // The served folder is a subfolder, so server.log lies beside it and doesn't show up in the
    // listings a test makes.
    QDir(folder_.path()).mkpath(QStringLiteral("root"));
    port_ = freeLoopbackPort();
    const QString script = QStringLiteral(KESTROVA_TEST_TOOLS_DIR "/scripted_ssh_server.py");
    // Debian's interpreter, where python3-paramiko is installed (not a PATH shim's).
    const bool started = process_.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-u"), script, QStringLiteral("--mode"), modeName(mode), QStringLiteral("--port"),
            QString::number(port_), QStringLiteral("--user"), username(), QStringLiteral("--password"), password(),
            QStringLiteral("--root"), rootFolder()},
        folder_.filePath(QStringLiteral("server.log")));
    // If the process didn't start, the wait is skipped. There is one attempt on one port, with no
    // second try.
    ready_ = started && waitForLoopbackPort(port_, 15000);
}

ScriptedSshServer::~ScriptedSshServer()
{
    // Stopped before the members are destroyed, so the script no longer uses folder_ when that is
    // deleted.
    process_.stop();
}

bool ScriptedSshServer::isRunning() const
{
    return ready_ && process_.isRunning();
}

QString ScriptedSshServer::rootFolder() const
{
    return folder_.filePath(QStringLiteral("root"));
}

QString ScriptedSshServer::log() const
{
    QFile file(folder_.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

UnansweredListener::UnansweredListener()
{
    // SOCK_CLOEXEC keeps programs started by the test from inheriting the socket and holding the
    // port open after the destructor.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so bind lets the kernel choose a free one. getsockname then
    // writes the chosen port into address, which the connects below reuse.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    // Nothing accepts: with a backlog of 0 one queued connection fills the queue, and Linux
    // then drops every further SYN. Fill until an attempt stays unanswered.
    for (int attempt = 0; attempt < 8 && !ready_; ++attempt) {
        // Non-blocking, so that connect returns at once and poll can limit the wait.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Stored before connecting, so the destructor closes it whichever way the loop ends.
        fillers_.push_back(filler);
        // Connected at once: this one took a place in the queue, so another is needed.
        if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            continue;
        if (errno != EINPROGRESS)
            return;
        pollfd entry{filler, POLLOUT, 0};
        // poll returns 0 when 200 ms pass without an answer. A first filler that connects gives 1
        // and ready_ stays false; a second left unanswered gives 0, which sets ready_ and ends the
        // loop.
        ready_ = ::poll(&entry, 1, 200) == 0;
    }
}

UnansweredListener::~UnansweredListener()
{
    for (int filler : fillers_)
        ::close(filler);
    if (listener_ >= 0)
        ::close(listener_);
}

} // namespace KestrovaTest
