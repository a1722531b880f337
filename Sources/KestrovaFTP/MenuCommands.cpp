/*
 * Answers, for one menu command at a time, whether it can run, how it looks and which keys trigger
 * it. No state is kept between calls: enabling depends on the snapshot alone, while the key list
 * is worked out anew from the looks of the commands in `allMenuCommands`. The order of that array
 * therefore decides who gets a contested desktop key, and a command absent from it gets no keys.
 */
#include "KestrovaFTP/MenuCommands.h"

#include <QCoreApplication>

namespace Kestrova {

bool isMenuCommandEnabled(MenuCommand command, const MenuSnapshot& snapshot)
{
    // Commands that need no browser are settled first, so the optional is dereferenced below only
    // once it is known to hold a value.
    switch (command) {
    case MenuCommand::newShortcut:
    case MenuCommand::quickConnect:
    case MenuCommand::showShortcuts:
    case MenuCommand::closeWindow:
    case MenuCommand::quit:
    case MenuCommand::settings:
    case MenuCommand::showHiddenFiles:
    case MenuCommand::showTransfers:
        return true;
    default:
        break;
    }
    if (!snapshot.browser)
        return false;
    const BrowserFocusState& browser = *snapshot.browser;
    switch (command) {
    case MenuCommand::newFolder:
    case MenuCommand::uploadFiles:
    case MenuCommand::mirror:
    case MenuCommand::goToFolder:
    case MenuCommand::refresh:
        return browser.connected;
    case MenuCommand::download:
    case MenuCommand::getInfo:
    case MenuCommand::deleteFromServer:
        return browser.selectedCount > 0;
    case MenuCommand::rename:
    case MenuCommand::copyWebAddress:
    case MenuCommand::open:
        return browser.selectedCount == 1;
    case MenuCommand::editWithExternalEditor:
        // Only the first selected item's kind counts: three selected items with a file first
        // enable the command even if the other two are folders.
        return browser.selectedCount > 0 && browser.firstSelectedIsFile;
    case MenuCommand::back:
        return browser.canGoBack;
    case MenuCommand::forward:
        return browser.canGoForward;
    case MenuCommand::enclosingFolder:
        // The root has no folder above it; the match is exact, so while connected only the path
        // "/" disables the command.
        return browser.connected && browser.path != QStringLiteral("/");
    case MenuCommand::showTranscript:
        // Present exactly while a browser window offers its transcript flag.
        return true;
    // A command added to the enum but to neither switch ends here and stays disabled, even with a
    // browser in front.
    default:
        return false;
    }
}

MenuCommandLook menuCommandLook(MenuCommand command)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("AppCommands", text); };
    using Key = QKeySequence;
    // There is no default case, so a compiler that checks enum switches can point out a command
    // without a look.
    switch (command) {
    case MenuCommand::newShortcut:
        return {tr("New Shortcut…"), Key(Qt::CTRL | Qt::Key_N)};
    case MenuCommand::quickConnect:
        return {tr("Quick Connect…"), Key(Qt::CTRL | Qt::Key_K)};
    case MenuCommand::showShortcuts:
        return {tr("Show Shortcuts"), Key(Qt::CTRL | Qt::Key_1)};
    case MenuCommand::newFolder:
        return {tr("New Folder…"), Key(Qt::CTRL | Qt::SHIFT | Qt::Key_N)};
    case MenuCommand::uploadFiles:
        return {tr("Upload Files…"), Key(Qt::CTRL | Qt::Key_U)};
    case MenuCommand::download:
        return {tr("Download"), Key(Qt::CTRL | Qt::SHIFT | Qt::Key_D)};
    case MenuCommand::editWithExternalEditor:
        return {tr("Edit with External Editor"), Key(Qt::CTRL | Qt::Key_E)};
    case MenuCommand::rename:
        // The explicit false fills `checkable`, which stands before the desktop keys in the
        // positional initialiser.
        return {tr("Rename…"), Key(Qt::CTRL | Qt::SHIFT | Qt::Key_R), false, {Key(Qt::Key_F2)}};
    case MenuCommand::getInfo:
        return {tr("Get Info"), Key(Qt::CTRL | Qt::Key_I)};
    case MenuCommand::mirror:
        return {tr("Mirror…"), Key(Qt::CTRL | Qt::SHIFT | Qt::Key_M)};
    case MenuCommand::closeWindow:
        return {tr("Close Window"), Key(Qt::CTRL | Qt::Key_W)};
    case MenuCommand::quit:
        return {tr("Quit"), Key(Qt::CTRL | Qt::Key_Q)};
    case MenuCommand::copyWebAddress:
        return {tr("Copy Web Address"), Key(Qt::CTRL | Qt::SHIFT | Qt::Key_C)};
    case MenuCommand::deleteFromServer:
        return {tr("Delete from Server…"), Key(Qt::CTRL | Qt::Key_Backspace), false, Key::keyBindings(Key::Delete)};
    case MenuCommand::settings:
        return {tr("Settings…"), Key(Qt::CTRL | Qt::Key_Comma)};
    case MenuCommand::showHiddenFiles:
        return {tr("Show Hidden Files"), Key(Qt::CTRL | Qt::SHIFT | Qt::Key_Period), true};
    case MenuCommand::showTranscript:
        return {tr("Show Transcript"), Key(Qt::CTRL | Qt::SHIFT | Qt::Key_T), true};
    case MenuCommand::back:
        return {tr("Back"), Key(Qt::CTRL | Qt::Key_BracketLeft), false, Key::keyBindings(Key::Back)};
    case MenuCommand::forward:
        return {tr("Forward"), Key(Qt::CTRL | Qt::Key_BracketRight), false, Key::keyBindings(Key::Forward)};
    case MenuCommand::enclosingFolder:
        return {tr("Enclosing Folder"), Key(Qt::CTRL | Qt::Key_Up), false, {Key(Qt::ALT | Qt::Key_Up)}};
    case MenuCommand::open:
        return {tr("Open"), Key(Qt::CTRL | Qt::Key_Down)};
    case MenuCommand::goToFolder:
        return {tr("Go to Folder…"), Key(Qt::CTRL | Qt::SHIFT | Qt::Key_G)};
    case MenuCommand::refresh:
        return {tr("Refresh"), Key(Qt::CTRL | Qt::Key_R), false, Key::keyBindings(Key::Refresh)};
    case MenuCommand::showTransfers:
        return {tr("Transfers"), Key(Qt::CTRL | Qt::SHIFT | Qt::Key_L)};
    }
    return {};
}

QList<QKeySequence> menuCommandShortcuts(MenuCommand command)
{
    // Chords win over desktop keys, and an earlier command's desktop key over a later one's.
    // The browser window keeps Backspace (the table goes up), Escape (the filter clears) and
    // Find (the filter takes the cursor) for itself; some desktops' schemes bind Backspace to
    // Back, which would take it from the table.
    QList<QKeySequence> taken{QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_Escape)};
    taken << QKeySequence::keyBindings(QKeySequence::Find);
    // Chords are gathered from the whole array before any desktop key is handed out, so a desktop
    // key loses even to the chord of a later command.
    for (const MenuCommand each : allMenuCommands)
        taken << menuCommandLook(each).shortcut;
    // The hand-out is replayed from the first command on each call, since what a command gets
    // depends on the keys taken by those before it.
    for (const MenuCommand each : allMenuCommands) {
        const MenuCommandLook look = menuCommandLook(each);
        QList<QKeySequence> own{look.shortcut};
        for (const QKeySequence& key : look.desktopKeys) {
            // This also drops a desktop key equal to the command's own chord, which is already
            // taken: where Refresh's bindings are F5 and Ctrl+R, it ends with Ctrl+R and F5, not
            // Ctrl+R twice.
            if (key.isEmpty() || taken.contains(key))
                continue;
            taken << key;
            own << key;
        }
        if (each == command)
            return own;
    }
    return {};
}

} // namespace Kestrova
