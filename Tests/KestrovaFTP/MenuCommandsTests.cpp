/*
 * Checks which menu commands are enabled for a given browser state and which keys they answer to.
 * The enable test builds a snapshot for each row of a table and compares the whole set of enabled
 * commands, so a command that is wrongly on fails as surely as one that is wrongly off. The key
 * tests walk the full command list and collect key texts as they go, which is how a key bound
 * twice comes to light.
 */
#include <gtest/gtest.h>

#include <map>

#include <set>

#include "KestrovaFTP/MenuCommands.h"

namespace Kestrova {
namespace {

using C = MenuCommand;

// Fields without a parameter here, such as transcriptShown, keep the defaults of
// BrowserFocusState.
BrowserFocusState browserState(bool connected, int selected, bool firstIsFile, bool back, bool forward, const char* path)
{
    BrowserFocusState state;
    state.connected = connected;
    state.selectedCount = selected;
    state.firstSelectedIsFile = firstIsFile;
    state.canGoBack = back;
    state.canGoForward = forward;
    state.path = QString::fromUtf8(path);
    return state;
}

// Asks about every command in allMenuCommands rather than the expected ones, so a new command that
// is enabled too freely shows up as an extra member of the set.
std::set<MenuCommand> enabledCommands(const MenuSnapshot& snapshot)
{
    std::set<MenuCommand> enabled;
    for (const MenuCommand command : allMenuCommands) {
        if (isMenuCommandEnabled(command, snapshot))
            enabled.insert(command);
    }
    return enabled;
}

// These stay enabled even with an empty snapshot. showTranscript is not among them: it needs a
// browser in front, though not a connected one, as the last two rows of the table below show.
const std::set<MenuCommand> alwaysEnabled{C::newShortcut, C::quickConnect, C::showShortcuts, C::closeWindow,
                                          C::quit,        C::settings,     C::showHiddenFiles, C::showTransfers};

// Works on a copy, so the shared base set stays the same for the next row.
std::set<MenuCommand> alwaysAnd(std::initializer_list<MenuCommand> more)
{
    std::set<MenuCommand> result = alwaysEnabled;
    result.insert(more);
    return result;
}

TEST(MenuCommands, EnableRulesFollowTheFocusedBrowser)
{
    struct Case {
        const char* name;
        MenuSnapshot snapshot;
        std::set<MenuCommand> enabled;
    };
    // Rows are best read in pairs that differ in one input. Going from / to /home adds only
    // enclosingFolder, and a file in place of a folder adds only editWithExternalEditor. A second
    // selected item after a first file takes away rename, copyWebAddress and open, but leaves
    // download, editing, getInfo and deleteFromServer.
    const Case cases[] = {
        {"no browser window in front", {}, alwaysEnabled},
        {"connected, nothing selected, at the root",
         {browserState(true, 0, false, false, false, "/")},
         alwaysAnd({C::newFolder, C::uploadFiles, C::mirror, C::goToFolder, C::refresh, C::showTranscript})},
        {"connected, nothing selected, in a folder",
         {browserState(true, 0, false, false, false, "/home")},
         alwaysAnd({C::newFolder, C::uploadFiles, C::mirror, C::goToFolder, C::refresh, C::showTranscript, C::enclosingFolder})},
        {"one file selected",
         {browserState(true, 1, true, false, false, "/home")},
         alwaysAnd({C::newFolder, C::uploadFiles, C::mirror, C::goToFolder, C::refresh, C::showTranscript, C::enclosingFolder,
                    C::download, C::editWithExternalEditor, C::rename, C::getInfo, C::copyWebAddress, C::deleteFromServer, C::open})},
        {"one folder selected: no editing",
         {browserState(true, 1, false, false, false, "/home")},
         alwaysAnd({C::newFolder, C::uploadFiles, C::mirror, C::goToFolder, C::refresh, C::showTranscript, C::enclosingFolder,
                    C::download, C::rename, C::getInfo, C::copyWebAddress, C::deleteFromServer, C::open})},
        {"two selected, the first a file: no rename, open or copy",
         {browserState(true, 2, true, false, false, "/home")},
         alwaysAnd({C::newFolder, C::uploadFiles, C::mirror, C::goToFolder, C::refresh, C::showTranscript, C::enclosingFolder,
                    C::download, C::editWithExternalEditor, C::getInfo, C::deleteFromServer})},
        {"two selected, the first a folder",
         {browserState(true, 2, false, false, false, "/home")},
         alwaysAnd({C::newFolder, C::uploadFiles, C::mirror, C::goToFolder, C::refresh, C::showTranscript, C::enclosingFolder,
                    C::download, C::getInfo, C::deleteFromServer})},
        {"history alone decides back and forward, also when not connected",
         {browserState(false, 0, false, true, true, "/home")},
         alwaysAnd({C::back, C::forward, C::showTranscript})},
        {"not connected in a folder: enclosing folder needs the connection",
         {browserState(false, 0, false, false, false, "/home")},
         alwaysAnd({C::showTranscript})},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(enabledCommands(each.snapshot), each.enabled);
    }
}

TEST(MenuCommands, ShortcutsUseCtrlAndStayClearOfTheDesktopsChords)
{
    std::set<QString> seen;
    for (const MenuCommand command : allMenuCommands) {
        const MenuCommandLook look = menuCommandLook(command);
        SCOPED_TRACE(look.title.toStdString());
        EXPECT_FALSE(look.title.isEmpty());
        // The next line reads element 0, so an empty shortcut has to end the test here. Exactly
        // one also rules out chords typed in several steps.
        ASSERT_EQ(look.shortcut.count(), 1);
        const QKeyCombination chord = look.shortcut[0];
        EXPECT_TRUE(chord.keyboardModifiers().testFlag(Qt::ControlModifier));
        // Ctrl+Alt belongs to the desktop: terminals, screen lock, workspaces.
        EXPECT_FALSE(chord.keyboardModifiers().testFlag(Qt::AltModifier));
        EXPECT_FALSE(chord.keyboardModifiers().testFlag(Qt::MetaModifier));
        // insert reports false in second when the text is already in the set. Portable text is the
        // same on each platform and in each language, so equal keys give equal strings.
        EXPECT_TRUE(seen.insert(look.shortcut.toString(QKeySequence::PortableText)).second) << "used twice";
    }
    EXPECT_EQ(menuCommandLook(C::refresh).shortcut, QKeySequence(QStringLiteral("Ctrl+R")));
    EXPECT_EQ(menuCommandLook(C::showTransfers).shortcut, QKeySequence(QStringLiteral("Ctrl+Shift+L")));
    EXPECT_EQ(menuCommandLook(C::showTranscript).shortcut, QKeySequence(QStringLiteral("Ctrl+Shift+T")));
    EXPECT_EQ(menuCommandLook(C::deleteFromServer).shortcut, QKeySequence(QStringLiteral("Ctrl+Backspace")));
    EXPECT_TRUE(menuCommandLook(C::showHiddenFiles).checkable);
    EXPECT_TRUE(menuCommandLook(C::showTranscript).checkable);
}

// Beside the chords, the keys a Linux desktop uses for the same commands; still no key serves
// two commands, and none takes the keys the browser window keeps for itself.
TEST(MenuCommands, DesktopKeysJoinTheChordsWithoutBindingAKeyTwice)
{
    struct Case {
        MenuCommand command;
        QKeySequence key;
    };
    const Case cases[] = {
        {C::deleteFromServer, QKeySequence(Qt::Key_Delete)},
        {C::rename, QKeySequence(Qt::Key_F2)},
        {C::enclosingFolder, QKeySequence(Qt::ALT | Qt::Key_Up)},
        {C::back, QKeySequence(Qt::ALT | Qt::Key_Left)},
        {C::forward, QKeySequence(Qt::ALT | Qt::Key_Right)},
        {C::refresh, QKeySequence(Qt::Key_F5)},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(menuCommandLook(each.command).title.toStdString());
        // The full key list of a command: its menu chord first, then the extra desktop keys. For
        // refresh that means Ctrl+R in front and F5 somewhere behind it.
        const QList<QKeySequence> keys = menuCommandShortcuts(each.command);
        ASSERT_FALSE(keys.isEmpty());
        EXPECT_EQ(keys.front(), menuCommandLook(each.command).shortcut) << "the chord comes first, as menus show it";
        EXPECT_TRUE(keys.contains(each.key)) << each.key.toString().toStdString();
    }

    // Maps the portable text of a key to the title of the command that claimed it first.
    std::map<QString, QString> owner;
    for (const MenuCommand command : allMenuCommands) {
        for (const QKeySequence& key : menuCommandShortcuts(command)) {
            const QString text = key.toString(QKeySequence::PortableText);
            const QString title = menuCommandLook(command).title;
            // emplace leaves an existing entry alone, so on a clash at still points to the earlier
            // command and the message can name both. A key listed twice for the same command fails
            // too.
            const auto [at, fresh] = owner.emplace(text, title);
            EXPECT_TRUE(fresh) << text.toStdString() << " serves " << at->second.toStdString() << " and "
                               << title.toStdString();
        }
    }
    // The window's own: Find focuses the filter, Backspace in the table goes up, Escape clears.
    for (const QKeySequence& find : QKeySequence::keyBindings(QKeySequence::Find))
        EXPECT_FALSE(owner.contains(find.toString(QKeySequence::PortableText))) << find.toString().toStdString();
    // Only the bare keys are reserved. Ctrl+Backspace, the chord of deleteFromServer, has a
    // different text and does not clash.
    for (const QKeySequence& kept : {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_Escape)})
        EXPECT_FALSE(owner.contains(kept.toString(QKeySequence::PortableText))) << kept.toString().toStdString();
}

} // namespace
} // namespace Kestrova
