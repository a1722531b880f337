/*
 * Runs menu commands, the hidden-files setting and the count of unfinished work on the root model
 * and its windows, and compares the desktop entry with what the application says about itself. The
 * Shell fixture joins a test model, the shell over it and the window manager. Tests trigger
 * actions taken from the manager's commands() and look for the result in the browser views, the
 * model's settings or the shell's count. A browser window has to be connected and then activated
 * before commands reach it. The desktop entry test needs no fixture and reads its files from the
 * source tree.
 */
#include <gtest/gtest.h>

#include <map>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "KestrovaCore/Model/AppIdentifier.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/AppModelShell.h"
#include "KestrovaFTP/KestrovaApp.h"
#include "KestrovaFTP/Views/BrowserView.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/WindowTestModel.h"
#include "KestrovaFTP/WindowManager.h"

// The shell over the real root model and windows, against an in-memory server.
namespace Kestrova {
namespace {

// The order of the members matters. The shell is built from the test model, and the window
// manager, made last from all the others, is destroyed first, while they still exist.
struct Shell {
    KestrovaTest::WindowTestModel test;
    AppModelShell shell{test.model};
    MessageBoxQuitPrompter prompter;
    std::unique_ptr<WindowManager> windows;

    Shell()
    {
        test.server->addFolder(QStringLiteral("/site"));
        windows = makeAppWindowManager(test.model, shell, prompter);
    }

    // Saves a server, gives the model its password and only then opens the window, so the window
    // gets to its browser screen without anyone typing. The checks are EXPECTs because gtest's
    // ASSERTs cannot be used in a function that returns a value; the caller has to test what it
    // gets.
    BrowserWindow* connectedWindow(const QString& name)
    {
        const ServerConfig config = KestrovaTest::WindowTestModel::serverConfig(name);
        EXPECT_TRUE(QCoro::waitFor(test.model->save(config, std::nullopt, std::nullopt)).has_value());
        test.model->setCredentials(Credentials{QStringLiteral("secret"), std::nullopt}, config, false);
        auto* window = qobject_cast<BrowserWindow*>(windows->openBrowserWindow(config.id));
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->screen() == BrowserWindow::Screen::browser; }, 5000));
        return window;
    }
};

// Gives false when the window does not become active in time. Tests stop there, because the
// commands follow the active window.
bool activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

TEST(AppShell, MenuCommandsReachOnlyTheBrowserWindowInFront)
{
    Shell shell;
    BrowserWindow* first = shell.connectedWindow(QStringLiteral("First"));
    BrowserWindow* second = shell.connectedWindow(QStringLiteral("Second"));
    ASSERT_TRUE(first && second && first->browserView() && second->browserView());

    ASSERT_TRUE(activate(second));
    // One QAction serves every window. The pointer is kept across the switches below, and its
    // check mark and enabled state change with the window in front.
    QAction* transcript = shell.windows->commands().action(MenuCommand::showTranscript);
    EXPECT_TRUE(transcript->isEnabled());
    transcript->trigger();
    EXPECT_TRUE(second->browserView()->transcriptShown());
    EXPECT_FALSE(first->browserView()->transcriptShown());

    ASSERT_TRUE(activate(first));
    // The second window's transcript is still open at this point. The check mark is off because it
    // speaks for the window now in front.
    EXPECT_FALSE(transcript->isChecked());
    transcript->trigger();
    EXPECT_TRUE(first->browserView()->transcriptShown());
    EXPECT_TRUE(second->browserView()->transcriptShown());

    // The start window in front: every browser command is off.
    shell.windows->showStartWindow();
    ASSERT_TRUE(activate(shell.windows->startWindow()));
    EXPECT_FALSE(transcript->isEnabled());
    EXPECT_FALSE(shell.windows->commands().action(MenuCommand::refresh)->isEnabled());
    // This command needs no browser window, so it stays on where refresh goes off.
    EXPECT_TRUE(shell.windows->commands().action(MenuCommand::newShortcut)->isEnabled());
}

TEST(AppShell, HiddenFilesToggleChangesTheOneSetting)
{
    Shell shell;
    QAction* hidden = shell.windows->commands().action(MenuCommand::showHiddenFiles);
    EXPECT_FALSE(hidden->isChecked());
    hidden->trigger();
    // Read from the model, not from the action, to show that the toggle went through the shell
    // into the stored settings.
    EXPECT_TRUE(shell.test.model->settings().showHiddenFiles);
    EXPECT_TRUE(hidden->isChecked());
    hidden->trigger();
    EXPECT_FALSE(shell.test.model->settings().showHiddenFiles);
}

TEST(AppShell, QuitCountsTheQueuesUnfinishedJobs)
{
    {
        // The inner block destroys the windows and the fixture's hold on the model before the wait
        // at the end of the test.
        Shell shell;
        const ServerConfig config = KestrovaTest::WindowTestModel::serverConfig(QStringLiteral("Site"));
        QTemporaryDir downloads;
        TransferQueue& queue = shell.test.model->queue();
        auto job = queue.enqueueFile(TransferJob::Direction::download, config, QStringLiteral("/site/missing.bin"),
            downloads.filePath(QStringLiteral("missing.bin")), 10, std::nullopt, ConflictPolicy::replace);
        // Read straight after queueing, before the test gives the event loop a turn, so the job
        // still counts as unfinished.
        EXPECT_EQ(shell.shell.unfinishedWork(), (UnfinishedWork{1, 0}));
        queue.cancel(*job);
        // The cancelled job is given time to reach a finished state. Cancelled counts as finished,
        // so the first number falls from 1 to 0.
        EXPECT_TRUE(QTest::qWaitFor([&] { return job->state().isFinished(); }, 5000));
        EXPECT_EQ(shell.shell.unfinishedWork(), (UnfinishedWork{0, 0}));
    }
    // The root model's pools close their idle connections in tasks of their own; let them end.
    QTest::qWait(100);
}

} // namespace
} // namespace Kestrova

// The desktop entry installed beside the program is what a launcher shows and how a panel
// groups the windows: its name is the identifier the windows give as their desktop file name
// (Wayland's app id), its StartupWMClass the class Qt gives every X11 window (the application
// name), and its icon the logo mark installed under the same identifier.
TEST(DesktopEntry, MatchesTheWindowsAndNamesTheInstalledIcon)
{
    // Sets the application's names on the running instance, so it has to come before the checks
    // that read them.
    Kestrova::KestrovaApp::describeApplication(*qApp);
    const QString identifier = QLatin1String(Kestrova::AppIdentifier);
    EXPECT_EQ(QGuiApplication::desktopFileName(), identifier);

    // The macro must be a string literal supplied by the build, since it is joined to the rest of
    // the path at compile time.
    const QString desktopFolder = QStringLiteral(KESTROVA_TEST_TOOLS_DIR "/../../../Sources/KestrovaFTP/Desktop");
    QFile entry(desktopFolder + QLatin1Char('/') + identifier + QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text)) << entry.fileName().toStdString();
    std::map<QString, QString> keys;
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "[Desktop Entry]");
    for (const QString& line : lines) {
        // Splits at the first equals sign: in "Exec=KestrovaFTP" it is at 4, giving the key "Exec"
        // and the value from position 5. Blank lines and group headings without a sign give -1 and
        // are passed over. Groups are not told apart, and a repeated key keeps its last value.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            keys[line.left(equals)] = line.mid(equals + 1);
    }
    // A key missing from the file reads as an empty string here, so it fails the comparison and
    // does not stop the test.
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], QGuiApplication::applicationDisplayName());
    EXPECT_EQ(keys["Exec"], "KestrovaFTP");
    EXPECT_EQ(keys["StartupWMClass"], QCoreApplication::applicationName());
    EXPECT_EQ(keys["Icon"], identifier);
    // Both %1 marks take the same number, so 16 leads to "icons/16x16/apps/". An image that cannot
    // be loaded has size 0 by 0, so a missing icon fails the same check as one of the wrong size.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        SCOPED_TRACE(size);
        const QImage icon(desktopFolder + QStringLiteral("/icons/%1x%1/apps/").arg(size) + identifier + QStringLiteral(".png"));
        EXPECT_EQ(icon.size(), QSize(size, size));
    }
}
