#pragma once

#include <functional>
#include <map>

#include <QObject>

#include "KestrovaFTP/MenuCommands.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace Kestrova {

// What the menu commands do outside a browser window: windows to open, the one setting
// they toggle, and quitting.
class ShellActions {
public:
    virtual ~ShellActions() = default;
    // Opens the start window or brings it to the front.
    virtual void showStartWindow() = 0;
    virtual void showTransfersWindow() = 0;
    virtual void showSettingsWindow() = 0;
    virtual bool showsHiddenFiles() const = 0;
    virtual void setShowsHiddenFiles(bool show) = 0;
    virtual void requestQuit() = 0;
};

// The menu bar's commands. One set of actions serves every window's menu bar; their enabled
// and checked states follow the browser window in front and are re-read whenever the active
// window changes, a browser window reports a change, or a menu opens. Browser commands act
// on the active window's browser focus only.
class AppCommands final : public QObject {
    Q_OBJECT

public:
    // `focusedBrowser` finds the focus of the window in front (by default the active window's).
    explicit AppCommands(ShellActions& shell, std::function<BrowserFocus*()> focusedBrowser = {}, QObject* parent = nullptr);

    QAction* action(MenuCommand command) const;
    // Adds the File, Edit, View, Go and Window menus to `menuBar`.
    void populate(QMenuBar* menuBar);
    // Re-reads the enable rules and check marks.
    void refresh();
    MenuSnapshot snapshot() const;

private:
    void trigger(MenuCommand command);
    QAction* add(QMenu* menu, MenuCommand command);

    ShellActions& shell;
    std::function<BrowserFocus*()> focusedBrowser;
    std::map<MenuCommand, QAction*> actions;
};

} // namespace Kestrova
