/*
 * Runs small shell scripts in place of editors and openers to check which command the launcher
 * builds, what the started process receives and how its end is waited for. Each test writes its
 * scripts into its own temporary folder; where the default opener matters, that folder is the
 * launcher's search list, so the desktop's own gio or xdg-open is not started. Outcomes come back
 * through tasks, driven by runTask or the event loop, and through files the scripts write.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include "KestrovaFTP/Models/FileLauncher.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"

using namespace Kestrova;
using KestrovaTest::runTask;

namespace {

class FileLauncherTest : public ::testing::Test {
protected:
    QTemporaryDir folder;

    // Writes an executable shell script and returns its path. The file is closed before anything
    // runs it, because Linux refuses to execute a file that is still open for writing.
    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Polls up to 2000 times at 5 ms, about 10 seconds, for the marker that the script creates
    // after its report, so a report whose marker exists is complete. After a timeout it returns
    // whatever the report holds, or nothing if it is missing.
    QByteArray waitForFile(const QString& path)
    {
        for (int turn = 0; turn < 2000 && !QFile::exists(path + QStringLiteral(".done")); ++turn)
            ::usleep(5000); // the editor runs on its own; only a child process can be waited for so
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(FileLauncherTest, AnEditorProgramGetsTheFileAndNoInheritedDescriptors)
{
    const QString report = folder.filePath(QStringLiteral("report"));
    // The report's first line is the argument received, the following lines are the open
    // descriptors, and the marker is touched last.
    const QString editor = script(QStringLiteral("editor"),
        "{ echo \"$1\"; ls /proc/self/fd; } > '" + QFile::encodeName(report) + "'\ntouch '"
            + QFile::encodeName(report) + ".done'\n");
    // A descriptor the application forgot to mark close-on-exec (a library's socket).
    const int opened = ::open("/dev/null", O_RDONLY);
    // F_DUPFD takes the lowest free number from 50 up and leaves close-on-exec clear, so a plain
    // fork and exec would pass it on. The high number cannot be mistaken for one the child opens
    // itself.
    const int leaked = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(leaked, 50);

    DesktopFileLauncher launcher;
    const QString copy = folder.filePath(QStringLiteral("a b.txt"));
    auto started = runTask(launcher.openWithApplication(copy, editor));
    EXPECT_TRUE(started) << (started ? "" : started.error().toStdString());
    const auto lines = QString::fromUtf8(waitForFile(report)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ::close(leaked);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), copy);
    // 0, 1, 2 and the descriptor ls itself reads the folder with.
    EXPECT_FALSE(lines.contains(QString::number(leaked)));
    EXPECT_LE(lines.size() - 1, 4);
}

TEST_F(FileLauncherTest, CommandsForDesktopFilesProgramsAndTheDefaultApplication)
{
    const QString gio = script(QStringLiteral("gio"), "exit 0\n");
    const QString xdgOpen = script(QStringLiteral("xdg-open"), "exit 0\n");
    const QString editor = script(QStringLiteral("editor"), "exit 0\n");
    const QString desktop = folder.filePath(QStringLiteral("editor.desktop"));
    // Opening for writing creates an empty file without execute permission. That is enough for
    // editor.desktop, which is handed to gio launch, while notes.txt is refused.
    QFile(desktop).open(QIODevice::WriteOnly);
    const QString plain = folder.filePath(QStringLiteral("notes.txt"));
    QFile(plain).open(QIODevice::WriteOnly);

    DesktopFileLauncher launcher(QStringList{folder.path()});
    const QString copy = QStringLiteral("/cache/Edit/X/a.txt");
    EXPECT_EQ(launcher.applicationCommand(copy, desktop)->arguments, (QStringList{gio, "launch", desktop, copy}));
    EXPECT_EQ(launcher.applicationCommand(copy, editor)->arguments, (QStringList{editor, copy}));
    EXPECT_FALSE(launcher.applicationCommand(copy, editor)->waitForExit);
    EXPECT_EQ(launcher.applicationCommand(copy, plain).error(), QStringLiteral("“%1” is not an application.").arg(plain));
    EXPECT_FALSE(launcher.applicationCommand(copy, folder.filePath(QStringLiteral("missing"))));
    EXPECT_EQ(launcher.defaultApplicationCommand(copy)->arguments, (QStringList{gio, "open", copy}));

    // The openers are looked up again at each call: with gio gone the same launcher falls back to
    // xdg-open, and with both gone it has no command.
    QFile::remove(gio);
    EXPECT_EQ(launcher.defaultApplicationCommand(copy)->arguments, (QStringList{xdgOpen, copy}));
    QFile::remove(xdgOpen);
    EXPECT_FALSE(launcher.defaultApplicationCommand(copy));
    EXPECT_FALSE(runTask(launcher.openWithDefaultApplication(copy)));
}

TEST_F(FileLauncherTest, TheDefaultApplicationFailsWhenTheOpenerDoes)
{
    script(QStringLiteral("gio"), "exit 4\n");
    DesktopFileLauncher failing(QStringList{folder.path()});
    EXPECT_FALSE(runTask(failing.openWithDefaultApplication(folder.filePath(QStringLiteral("a.txt")))));

    QDir(folder.path()).mkdir(QStringLiteral("ok"));
    const QString okFolder = folder.filePath(QStringLiteral("ok"));
    QFile::copy(folder.filePath(QStringLiteral("gio")), okFolder + QStringLiteral("/gio"));
    QFile gio(okFolder + QStringLiteral("/gio"));
    gio.open(QIODevice::WriteOnly);
    gio.write("#!/bin/sh\nexit 0\n");
    gio.close();
    gio.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DesktopFileLauncher working(QStringList{okFolder});
    EXPECT_TRUE(runTask(working.openWithDefaultApplication(folder.filePath(QStringLiteral("a.txt")))));
}

// The number of threads of this process, from the kernel's own list.
int threadCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

void spinEventLoop(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// An opener that takes its time and an editor that runs on are both waited for from the event
// loop: no thread of the global pool (which the application's end waits for) and no thread of
// its own is held meanwhile, and each is reaped when it ends.
TEST_F(FileLauncherTest, WaitingForAnOpenerOrAnEditorHoldsNoThread)
{
    script(QStringLiteral("gio"), "sleep 1\nexit 0\n");
    const QString editor = script(QStringLiteral("editor"), "sleep 1\n");
    const QString copy = folder.filePath(QStringLiteral("a.txt"));
    DesktopFileLauncher launcher(QStringList{folder.path()});
    // waitForDone also removes the pool's idle threads, so one left by earlier work cannot expire
    // during the measurement and upset the comparison.
    QThreadPool::globalInstance()->waitForDone();
    const int threadsBefore = threadCount();

    auto opening = launcher.openWithDefaultApplication(copy);
    auto editing = launcher.openWithApplication(copy, editor);
    // 300 ms lies well inside the one-second sleeps, so both processes still run when the threads
    // are counted.
    spinEventLoop(300);
    EXPECT_FALSE(opening.isReady()) << "the opener is still running";
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    EXPECT_EQ(threadCount(), threadsBefore);

    EXPECT_TRUE(runTask(std::move(opening)));
    const auto edited = runTask(std::move(editing));
    EXPECT_TRUE(edited) << (edited ? "" : edited.error().toStdString());
    // The editor ended meanwhile and was reaped: no child is left.
    spinEventLoop(1000);
    // With -1 waitpid asks about any child: 0 would mean one still runs, and a process id that one
    // had ended unreaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
