#include "KestrovaFTP/Models/FileLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "KestrovaCore/Model/SystemCalls.h"
#include "KestrovaFTP/Models/ChildExitWatch.h"

extern char** environ;

namespace Kestrova {

namespace {

struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

// Starts the program with stdin from /dev/null, stdout and stderr shared with the application
// and every other descriptor closed: the application's sockets and files (a server connection,
// the keyring's bus) must not live on in an editor.
Spawned spawn(const QStringList& arguments)
{
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(arguments.size()));
    for (const auto& argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group: a Ctrl+C in the terminal that started the application does not
    // reach the editor, and the editor's end does not touch the application.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    Spawned spawned;
    spawned.error = posix_spawnp(&spawned.pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// The exit status of the child once it has ended (-1 when it did not exit normally), learnt
// from the event loop: an opener that hangs holds no thread, and quitting never waits for it.
QCoro::Task<int> runToEnd(pid_t pid)
{
    auto watch = std::make_unique<ChildExitWatch>(pid);
    if (const auto status = watch->status())
        co_return *status;
    const int status = co_await qCoro(watch.get(), &ChildExitWatch::ended);
    co_return status;
}

QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

} // namespace

DesktopFileLauncher::DesktopFileLauncher(std::optional<QStringList> searchPaths) : searchPaths_(std::move(searchPaths))
{
}

QString DesktopFileLauncher::findProgram(const QString& name) const
{
    return searchPaths_ ? QStandardPaths::findExecutable(name, *searchPaths_) : QStandardPaths::findExecutable(name);
}

std::expected<DesktopFileLauncher::Command, QString> DesktopFileLauncher::applicationCommand(
    const QString& localFile, const QString& application) const
{
    const QFileInfo info(application);
    if (!info.isAbsolute() || !info.exists())
        return std::unexpected(QStringLiteral("%1 doesn't exist.").arg(quoted(application)));
    if (application.endsWith(QLatin1String(".desktop"))) {
        const QString gio = findProgram(QStringLiteral("gio"));
        if (gio.isEmpty())
            return std::unexpected(QStringLiteral("The desktop's application launcher (gio) isn't installed."));
        // gio launch starts the application as the desktop would and ends at once.
        return Command{{gio, QStringLiteral("launch"), info.absoluteFilePath(), localFile}, true};
    }
    if (!info.isFile() || !info.isExecutable())
        return std::unexpected(QStringLiteral("%1 is not an application.").arg(quoted(application)));
    return Command{{info.absoluteFilePath(), localFile}, false};
}

std::optional<DesktopFileLauncher::Command> DesktopFileLauncher::defaultApplicationCommand(const QString& localFile) const
{
    if (const QString gio = findProgram(QStringLiteral("gio")); !gio.isEmpty())
        return Command{{gio, QStringLiteral("open"), localFile}, true};
    if (const QString xdgOpen = findProgram(QStringLiteral("xdg-open")); !xdgOpen.isEmpty())
        return Command{{xdgOpen, localFile}, true};
    return std::nullopt;
}

QCoro::Task<std::expected<void, QString>> DesktopFileLauncher::openWithApplication(QString localFile, QString application)
{
    auto command = applicationCommand(localFile, application);
    if (!command)
        co_return std::unexpected(command.error());
    const Spawned spawned = spawn(command->arguments);
    if (spawned.error != 0)
        co_return std::unexpected(SystemCalls::errorText(spawned.error));
    if (!command->waitForExit) {
        // An editor runs for as long as the user keeps it open: it is reaped whenever it ends,
        // so it leaves no zombie, and nobody waits for it.
        ChildExitWatch::reapWhenEnded(spawned.pid);
        co_return std::expected<void, QString>();
    }
    const int status = co_await runToEnd(spawned.pid);
    if (status != 0)
        co_return std::unexpected(QStringLiteral("The application couldn't be started."));
    co_return std::expected<void, QString>();
}

QCoro::Task<bool> DesktopFileLauncher::openWithDefaultApplication(QString localFile)
{
    const auto command = defaultApplicationCommand(localFile);
    if (!command)
        co_return false;
    const Spawned spawned = spawn(command->arguments);
    if (spawned.error != 0)
        co_return false;
    co_return co_await runToEnd(spawned.pid) == 0;
}

} // namespace Kestrova
