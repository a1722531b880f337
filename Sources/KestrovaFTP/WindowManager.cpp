/*
 * Creates windows on demand through the factory, decorates each one once and brings it to the
 * front on later requests. QPointers track them, so a window deleted elsewhere reads as null and
 * is built again. Quitting takes one path: a menu request, a session end or the close of the last
 * visible window goes to the quit guard, whose go-ahead stops the model's work and then runs the
 * quit action. The quitting flag, set on that path, lets later close events through without
 * another question.
 */
#include "KestrovaFTP/WindowManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QSessionManager>

#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova {

namespace {

// Every window takes the brand blue as its accent: selections, focus and links.
void tintWithAccent(QWidget* window)
{
    // A copy of the window's palette, so colours not set here are kept. The Disabled group is left
    // alone.
    QPalette palette = window->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, Theme::accent());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, Theme::accent());
    }
    window->setPalette(palette);
}

// Finds or makes the place for a menu bar. QMainWindow creates its own on first use; a plain
// widget needs a layout to hold one, and without it the result is null and decorate() adds no
// menu.
QMenuBar* menuBarOf(QWidget* window)
{
    if (auto* mainWindow = qobject_cast<QMainWindow*>(window))
        return mainWindow->menuBar();
    if (window->layout() == nullptr)
        return nullptr;
    auto* menuBar = new QMenuBar(window);
    window->layout()->setMenuBar(menuBar);
    return menuBar;
}

} // namespace

// The model is kept by reference, so it must outlive the manager.
WindowManager::WindowManager(ShellModel& model, std::unique_ptr<WindowFactory> factory, QuitPrompter& prompter, QObject* parent)
    : QObject(parent)
    , model(model)
    , factory(std::move(factory))
    , guard(prompter)
    , menuCommands(std::make_unique<AppCommands>(*this))
    , quitAction([] { QCoreApplication::quit(); })
{
#ifndef QT_NO_SESSIONMANAGER
    // The cast gives null when the process runs a plain QCoreApplication, which has no session to
    // end.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
            guard.handleSessionCommit(manager, activeWindowOrAny(), [this] { stopWorkThenQuit(); });
        });
    }
#endif
}

WindowManager::~WindowManager()
{
    // The windows are top-level widgets without a parent; they go with the manager.
    QList<QPointer<QWidget>> windows{start, transfers, settings};
    // The loop works on a list of its own: deleting a browser window emits destroyed(), whose
    // handler changes browsers and unnamedBrowsers while they would otherwise be iterated.
    windows.append(browsers.values());
    windows.append(unnamedBrowsers);
    for (const QPointer<QWidget>& window : windows) {
        if (window) {
            // Keeps events sent during the deletion away from a manager that is itself being
            // destroyed.
            window->removeEventFilter(this);
            delete window.data();
        }
    }
}

void WindowManager::setQuitAction(std::function<void()> quit)
{
    quitAction = std::move(quit);
}

void WindowManager::decorate(QWidget* window, const char* id, const QString& title, QSize size, bool withMenuBar)
{
    window->setObjectName(QLatin1String(id));
    window->setProperty("windowId", QLatin1String(id));
    window->setWindowTitle(title);
    window->resize(size);
    tintWithAccent(window);
    if (withMenuBar) {
        if (QMenuBar* menuBar = menuBarOf(window))
            menuCommands->populate(menuBar);
    }
    // Without the filter, closing this window would never reach the check for unfinished work in
    // eventFilter().
    window->installEventFilter(this);
}

void WindowManager::present(QWidget* window)
{
    window->show();
    // show() alone leaves a minimized window minimized.
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

// Installs the counter once. It asks the model each time the guard calls it, so the number is
// current and later calls have nothing to update.
void WindowManager::handOverModel()
{
    if (!guard.hasWorkCounter())
        guard.setWorkCounter([this] { return model.unfinishedWork(); });
}

void WindowManager::showStartWindow()
{
    if (!start) {
        start = factory->createStartWindow();
        // The window's own content decides how small it may get.
        decorate(start, startWindowId, tr("Shortcuts"), startWindowSize, true);
    }
    handOverModel();
    present(start);
}

QWidget* WindowManager::openBrowserWindow(std::optional<QUuid> serverId)
{
    if (serverId) {
        // An entry whose window is gone yields null and falls through to a new window. Without a
        // server identifier there is no lookup, so each call opens another window.
        if (QWidget* existing = browsers.value(*serverId)) {
            handOverModel();
            present(existing);
            return existing;
        }
    }
    QWidget* window = factory->createBrowserWindow(serverId);
    window->setAttribute(Qt::WA_DeleteOnClose);
    decorate(window, browserWindowId, tr("Server"), browserWindowSize, true);
    // An invalid QVariant leaves the property unset, which marks a window without a server.
    window->setProperty("serverId", serverId ? QVariant(*serverId) : QVariant());
    if (serverId)
        browsers.insert(*serverId, window);
    else
        unnamedBrowsers.append(window);
    // QPointers are cleared before destroyed() is emitted, so the closed window is already null in
    // unnamedBrowsers and removeAll(nullptr) finds it. The identifier is captured by value because
    // the handler runs long after this call.
    connect(window, &QObject::destroyed, this, [this, serverId] {
        if (serverId)
            browsers.remove(*serverId);
        unnamedBrowsers.removeAll(nullptr);
    });
    handOverModel();
    present(window);
    return window;
}

QWidget* WindowManager::browserWindow(const QUuid& serverId) const
{
    // Null for an identifier that has no window.
    return browsers.value(serverId);
}

int WindowManager::browserWindowCount() const
{
    int count = 0;
    for (const QPointer<QWidget>& window : browsers)
        count += window ? 1 : 0;
    for (const QPointer<QWidget>& window : unnamedBrowsers)
        count += window ? 1 : 0;
    return count;
}

void WindowManager::showTransfersWindow()
{
    if (!transfers) {
        transfers = factory->createTransfersWindow();
        decorate(transfers, transfersWindowId, tr("Transfers"), transfersWindowSize, true);
    }
    present(transfers);
}

void WindowManager::showSettingsWindow()
{
    if (!settings) {
        settings = factory->createSettingsWindow();
        // The settings page sets its own size.
        decorate(settings, settingsWindowId, tr("Settings"), settings->size(), false);
    }
    present(settings);
}

bool WindowManager::showsHiddenFiles() const
{
    return model.showsHiddenFiles();
}

void WindowManager::setShowsHiddenFiles(bool show)
{
    model.setShowsHiddenFiles(show);
}

// Picks the window a quit question belongs to. It may return null, and requestQuit() passes that
// on to the guard.
QWidget* WindowManager::activeWindowOrAny() const
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* window : {start.data(), transfers.data(), settings.data()}) {
        if (window != nullptr && window->isVisible())
            return window;
    }
    for (const QPointer<QWidget>& window : browsers) {
        if (window && window->isVisible())
            return window;
    }
    return nullptr;
}

void WindowManager::requestQuit()
{
    guard.requestQuit(activeWindowOrAny(), [this] { stopWorkThenQuit(); });
}

// Sets the flag before stopping work, so windows closed on the way out raise no second question.
// The model may report back later, when the manager could be gone; the QPointer then turns the
// callback into a no-op.
void WindowManager::stopWorkThenQuit()
{
    quitting = true;
    model.stopWork([manager = QPointer<WindowManager>(this)] {
        if (manager)
            manager->quitAction();
    });
}

// Hidden and deleted windows don't count. With the start window and one browser visible, closing
// the browser gives false; closing the start window after that gives true.
bool WindowManager::isLastVisibleWindow(QWidget* window) const
{
    QList<QWidget*> windows{start.data(), transfers.data(), settings.data()};
    for (const QPointer<QWidget>& browser : browsers)
        windows.append(browser.data());
    for (const QPointer<QWidget>& browser : unnamedBrowsers)
        windows.append(browser.data());
    for (QWidget* other : windows) {
        if (other != nullptr && other != window && other->isVisible())
            return false;
    }
    return true;
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Close || quitting)
        return QObject::eventFilter(watched, event);
    auto* window = qobject_cast<QWidget*>(watched);
    // Closing the last window quits the application: ask first when that would stop work.
    if (window == nullptr || !isLastVisibleWindow(window) || !guard.needsConfirmation())
        return QObject::eventFilter(watched, event);
    // The window stays open while the guard asks. Returning true below also keeps the event from
    // the window's own handler.
    event->ignore();
    guard.requestQuit(window, [this, window = QPointer<QWidget>(window)] {
        // Must come before close(), whose event passes through this filter again and would
        // otherwise be held back a second time. The window is tracked weakly, as it may be gone by
        // the time the answer arrives.
        quitting = true;
        if (window)
            window->close();
        stopWorkThenQuit();
    });
    return true;
}

} // namespace Kestrova
