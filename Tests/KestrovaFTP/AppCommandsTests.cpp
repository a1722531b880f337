/*
 * Checks the menu commands against a recording shell and fake browser windows, then the window
 * manager with placeholder windows. A test triggers a command's QAction and looks for the effect
 * in the shell's state, in a fake browser's call list, on the clipboard or in the signals of
 * StartWindowRequests. Browser commands go to Qt's active window, so a test brings a window to the
 * front with activate() before it triggers one. The notifier, the start window requests and the
 * clipboard are reached through shared instances, so what a test leaves there is not confined to
 * its own objects.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "FakeBrowserWindow.h"
#include "KestrovaFTP/AppCommands.h"
#include "KestrovaFTP/Views/StartWindowRequests.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/WindowManager.h"

namespace Kestrova {
namespace {

// Window and quit requests go into one list, so a test can compare their order across kinds. The
// hidden-files setting leaves no entry there; look at `hidden` for it.
class RecordingShell final : public ShellActions {
public:
    void showStartWindow() override { calls << QStringLiteral("start"); }
    void showTransfersWindow() override { calls << QStringLiteral("transfers"); }
    void showSettingsWindow() override { calls << QStringLiteral("settings"); }
    bool showsHiddenFiles() const override { return hidden; }
    void setShowsHiddenFiles(bool show) override { hidden = show; }
    void requestQuit() override { calls << QStringLiteral("quit"); }

    QStringList calls;
    bool hidden = false;
};

// The window is shown first because a hidden one cannot become active. The wait runs the event
// loop and gives false on timeout. Callers assert on it, since a later trigger would otherwise go
// to whichever window was in front before.
bool activate(QWidget& window)
{
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

TEST(AppCommands, BrowserCommandsActOnTheActiveBrowserWindowOnly)
{
    RecordingShell shell;
    AppCommands commands(shell);
    FakeBrowserWindow first;
    FakeBrowserWindow second;
    // Only the second window starts with its transcript shown, so the check mark below can come
    // from no other window.
    second.state.transcriptShown = true;

    ASSERT_TRUE(activate(second));
    EXPECT_TRUE(commands.action(MenuCommand::showTranscript)->isChecked());
    commands.action(MenuCommand::newFolder)->trigger();
    commands.action(MenuCommand::showTranscript)->trigger();
    // The transcript command asks for the opposite of what the window shows: it was shown, so the
    // entry is "transcript:0" and the check mark goes.
    EXPECT_EQ(second.calls, (QStringList{"sheet:newFolder", "transcript:0"}));
    EXPECT_TRUE(first.calls.isEmpty());
    EXPECT_FALSE(commands.action(MenuCommand::showTranscript)->isChecked());

    ASSERT_TRUE(activate(first));
    // Emptied after the switch, so that the last check of this test sees only calls made while the
    // first window is in front.
    second.calls.clear();
    for (const MenuCommand command : {MenuCommand::deleteFromServer, MenuCommand::uploadFiles, MenuCommand::download,
                                      MenuCommand::editWithExternalEditor, MenuCommand::open, MenuCommand::refresh,
                                      MenuCommand::enclosingFolder, MenuCommand::showTranscript})
        commands.action(command)->trigger();
    // The entries follow the order of the loop, which checks both the call behind each command and
    // that none is made twice. The transcript entry ends in 1 here because this window's
    // transcript was hidden.
    EXPECT_EQ(first.calls, (QStringList{"sheet:delete", "sheet:upload", "download", "edit", "open", "reload", "up", "transcript:1"}));
    EXPECT_TRUE(second.calls.isEmpty());
}

TEST(AppCommands, WithoutAFocusedBrowserEveryBrowserCommandIsDisabledAndDoesNothing)
{
    RecordingShell shell;
    AppCommands commands(shell);
    FakeBrowserWindow browser;
    QMainWindow other;
    commands.populate(other.menuBar());

    ASSERT_TRUE(activate(browser));
    EXPECT_TRUE(commands.action(MenuCommand::rename)->isEnabled());

    // A browser window that is still connecting offers no focus; the window reports it.
    browser.offersFocus = false;
    // The browser stays the active window throughout, so Qt has no change of focus to report. This
    // notification is what makes the commands look at the window again.
    BrowserFocusNotifier::instance().notifyChanged();
    EXPECT_FALSE(commands.action(MenuCommand::rename)->isEnabled());
    EXPECT_FALSE(commands.action(MenuCommand::showTranscript)->isEnabled());
    EXPECT_FALSE(commands.action(MenuCommand::showTranscript)->isChecked());
    browser.offersFocus = true;
    BrowserFocusNotifier::instance().notifyChanged();

    ASSERT_TRUE(activate(other));
    for (const MenuCommand command : allMenuCommands) {
        // An empty snapshot stands for no browser in front: a command it disables is one that
        // needs a browser. The loop runs over allMenuCommands, so a command added there is covered
        // too.
        const bool browserCommand = !isMenuCommandEnabled(command, MenuSnapshot{});
        EXPECT_EQ(commands.action(command)->isEnabled(), !browserCommand) << menuCommandLook(command).title.toStdString();
    }
    // A shortcut that still reaches a disabled command (it was enabled a moment ago) does nothing.
    commands.action(MenuCommand::rename)->setEnabled(true);
    // QAction ignores a trigger while it is disabled, hence the forced enabling above. The empty
    // call list then shows that the command's own handler finds no browser to act on.
    commands.action(MenuCommand::rename)->trigger();
    EXPECT_TRUE(browser.calls.isEmpty());
}

TEST(AppCommands, StartWindowRequestsFollowTheWindowAndSettingsToggle)
{
    RecordingShell shell;
    AppCommands commands(shell);
    QStringList order;
    // A spy counts only what is emitted after it is built, so both come before the first trigger.
    QSignalSpy newShortcut(&StartWindowRequests::instance(), &StartWindowRequests::newShortcutRequested);
    QSignalSpy quickConnect(&StartWindowRequests::instance(), &StartWindowRequests::quickConnectRequested);
    QObject::connect(&StartWindowRequests::instance(), &StartWindowRequests::newShortcutRequested, [&] {
        order = shell.calls;
    });

    commands.action(MenuCommand::newShortcut)->trigger();
    EXPECT_EQ(newShortcut.count(), 1);
    // The start window was asked for before the request was posted.
    EXPECT_EQ(order, QStringList{"start"});
    commands.action(MenuCommand::quickConnect)->trigger();
    EXPECT_EQ(quickConnect.count(), 1);
    commands.action(MenuCommand::showTransfers)->trigger();
    commands.action(MenuCommand::settings)->trigger();
    commands.action(MenuCommand::quit)->trigger();
    // "start" appears twice because newShortcut and quickConnect each ask for the start window,
    // while the other three commands add one entry each.
    EXPECT_EQ(shell.calls, (QStringList{"start", "start", "transfers", "settings", "quit"}));

    // Two triggers go from false to true and back, and the check mark has to agree with the
    // shell's value after each one.
    commands.action(MenuCommand::showHiddenFiles)->trigger();
    EXPECT_TRUE(shell.hidden);
    EXPECT_TRUE(commands.action(MenuCommand::showHiddenFiles)->isChecked());
    commands.action(MenuCommand::showHiddenFiles)->trigger();
    EXPECT_FALSE(shell.hidden);
    EXPECT_FALSE(commands.action(MenuCommand::showHiddenFiles)->isChecked());
}

TEST(AppCommands, CopyWebAddressWritesOnePlainStringAndFallsBackToTheServerAddress)
{
    RecordingShell shell;
    AppCommands commands(shell);
    FakeBrowserWindow browser;
    ASSERT_TRUE(activate(browser));

    // A known text goes in first, so the check cannot pass on something an earlier test copied.
    QApplication::clipboard()->setText(QStringLiteral("old"));
    commands.action(MenuCommand::copyWebAddress)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "sftp://ana@example.org/srv/www/index.html");

    // The space in the address must come out percent-encoded: "a b.html" is copied as
    // "a%20b.html".
    browser.webAddress = QUrl(QStringLiteral("https://example.org/a b.html"));
    commands.action(MenuCommand::copyWebAddress)->trigger();
    // The clipboard owns this object and may replace it when its contents change, so it is read
    // before anything else is copied.
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // Data filled with setUrls() would also offer text/uri-list and fail here.
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    EXPECT_EQ(data->text(), "https://example.org/a%20b.html");
}

TEST(AppCommands, ShortcutsReachTheActiveBrowserWindow)
{
    RecordingShell shell;
    AppCommands commands(shell);
    // Shortcuts live in the menu bars; another window's bar serves the whole application.
    QMainWindow start;
    commands.populate(start.menuBar());
    start.show();
    FakeBrowserWindow browser;
    // Set before the window is activated and the commands are refreshed, so that the state is in
    // place when the Alt+Left and Alt+Right shortcuts are tried.
    browser.state.canGoBack = true;
    browser.state.canGoForward = true;
    ASSERT_TRUE(activate(browser));
    commands.refresh();
    // keyClick delivers the key before it returns, so the calls can be compared without waiting.
    QTest::keyClick(&browser, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&browser, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(browser.calls, (QStringList{"sheet:goTo", "reload"}));

    // The desktop's keys for the same commands.
    browser.calls.clear();
    // F5 gives the same "reload" as Ctrl+R did above: one command answers to both keys.
    QTest::keyClick(&browser, Qt::Key_F5);
    QTest::keyClick(&browser, Qt::Key_Delete);
    QTest::keyClick(&browser, Qt::Key_F2);
    QTest::keyClick(&browser, Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(&browser, Qt::Key_Right, Qt::AltModifier);
    QTest::keyClick(&browser, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(browser.calls, (QStringList{"reload", "sheet:delete", "sheet:rename", "back", "forward", "up"}));
}

TEST(WindowManager, WindowsCarryTheirIdentifiersTitlesSizesTintAndMenuBar)
{
    class Model final : public ShellModel {
    public:
        bool showsHiddenFiles() const override { return false; }
        void setShowsHiddenFiles(bool) override {}
        UnfinishedWork unfinishedWork() const override { return {}; }
    } model;
    MessageBoxQuitPrompter prompter;
    // The model and the prompter are declared before the manager, so they are destroyed after it.
    WindowManager windows(model, std::make_unique<PlaceholderWindowFactory>(), prompter);

    windows.showStartWindow();
    windows.showTransfersWindow();
    windows.showSettingsWindow();
    const QUuid server = QUuid::createUuid();
    QWidget* browser = windows.openBrowserWindow(server);

    struct Case {
        QWidget* window;
        const char* id;
        const char* title;
        QSize size;
        bool menuBar;
    };
    // The settings row takes its expected size from the window itself, so no fixed size is asked
    // of it. The other three must open at exactly these sizes.
    const Case cases[] = {
        {windows.startWindow(), "shortcuts", "Shortcuts", {600, 640}, true},
        {browser, "browser", "Server", {960, 620}, true},
        {windows.transfersWindow(), "transfers", "Transfers", {680, 420}, true},
        {windows.settingsWindow(), "settings", "Settings", windows.settingsWindow()->size(), false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.id);
        ASSERT_NE(each.window, nullptr);
        EXPECT_EQ(each.window->property("windowId").toString(), each.id);
        EXPECT_EQ(each.window->windowTitle(), each.title);
        EXPECT_EQ(each.window->size(), each.size);
        EXPECT_EQ(each.window->palette().color(QPalette::Active, QPalette::Highlight), Theme::accent());
        const auto* mainWindow = qobject_cast<QMainWindow*>(each.window);
        // QMainWindow::menuBar() creates an empty bar where there is none, so the number of menus
        // is compared, not the pointer. The null check comes first because a window need not be a
        // QMainWindow; such a window counts as having no menu bar.
        EXPECT_EQ(mainWindow != nullptr && mainWindow->menuBar()->actions().size() == 5, each.menuBar);
    }

    // One window per server: opening the same server again raises the open one.
    EXPECT_EQ(windows.openBrowserWindow(server), browser);
    EXPECT_EQ(windows.browserWindowCount(), 1);
    QWidget* other = windows.openBrowserWindow(QUuid::createUuid());
    EXPECT_NE(other, browser);
    EXPECT_EQ(windows.browserWindowCount(), 2);
    EXPECT_EQ(windows.browserWindow(server), browser);
    browser->close();
    // The closed window is deleted through a posted event, and no event loop runs here to deliver
    // it. Sending the deferred deletions now lets the manager forget the window; treat `browser`
    // as gone from here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows.browserWindow(server), nullptr);
    EXPECT_EQ(windows.browserWindowCount(), 1);
    // The closed server's identifier is free again, so asking for it opens a window instead of
    // failing.
    EXPECT_NE(windows.openBrowserWindow(server), nullptr);
}

} // namespace
} // namespace Kestrova
