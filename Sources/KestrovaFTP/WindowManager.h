#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUuid>

#include "KestrovaFTP/AppCommands.h"
#include "KestrovaFTP/QuitGuard.h"
#include "KestrovaFTP/WindowFactory.h"

#include <QWidget>

namespace Kestrova {

// What the shell needs of the root model: the one setting the menu toggles and the work
// that quitting would stop.
class ShellModel {
public:
    virtual ~ShellModel() = default;
    virtual bool showsHiddenFiles() const = 0;
    virtual void setShowsHiddenFiles(bool show) = 0;
    virtual UnfinishedWork unfinishedWork() const = 0;
    // Stops all work before the application quits, while the event loop still runs, and calls
    // `stopped` once it has (at once when there is nothing to stop).
    virtual void stopWork(std::function<void()> stopped) { stopped(); }
};

// The application's windows: the single start, transfers and settings windows and one
// browser window per server, each with its identifier, title, default size, the accent tint
// and (for all but settings) the menu bar. It also answers the quit requests.
class WindowManager final : public QObject, public ShellActions {
    Q_OBJECT

public:
    static constexpr char startWindowId[] = "shortcuts";
    static constexpr char browserWindowId[] = "browser";
    static constexpr char transfersWindowId[] = "transfers";
    static constexpr char settingsWindowId[] = "settings";
    static constexpr QSize startWindowSize{600, 640};
    static constexpr QSize browserWindowSize{960, 620};
    static constexpr QSize transfersWindowSize{680, 420};

    WindowManager(ShellModel& model, std::unique_ptr<WindowFactory> factory, QuitPrompter& prompter, QObject* parent = nullptr);
    ~WindowManager() override;

    // ShellActions
    void showStartWindow() override;
    void showTransfersWindow() override;
    void showSettingsWindow() override;
    bool showsHiddenFiles() const override;
    void setShowsHiddenFiles(bool show) override;
    void requestQuit() override;

    // Opens the browser window of `serverId`, or brings it to the front when it is open.
    QWidget* openBrowserWindow(std::optional<QUuid> serverId);

    QWidget* startWindow() const { return start; }
    QWidget* transfersWindow() const { return transfers; }
    QWidget* settingsWindow() const { return settings; }
    QWidget* browserWindow(const QUuid& serverId) const;
    int browserWindowCount() const;
    AppCommands& commands() { return *menuCommands; }
    QuitGuard& quitGuard() { return guard; }

    // Quits the application (QApplication::quit by default; tests record it instead).
    void setQuitAction(std::function<void()> quit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void decorate(QWidget* window, const char* id, const QString& title, QSize size, bool withMenuBar);
    void present(QWidget* window);
    // The start and browser windows hand the root model to the quit guard when shown.
    void handOverModel();
    bool isLastVisibleWindow(QWidget* window) const;
    QWidget* activeWindowOrAny() const;
    // The answer to a quit: the work stops first, then the application quits.
    void stopWorkThenQuit();

    ShellModel& model;
    std::unique_ptr<WindowFactory> factory;
    QuitGuard guard;
    std::unique_ptr<AppCommands> menuCommands;
    std::function<void()> quitAction;
    QPointer<QWidget> start;
    QPointer<QWidget> transfers;
    QPointer<QWidget> settings;
    QHash<QUuid, QPointer<QWidget>> browsers;
    // Browser windows opened without a server identifier (each is its own not-found window).
    QList<QPointer<QWidget>> unnamedBrowsers;
    bool quitting = false;
};

} // namespace Kestrova
