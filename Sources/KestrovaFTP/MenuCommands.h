#pragma once

#include <array>
#include <optional>

#include <QKeySequence>
#include <QList>
#include <QString>

#include "KestrovaFTP/Views/BrowserFocus.h"

namespace Kestrova {

// Every command of the menu bar.
enum class MenuCommand {
    // File
    newShortcut,
    quickConnect,
    showShortcuts,
    newFolder,
    uploadFiles,
    download,
    editWithExternalEditor,
    rename,
    getInfo,
    mirror,
    closeWindow,
    quit,
    // Edit
    copyWebAddress,
    deleteFromServer,
    settings,
    // View
    showHiddenFiles,
    showTranscript,
    // Go
    back,
    forward,
    enclosingFolder,
    open,
    goToFolder,
    refresh,
    // Window
    showTransfers,
};

inline constexpr std::array<MenuCommand, 24> allMenuCommands{
    MenuCommand::newShortcut,     MenuCommand::quickConnect,     MenuCommand::showShortcuts,
    MenuCommand::newFolder,       MenuCommand::uploadFiles,      MenuCommand::download,
    MenuCommand::editWithExternalEditor, MenuCommand::rename,    MenuCommand::getInfo,
    MenuCommand::mirror,          MenuCommand::closeWindow,      MenuCommand::quit,
    MenuCommand::copyWebAddress,  MenuCommand::deleteFromServer, MenuCommand::settings,
    MenuCommand::showHiddenFiles, MenuCommand::showTranscript,   MenuCommand::back,
    MenuCommand::forward,         MenuCommand::enclosingFolder,  MenuCommand::open,
    MenuCommand::goToFolder,      MenuCommand::refresh,          MenuCommand::showTransfers};

// What the enable rules look at: the focus of the browser window in front, or none when
// the active window is another one, or a browser window that is connecting, asking or failed.
struct MenuSnapshot {
    std::optional<BrowserFocusState> browser;
};

// Whether `command` can run now. Commands that need no browser window are always enabled;
// every browser command is disabled without a focused browser.
bool isMenuCommandEnabled(MenuCommand command, const MenuSnapshot& snapshot);

// Title and keyboard shortcut. Command is Ctrl here; the chords that use Option with Command
// elsewhere use Shift with Ctrl, because Linux desktops keep Ctrl+Alt for themselves
// (terminal, screen lock, workspaces).
struct MenuCommandLook {
    QString title;
    QKeySequence shortcut;
    bool checkable = false;
    // The keys a Linux desktop uses for the same command (Delete, F2, F5, Alt+arrows), beside
    // the chord above. Qt's standard sequences where there is one, so the desktop's own
    // bindings apply.
    QList<QKeySequence> desktopKeys = {};
};
MenuCommandLook menuCommandLook(MenuCommand command);

// Every key of a command, its chord first: the chord and those of its desktop keys that no
// other command claims, so that no key is bound twice whatever the desktop's bindings are.
QList<QKeySequence> menuCommandShortcuts(MenuCommand command);

} // namespace Kestrova
