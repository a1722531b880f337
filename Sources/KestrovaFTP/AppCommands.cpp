/*
 * Turns menu choices into calls on the shell or on the browser in front, through one table of
 * QActions keyed by command. The constructor fills the table and wires the signals that lead to
 * refresh; populate only places the finished actions in a menu bar. refresh and trigger both judge
 * commands by a fresh snapshot, so no focus pointer or browser state is kept between calls.
 */
#include "KestrovaFTP/AppCommands.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QWindow>

#include "KestrovaFTP/Views/StartWindowRequests.h"
#include "KestrovaFTP/Views/ThemeIcons.h"

namespace Kestrova {

// The shell is kept by reference and must outlive this object. An empty `focusedBrowser` is
// replaced by the active-window lookup, so snapshot and trigger can call the member without
// testing it.
AppCommands::AppCommands(ShellActions& shell, std::function<BrowserFocus*()> focusedBrowser, QObject* parent)
    : QObject(parent)
    , shell(shell)
    , focusedBrowser(focusedBrowser ? std::move(focusedBrowser) : [] { return browserFocusOf(QApplication::activeWindow()); })
{
    // The actions are children of this object and live as long as it does. The at() lookups below
    // throw std::out_of_range for a command that allMenuCommands leaves out.
    for (const MenuCommand command : allMenuCommands) {
        const MenuCommandLook look = menuCommandLook(command);
        auto* action = new QAction(look.title, this);
        action->setShortcuts(menuCommandShortcuts(command));
        // The menu bar of the platform this comes from is one for the whole application:
        // its shortcuts work in every window, also those without a menu bar of their own.
        action->setShortcutContext(Qt::ApplicationShortcut);
        // Qt flips a checkable action's mark before it emits triggered, so the mark is provisional
        // until refresh sets it from the real state. setChecked emits toggled, not triggered, so
        // that doesn't run the command again.
        action->setCheckable(look.checkable);
        connect(action, &QAction::triggered, this, [this, command] { trigger(command); });
        actions.emplace(command, action);
    }
    // On macOS Qt moves actions with these roles to the application menu; setting them spares Qt's
    // guess from the title, which can fail for translated text.
    actions.at(MenuCommand::quit)->setMenuRole(QAction::QuitRole);
    actions.at(MenuCommand::settings)->setMenuRole(QAction::PreferencesRole);
    actions.at(MenuCommand::back)->setIcon(Theme::icon(QStringLiteral("go-previous")));
    actions.at(MenuCommand::forward)->setIcon(Theme::icon(QStringLiteral("go-next")));
    actions.at(MenuCommand::enclosingFolder)->setIcon(Theme::icon(QStringLiteral("go-up")));
    actions.at(MenuCommand::refresh)->setIcon(Theme::icon(QStringLiteral("view-refresh")));
    actions.at(MenuCommand::newFolder)->setIcon(Theme::icon(QStringLiteral("folder-new")));
    actions.at(MenuCommand::deleteFromServer)->setIcon(Theme::icon(QStringLiteral("edit-delete")));
    actions.at(MenuCommand::getInfo)->setIcon(Theme::icon(QStringLiteral("dialog-information")));

    // The window in front changes on activation (focusWindowChanged), also for a window
    // without a focus widget; focusChanged covers moves between widgets of one window.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::focusWindowChanged, this, &AppCommands::refresh);
        connect(application, &QApplication::focusChanged, this, &AppCommands::refresh);
    }
    connect(&BrowserFocusNotifier::instance(), &BrowserFocusNotifier::changed, this, &AppCommands::refresh);
    refresh();
}

QAction* AppCommands::action(MenuCommand command) const
{
    return actions.at(command);
}

// The menu doesn't own the action, so one action can stand in several: showShortcuts is in both
// File and Window, and deleting a menu leaves it intact.
QAction* AppCommands::add(QMenu* menu, MenuCommand command)
{
    QAction* commandAction = action(command);
    menu->addAction(commandAction);
    return commandAction;
}

void AppCommands::populate(QMenuBar* menuBar)
{
    QMenu* file = menuBar->addMenu(tr("&File"));
    add(file, MenuCommand::newShortcut);
    add(file, MenuCommand::quickConnect);
    add(file, MenuCommand::showShortcuts);
    file->addSeparator();
    add(file, MenuCommand::newFolder);
    add(file, MenuCommand::uploadFiles);
    add(file, MenuCommand::download);
    add(file, MenuCommand::editWithExternalEditor);
    add(file, MenuCommand::rename);
    add(file, MenuCommand::getInfo);
    add(file, MenuCommand::mirror);
    file->addSeparator();
    add(file, MenuCommand::closeWindow);
    add(file, MenuCommand::quit);

    QMenu* edit = menuBar->addMenu(tr("&Edit"));
    add(edit, MenuCommand::copyWebAddress);
    add(edit, MenuCommand::deleteFromServer);
    edit->addSeparator();
    add(edit, MenuCommand::settings);

    QMenu* view = menuBar->addMenu(tr("&View"));
    add(view, MenuCommand::showHiddenFiles);
    add(view, MenuCommand::showTranscript);

    QMenu* go = menuBar->addMenu(tr("&Go"));
    add(go, MenuCommand::back);
    add(go, MenuCommand::forward);
    add(go, MenuCommand::enclosingFolder);
    add(go, MenuCommand::open);
    add(go, MenuCommand::goToFolder);
    go->addSeparator();
    add(go, MenuCommand::refresh);

    QMenu* window = menuBar->addMenu(tr("&Window"));
    add(window, MenuCommand::showTransfers);
    add(window, MenuCommand::showShortcuts);

    // The settings window can change the hidden-files setting too, and none of the constructor's
    // connections listens for that; reading again on opening keeps its mark right.
    for (QMenu* menu : {file, edit, view, go, window})
        connect(menu, &QMenu::aboutToShow, this, &AppCommands::refresh);
}

// `browser` stays empty when no browser is in front, which is how the enable rules and the
// transcript mark learn of it.
MenuSnapshot AppCommands::snapshot() const
{
    MenuSnapshot result;
    if (BrowserFocus* focus = focusedBrowser())
        result.browser = focus->focusState();
    return result;
}

void AppCommands::refresh()
{
    const MenuSnapshot current = snapshot();
    for (const auto& [command, commandAction] : actions)
        commandAction->setEnabled(isMenuCommandEnabled(command, current));
    // Without a focused browser the transcript toggle shows off.
    actions.at(MenuCommand::showTranscript)->setChecked(current.browser && current.browser->transcriptShown);
    actions.at(MenuCommand::showHiddenFiles)->setChecked(shell.showsHiddenFiles());
}

void AppCommands::trigger(MenuCommand command)
{
    // Each action reads the focus at the moment it runs; the rules may be stale by then
    // (a shortcut pressed as a window closes), so they are checked again.
    const MenuSnapshot current = snapshot();
    // Besides dropping the stale command, refresh puts back a check mark that the click has
    // already flipped.
    if (!isMenuCommandEnabled(command, current)) {
        refresh();
        return;
    }
    BrowserFocus* focus = focusedBrowser();
    // Commands that need no browser return from this switch; the rest leave through default and
    // need `focus`, which may be null.
    switch (command) {
    case MenuCommand::newShortcut:
        // The start window is connected to these requests when it is created, so it is shown
        // first: a window has to exist to hear the signal.
        shell.showStartWindow();
        StartWindowRequests::instance().postNewShortcut();
        return;
    case MenuCommand::quickConnect:
        shell.showStartWindow();
        StartWindowRequests::instance().postQuickConnect();
        return;
    case MenuCommand::showShortcuts:
        shell.showStartWindow();
        return;
    case MenuCommand::showTransfers:
        shell.showTransfersWindow();
        return;
    case MenuCommand::settings:
        shell.showSettingsWindow();
        return;
    case MenuCommand::quit:
        shell.requestQuit();
        return;
    case MenuCommand::closeWindow:
        if (QWidget* window = QApplication::activeWindow())
            window->close();
        return;
    case MenuCommand::showHiddenFiles:
        // Negates the stored setting, not the action's mark, which a click has flipped already:
        // stored false becomes true here, and refresh then checks the mark.
        shell.setShowsHiddenFiles(!shell.showsHiddenFiles());
        refresh();
        return;
    default:
        break;
    }
    if (focus == nullptr)
        return;
    switch (command) {
    case MenuCommand::newFolder:
        focus->presentSheet(BrowserSheet::newFolder);
        break;
    case MenuCommand::uploadFiles:
        focus->presentSheet(BrowserSheet::upload);
        break;
    case MenuCommand::rename:
        focus->presentSheet(BrowserSheet::rename);
        break;
    case MenuCommand::getInfo:
        focus->presentSheet(BrowserSheet::info);
        break;
    case MenuCommand::mirror:
        focus->presentSheet(BrowserSheet::mirror);
        break;
    case MenuCommand::deleteFromServer:
        focus->presentSheet(BrowserSheet::remove);
        break;
    case MenuCommand::goToFolder:
        focus->presentSheet(BrowserSheet::goTo);
        break;
    case MenuCommand::download:
        focus->downloadSelection();
        break;
    case MenuCommand::editWithExternalEditor:
        focus->editFirstSelected();
        break;
    case MenuCommand::open:
        focus->openFirstSelected();
        break;
    case MenuCommand::back:
        focus->goBack();
        break;
    case MenuCommand::forward:
        focus->goForward();
        break;
    case MenuCommand::enclosingFolder:
        focus->goUp();
        break;
    case MenuCommand::refresh:
        focus->reload();
        break;
    case MenuCommand::copyWebAddress: {
        const std::optional<QUrl> web = focus->firstSelectedWebAddress();
        // A web address is preferred and copied percent-encoded, so a space comes out as %20;
        // without one the server address is taken. With neither, the clipboard keeps what it has.
        const std::optional<QString> text = web ? std::optional<QString>(web->toString(QUrl::FullyEncoded)) : focus->firstSelectedServerAddress();
        if (!text)
            break;
        // One plain string, replacing whatever the clipboard held.
        auto* data = new QMimeData;
        data->setText(*text);
        // The clipboard takes ownership of `data`, so it isn't deleted here.
        QApplication::clipboard()->setMimeData(data);
        break;
    }
    case MenuCommand::showTranscript:
        focus->setTranscriptShown(!focus->focusState().transcriptShown);
        break;
    default:
        break;
    }
    // Looks the focus up anew instead of relying on `focus`, as the command may have changed what
    // is in front.
    refresh();
}

} // namespace Kestrova
