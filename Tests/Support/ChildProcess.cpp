/*
 * Runs helper programs for the tests in two ways: a long-lived child in a process group of its
 * own, which can be stopped with its descendants, and a single command that is waited for and
 * whose output is collected.
 */
#include "Support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QFile>
#include <QProcess>

extern char** environ;

namespace KestrovaTest {

bool ChildProcess::start(
    const QString& program, const QStringList& arguments, const QString& logPath, const QStringList& extraEnvironment)
{
    // One object holds one child, so an earlier one is ended before its id is overwritten.
    stop();
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    // These pointers lead into the byte arrays above, which must stay alive and unchanged until
    // the spawn call returns.
    std::vector<char*> argv;
    for (auto& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentStorage;
    for (char** entry = environ; *entry; ++entry)
        environmentStorage.emplace_back(*entry);
    for (const QString& entry : extraEnvironment)
        environmentStorage.push_back(entry.toLocal8Bit());
    std::vector<char*> environment;
    for (auto& item : environmentStorage)
        environment.push_back(item.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = logPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(logPath);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child the leader of a new group whose id is its own pid, which is what
    // lets stop() signal the whole group. The empty mask keeps signals blocked in the test from
    // staying blocked in the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);

    pid_t child = -1;
    // The result is an error number, with 0 for success; errno is not used.
    const int result = posix_spawnp(&child, storage[0].constData(), &actions, &attributes, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return false;
    pid_ = child;
    return true;
}

// The wait returns 0 only while the child runs. Finding it ended also collects its exit status.
bool ChildProcess::isRunning() const
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
}

// Asks the group to end, checks every 10 ms for about 3 seconds, then kills it. Does nothing
// without a child, so it can be called twice.
void ChildProcess::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Children that left the group's leader behind (daemons' workers) go too.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

// Returns the exit code, or -1 if the program did not start or crashed. The output holds both
// streams mixed, and is left alone if the start fails.
int runCommand(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    // Gives the command end of input at once, so one that reads its standard input does not hang.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace KestrovaTest
