/*
 * Runs a Python FTP script as a child process and counts it as running once its port answers and
 * the process is still alive. The constructor does all the starting, with up to three ports, and
 * keeps the folder, port, password and process in State, from which most accessors read. A failed
 * start throws nothing and leaves running false, so a test checks isRunning() before it connects
 * and reads log() for the reason.
 */
#include "Support/ScriptedFtpServer.h"

#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "Support/ChildProcess.h"
#include "Support/FreePort.h"

namespace KestrovaTest {

namespace {

QString randomPassword()
{
    // Leaves out l, o, I, O, 0 and 1, which are easily mistaken for one another.
    static constexpr char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    // The array has 57 elements with its terminating NUL, so bounded(56) yields indexes 0 to 55
    // and never picks the NUL.
    for (int i = 0; i < 20; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return password;
}

// The system's python, whose dist-packages hold python3-pyftpdlib; a python3 found first on
// PATH (a pyenv or virtualenv one) may lack it.
QString pythonProgram()
{
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFileInfo(system).isExecutable() ? system : QStringLiteral("python3");
}

} // namespace

// The constructor passes this string to the script as its mode argument, so a new mode needs a
// case here and the same word in the script.
QString scriptedFtpModeName(ScriptedFtpMode mode)
{
    switch (mode) {
    case ScriptedFtpMode::normal: return QStringLiteral("normal");
    case ScriptedFtpMode::noMachineListing: return QStringLiteral("no-machine-listing");
    case ScriptedFtpMode::noListAll: return QStringLiteral("no-list-all");
    case ScriptedFtpMode::noModificationTime: return QStringLiteral("no-modification-time");
    case ScriptedFtpMode::refuseList450: return QStringLiteral("refuse-list-450");
    case ScriptedFtpMode::refuseAfter150: return QStringLiteral("refuse-after-150");
    case ScriptedFtpMode::throttledDownload: return QStringLiteral("throttled-download");
    case ScriptedFtpMode::silent: return QStringLiteral("silent");
    case ScriptedFtpMode::stallOnMakeDirectory: return QStringLiteral("stall-on-mkd");
    case ScriptedFtpMode::dropOnMakeDirectory: return QStringLiteral("drop-on-mkd");
    case ScriptedFtpMode::outOfSpace: return QStringLiteral("out-of-space");
    case ScriptedFtpMode::writeOnlyIncoming: return QStringLiteral("write-only-incoming");
    case ScriptedFtpMode::pwdHome: return QStringLiteral("pwd-home");
    case ScriptedFtpMode::pwdDrive: return QStringLiteral("pwd-drive");
    case ScriptedFtpMode::pwdRefused: return QStringLiteral("pwd-refused");
    case ScriptedFtpMode::lsLdListing: return QStringLiteral("ls-ld-listing");
    case ScriptedFtpMode::oneSession: return QStringLiteral("one-session");
    case ScriptedFtpMode::goodbyeAfterMakeDirectory: return QStringLiteral("goodbye-after-mkd");
    case ScriptedFtpMode::noActiveConnect: return QStringLiteral("no-active-connect");
    case ScriptedFtpMode::vagueRefusals: return QStringLiteral("vague-refusals");
    case ScriptedFtpMode::twoSessions: return QStringLiteral("two-sessions");
    }
    // Reached just for a value outside the enumerators. Without a default label, compilers can
    // warn when a mode has no case.
    return {};
}

// Members are destroyed in reverse order, so process goes before root, whose destructor deletes
// the folder with the home and the log in it.
struct ScriptedFtpServer::State {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/kestrova-scripted-ftp-XXXXXX")};
    ChildProcess process;
    std::uint16_t port = 0;
    QString password = randomPassword();
    bool running = false;

    QString home() const { return root.path() + QStringLiteral("/home"); }
    QString logPath() const { return root.path() + QStringLiteral("/server.log"); }
};

ScriptedFtpServer::ScriptedFtpServer(ScriptedFtpMode mode)
    : state_(std::make_unique<State>())
{
    // Returning here leaves running false and port 0, and no process is started.
    if (!state_->root.isValid() || !QDir().mkpath(state_->home()))
        return;
    const QString script = QStringLiteral(KESTROVA_TEST_TOOLS_DIR "/scripted_ftp_server.py");
    // A free port may be taken by another test program between the pick and the bind: try
    // again with another.
    for (int attempt = 0; attempt < 3 && !state_->running; ++attempt) {
        state_->port = freeLoopbackPort();
        // The script takes its arguments by position, so their order matters. With -u Python
        // doesn't buffer its output, so the log holds the last lines even if the script is stopped
        // abruptly. A failed start uses up one of the three attempts.
        if (!state_->process.start(pythonProgram(),
                {QStringLiteral("-u"), script, scriptedFtpModeName(mode), QString::number(state_->port), username(),
                    state_->password, state_->home(), QString::number(throttledBytesPerSecond)},
                state_->logPath()))
            continue;
        // Each attempt gets its own 15 seconds, so three that hang take about 45. The steady clock
        // keeps a change of the system time from altering the limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Short waits, so a script that failed to start is seen at once.
        while (!state_->running && state_->process.isRunning() && std::chrono::steady_clock::now() < deadline)
            state_->running = waitForLoopbackPort(state_->port, 100);
        if (state_->running) {
            // The port may have answered for another program that held it; then the script
            // has failed to bind and ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            state_->running = state_->process.isRunning();
        }
        // A script still alive at the deadline must be gone before the next attempt starts another
        // with the same process object and log path.
        if (!state_->running)
            state_->process.stop();
    }
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    state_->process.stop();
}

bool ScriptedFtpServer::isRunning() const
{
    // The flag records that the start succeeded; asking the process as well notices a script that
    // has ended since.
    return state_->running && state_->process.isRunning();
}

std::uint16_t ScriptedFtpServer::port() const
{
    // After a failed start this can still be the last port tried, so a nonzero value doesn't prove
    // that a server is there.
    return state_->port;
}

QString ScriptedFtpServer::username() const
{
    return QStringLiteral("kestrova");
}

QString ScriptedFtpServer::password() const
{
    return state_->password;
}

QString ScriptedFtpServer::homeFolder() const
{
    return state_->home();
}

QString ScriptedFtpServer::log() const
{
    // Opened anew on each call, so the text includes what the script has written so far; empty
    // when the file can't be opened.
    QFile file(state_->logPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace KestrovaTest
