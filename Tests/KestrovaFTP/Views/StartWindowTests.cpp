/*
 * Runs the start window against a test model and checks both sides: what the window shows, and
 * what its clicks and keys change in the model. Servers reach the list in two ways, saved as
 * shortcuts or noted as recently connected, and the footer, menus and accessible actions differ
 * between the two. Selection is kept as an identifier, while opening a server is announced by a
 * signal that the tests spy on. Saving and removing are coroutines, so tests wait for them where a
 * later step needs the finished result.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "KestrovaFTP/Views/ServerEditorSheet.h"
#include "KestrovaFTP/Views/ShortcutList.h"
#include "KestrovaFTP/Views/StartWindow.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "Support/QtPrinters.h"
#include "WindowTestModel.h"

using namespace Kestrova;
using KestrovaTest::WindowTestModel;

namespace {

// Matches the whole text, including a trailing ellipsis. Null means that the menu has no such
// entry, which one test uses to show that an action is absent. The menu owns the action, so the
// pointer is good only while the menu lives.
QAction* action(QMenu* menu, const QString& text)
{
    for (QAction* candidate : menu->actions()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Keeps the model's order, so comparing the result checks the order of the shortcuts as well as
// their names.
QStringList names(const AppModel& model)
{
    QStringList result;
    for (const ServerConfig& config : model.shortcuts())
        result << config.name;
    return result;
}

} // namespace

// With no servers, the empty state carries its own button for a new shortcut, so the one in the
// footer stays hidden. Quick connect remains available.
TEST(StartWindow, EmptyStateOffersANewShortcutForAnSftpServer)
{
    WindowTestModel test;
    StartWindow window(test.model);
    window.show();
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_TRUE(window.quickConnectButton()->isVisible());
    EXPECT_FALSE(window.newShortcutButton()->isVisible());
    EXPECT_FALSE(window.connectButton()->isVisible());

    window.emptyStateButton()->click();
    ASSERT_NE(window.editor(), nullptr);
    const ServerEditorRequest& request = window.editor()->request();
    EXPECT_TRUE(request.isNew);
    EXPECT_FALSE(request.isQuickConnect);
    EXPECT_EQ(request.config.serverProtocol, ServerProtocol::sftp);
    EXPECT_EQ(request.config.port, 22);
    EXPECT_EQ(request.config.authMethod, AuthMethod::password);
    EXPECT_TRUE(request.config.passiveMode);

    // Cancelling only closes the sheet.
    window.editor()->reject();
    // The editor is gone as soon as reject() returns, with no turn of the event loop in between.
    EXPECT_EQ(window.editor(), nullptr);
    EXPECT_TRUE(test.model->shortcuts().isEmpty());
    EXPECT_EQ(window.selection(), std::nullopt);
}

TEST(StartWindow, FooterFollowsTheSelection)
{
    WindowTestModel test;
    const ServerConfig saved = WindowTestModel::serverConfig("Saved");
    const ServerConfig recent = WindowTestModel::serverConfig("Recent", "other.example.org");
    // Saving reports failure in its result, so the test checks that result before relying on the
    // shortcut.
    ASSERT_TRUE(QCoro::waitFor(test.model->save(saved, std::nullopt, std::nullopt)).has_value());
    // Lists the server under the recents only; it does not become a shortcut.
    test.model->noteConnected(recent);
    StartWindow window(test.model);
    window.show();
    EXPECT_FALSE(window.showsEmptyState());
    EXPECT_TRUE(window.newShortcutButton()->isVisible());
    EXPECT_FALSE(window.editButton()->isVisible());

    window.setSelection(saved.id);
    EXPECT_FALSE(window.newShortcutButton()->isVisible());
    EXPECT_TRUE(window.editButton()->isVisible());
    EXPECT_EQ(window.editButton()->text(), "Edit");
    EXPECT_TRUE(window.connectButton()->isVisible());

    window.setSelection(recent.id);
    // One button serves both kinds of row: its text is "Edit" for a shortcut and "Save…" for a
    // recent that has not been saved.
    EXPECT_EQ(window.editButton()->text(), "Save\u2026");
    window.editButton()->click();
    ASSERT_NE(window.editor(), nullptr);
    EXPECT_TRUE(window.editor()->request().isNew) << "an unsaved recent is saved as a new shortcut";
    // The recent keeps its identifier when it is saved. That is why the selection still finds it
    // afterwards, and why its row moves to the shortcuts instead of appearing twice.
    EXPECT_EQ(window.editor()->request().config.id, recent.id);
    window.editor()->saveButton()->click();
    // The click only starts the save, so wait until the second shortcut arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.model->shortcuts().size() == 2; }));
    EXPECT_EQ(test.model->shortcuts().last().id, recent.id) << "listed at the end of the shortcuts";
    EXPECT_EQ(window.selection(), recent.id);
    EXPECT_EQ(window.editButton()->text(), "Edit");
    // Two rows before and two after: one shortcut and one recent have become two shortcuts.
    EXPECT_EQ(window.list()->rows().size(), 2u) << "no longer under Recent";
    // Takes back what the test saved, waiting for each removal while the model still exists.
    QCoro::waitFor(test.model->remove(saved));
    QCoro::waitFor(test.model->remove(recent));
}

// A receiver of openServerRequested gets only an identifier and has to look the server up in the
// model. A quick connect must therefore register its server before the signal is sent.
TEST(StartWindow, QuickConnectRegistersTheServerBeforeItsWindowOpens)
{
    WindowTestModel test;
    StartWindow window(test.model);
    std::optional<ServerConfig> foundWhenOpened;
    // The lookup runs inside the signal, at the moment a real receiver would make it. Checking
    // after the click would also pass if the server were registered too late.
    QObject::connect(&window, &StartWindow::openServerRequested, &window,
        [&](const QUuid& server) { foundWhenOpened = test.model->config(server); });
    window.show();
    window.quickConnectButton()->click();
    ServerEditorSheet* editor = window.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->request().isQuickConnect);
    editor->hostField()->setText("quick.example.org");
    // Key presses emit textEdited, which setText() does not. The typed space must also be gone
    // from the host that is stored.
    QTest::keyClicks(editor->hostField(), " ");
    QTest::keyClicks(editor->userField(), "ann");
    editor->connectButton()->click();
    ASSERT_TRUE(foundWhenOpened.has_value());
    EXPECT_EQ(foundWhenOpened->host, "quick.example.org");
    // A quick connect is kept apart from the shortcuts, so it leaves no saved entry behind.
    EXPECT_EQ(test.model->adHoc().size(), 1u);
    EXPECT_TRUE(test.model->shortcuts().isEmpty());

    // A saved shortcut connected from its editor is found among the shortcuts, not ad hoc.
    const ServerConfig saved = WindowTestModel::serverConfig("Saved");
    ASSERT_TRUE(QCoro::waitFor(test.model->save(saved, std::nullopt, std::nullopt)).has_value());
    // Created after the first connection, so it counts only the one that follows.
    QSignalSpy opened(&window, &StartWindow::openServerRequested);
    ServerEditorRequest request;
    request.config = saved;
    request.isNew = false;
    window.openEditor(request);
    window.editor()->connectButton()->click();
    // Connecting from the editor of a saved shortcut may finish later than the click, unlike the
    // quick connect above, so the signal is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() == 1; }));
    EXPECT_EQ(opened[0][0].value<QUuid>(), saved.id);
    EXPECT_FALSE(test.model->adHoc().contains(saved.id));
    QCoro::waitFor(test.model->remove(saved));
}

// The rows are First, Second and Recent, in that order, and the keys below walk from the bottom
// upwards.
TEST(StartWindow, KeyboardSelectsConnectsAndAsksToDelete)
{
    WindowTestModel test;
    const ServerConfig first = WindowTestModel::serverConfig("First");
    const ServerConfig second = WindowTestModel::serverConfig("Second");
    const ServerConfig recent = WindowTestModel::serverConfig("Recent", "r.example.org");
    QCoro::waitFor(test.model->save(first, std::nullopt, std::nullopt));
    QCoro::waitFor(test.model->save(second, std::nullopt, std::nullopt));
    test.model->noteConnected(recent);
    StartWindow window(test.model);
    QSignalSpy opened(&window, &StartWindow::openServerRequested);
    window.show();
    ShortcutList* list = window.list();

    // Built by hand because keyClick() does not tell whether the key was accepted. Qt offers an
    // ignored key to the parent widgets in turn, so an unaccepted event means that nothing up to
    // the window took it.
    QKeyEvent unhandledReturn(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(list, &unhandledReturn);
    EXPECT_FALSE(unhandledReturn.isAccepted()) << "Return with nothing selected passes on";

    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(window.selection(), recent.id) << "Up with nothing selected takes the last row";
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(window.deleteConfirmation(), nullptr) << "a recent cannot be deleted from the keyboard";
    // Recent is the last row, so Down leaves the selection where it is.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(window.selection(), recent.id);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(window.selection(), second.id);

    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened[0][0].value<QUuid>(), second.id);

    // The confirmation does not block: the key press returns while the box is open, and the test
    // can then inspect it and answer.
    QTest::keyClick(list, Qt::Key_Delete);
    QMessageBox* confirmation = window.deleteConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), "Delete the shortcut \u201CSecond\u201D?");
    EXPECT_EQ(confirmation->informativeText(),
        "Its saved password is removed from your keyring. Nothing on the server is changed.");
    for (QAbstractButton* button : confirmation->buttons()) {
        // The button is found by its text. If the label changed, nothing would be clicked and the
        // check of the names below would fail.
        if (button->text() == "Delete Shortcut")
            button->click();
    }
    EXPECT_EQ(names(*test.model), QStringList{"First"});
    // Clearing the selection is not part of deleting. The footer looks the identifier up, finds no
    // server and falls back to offering a new shortcut.
    EXPECT_EQ(window.selection(), second.id) << "the selection stays as an identifier";
    EXPECT_TRUE(window.newShortcutButton()->isVisible()) << "nothing resolves it any more";
    QCoro::waitFor(test.model->remove(first));
}

TEST(StartWindow, RowMenuMovesDuplicatesAndClearsRecents)
{
    WindowTestModel test;
    // Each save is waited for before the next, so the rows are known to be A, B, C.
    for (const char* name : {"A", "B", "C"})
        QCoro::waitFor(test.model->save(WindowTestModel::serverConfig(name), std::nullopt, std::nullopt));
    const ServerConfig recent = WindowTestModel::serverConfig("", "r.example.org");
    test.model->noteConnected(recent);
    // A is now both a shortcut and a recent but is listed once, which gives three shortcuts and
    // one recent: four rows.
    test.model->noteConnected(test.model->shortcuts()[0]);
    StartWindow window(test.model);
    window.show();
    ShortcutList* list = window.list();
    ASSERT_EQ(list->rows().size(), 4u);

    // The caller owns the menu, hence the unique_ptr. Rows 0 and 2 are the ends of the shortcuts,
    // so each lacks one direction; the recent in row 3 does not count as a place to move to.
    std::unique_ptr<QMenu> firstMenu(list->buildContextMenu(list->rows()[0]));
    EXPECT_FALSE(action(firstMenu.get(), "Move Up")->isEnabled());
    EXPECT_TRUE(action(firstMenu.get(), "Move Down")->isEnabled());
    std::unique_ptr<QMenu> lastMenu(list->buildContextMenu(list->rows()[2]));
    EXPECT_TRUE(action(lastMenu.get(), "Move Up")->isEnabled());
    EXPECT_FALSE(action(lastMenu.get(), "Move Down")->isEnabled());
    std::unique_ptr<QMenu> recentMenu(list->buildContextMenu(list->rows()[3]));
    EXPECT_EQ(action(recentMenu.get(), "Delete\u2026"), nullptr);
    EXPECT_NE(action(recentMenu.get(), "Save as Shortcut\u2026"), nullptr);

    // Moving A down puts it just after B, and C keeps its place.
    action(firstMenu.get(), "Move Down")->trigger();
    EXPECT_EQ(names(*test.model), (QStringList{"B", "A", "C"}));

    // A is the second row after the move, so a new menu is built for index 1.
    std::unique_ptr<QMenu> menu(list->buildContextMenu(list->rows()[1]));
    action(menu.get(), "Duplicate")->trigger();
    ASSERT_NE(window.editor(), nullptr);
    EXPECT_EQ(window.editor()->request().config.name, "A copy");
    EXPECT_TRUE(window.editor()->request().isNew);
    window.editor()->reject();
    EXPECT_EQ(test.model->shortcuts().size(), 3) << "a cancelled duplicate leaves no trace";

    // Clear empties the recents at once, those that are also shortcuts included.
    window.setSelection(recent.id);
    // Found by its object name, which must stay "clearRecents" for this lookup to work.
    QPushButton* clear = list->findChild<QPushButton*>("clearRecents");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->accessibleName(), "Clear recent servers");
    clear->click();
    EXPECT_TRUE(test.model->recents().isEmpty());
    // A was among the recents too, but its shortcut remains, so A, B and C are left. The selected
    // recent has lost its row, yet the selection still holds its identifier.
    EXPECT_EQ(list->rows().size(), 3u);
    EXPECT_EQ(window.selection(), recent.id);
    // Loops over a copy, since each removal changes the list in the model.
    for (const ServerConfig& config : QList<ServerConfig>(test.model->shortcuts()))
        QCoro::waitFor(test.model->remove(config));
}

// The problem is kept in the model, not in a window. Dismissing the alert clears it there, which
// is why a second window on the same model has nothing to show.
TEST(StartWindow, LaunchProblemShowsOnceUntilDismissed)
{
    WindowTestModel test;
    // Set before the window is built, as a problem met during launch would be.
    test.model->setLaunchProblem(QStringLiteral("The data folder isn't available, so shortcuts can't be saved."));
    StartWindow window(test.model);
    window.show();
    ASSERT_NE(window.problemAlert(), nullptr);
    EXPECT_EQ(window.problemAlert()->windowTitle(), "KestrovaFTP");
    EXPECT_EQ(window.problemAlert()->text(), "The data folder isn't available, so shortcuts can't be saved.");
    window.problemAlert()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(test.model->launchProblem(), std::nullopt);

    StartWindow later(test.model);
    later.show();
    EXPECT_EQ(later.problemAlert(), nullptr) << "a later start window does not show it again";
}

// To a screen reader a row is a button, selected with the list's selection; its default
// action connects, and its named action edits a shortcut or saves a recent as one.
TEST(StartWindow, RowsAreButtonsWithConnectAndEditActions)
{
    WindowTestModel test;
    const ServerConfig saved = WindowTestModel::serverConfig("Saved");
    const ServerConfig recent = WindowTestModel::serverConfig("", "r.example.org");
    // Not waited for: the row count below requires the shortcut to be listed as soon as save() has
    // been called.
    test.model->save(saved, std::nullopt, std::nullopt);
    test.model->noteConnected(recent);
    StartWindow window(test.model);
    QSignalSpy opened(&window, &StartWindow::openServerRequested);
    window.show();
    ShortcutList* list = window.list();
    ASSERT_EQ(list->rows().size(), 2u);

    // Pairs a row with the name of its second action and with whether that action must open the
    // editor for a new shortcut.
    struct Case {
        ShortcutRowCard* row;
        QString editAction;
        bool isNew;
    };
    const Case cases[] = {{list->row(saved.id), QStringLiteral("Edit"), false},
        {list->row(recent.id), QStringLiteral("Save as Shortcut"), true}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.editAction.toStdString());
        ASSERT_NE(each.row, nullptr);
        // Qt's accessibility cache owns this interface, so the test must not delete it.
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(each.row);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->role(), QAccessible::Button);
        EXPECT_EQ(element->text(QAccessible::Name), each.row->accessibleName());
        // In the second round the first row is still selected, so this also shows that a selection
        // elsewhere does not leak into this row.
        EXPECT_FALSE(element->state().selected);
        window.setSelection(each.row->config().id);
        // The same interface is asked again after the change, so its state has to follow the
        // selection and not be fixed when it is created.
        EXPECT_TRUE(element->state().selected);

        QAccessibleActionInterface* actions = element->actionInterface();
        ASSERT_NE(actions, nullptr);
        EXPECT_EQ(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(), each.editAction}));
        // The spy goes on counting across both cases, so each compares with the count it started
        // from.
        const int openedBefore = opened.count();
        actions->doAction(QAccessibleActionInterface::pressAction());
        ASSERT_EQ(opened.count(), openedBefore + 1);
        EXPECT_EQ(opened.last()[0].value<QUuid>(), each.row->config().id);

        actions->doAction(each.editAction);
        ASSERT_NE(window.editor(), nullptr);
        EXPECT_EQ(window.editor()->request().isNew, each.isNew);
        EXPECT_EQ(window.editor()->request().config.host, each.row->config().host);
        // Closes the sheet, so that the next case finds its own editor and not this one.
        window.editor()->reject();
    }
    test.model->remove(saved);
}

// A hovered row that is not selected grows by a hair, eased unless motion is reduced; the arrow
// keys bring a row below the fold into view with the least movement, eased the same way.
TEST(StartWindow, HoverGrowsARowAndTheSelectionScrollsIntoView)
{
    WindowTestModel test;
    std::vector<ServerConfig> servers;
    // Twelve rows do not fit in a window 420 pixels high, so the last one starts below the visible
    // part.
    for (int index = 0; index < 12; ++index) {
        servers.push_back(WindowTestModel::serverConfig(QStringLiteral("Server %1").arg(index)));
        test.model->save(servers.back(), std::nullopt, std::nullopt);
    }
    for (const bool reduce : {true, false}) {
        SCOPED_TRACE(reduce);
        // The setting is shared by the whole process and outlives the window, so it is set for
        // each round and put back to false at the end.
        Theme::setReduceMotion(reduce);
        StartWindow window(test.model);
        window.resize(600, 420);
        window.show();
        ShortcutList* list = window.list();
        ShortcutRowCard* first = list->row(servers.front().id);
        ASSERT_NE(first, nullptr);

        // The event is sent by hand, so the result does not depend on where the real pointer is.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(first, &enter);
        if (!reduce)
            EXPECT_LT(first->paintScale(), Theme::GlassCard::largestScale) << "eased, not at once";
        // Compared exactly: the eased scale has to land on the final value, not merely come near
        // it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return first->paintScale() == Theme::GlassCard::largestScale; }, 1000));
        list->setFocus();
        // No leave event has been sent, so the row still counts as hovered. Its return to 1.0
        // comes from being selected.
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(window.selection(), servers.front().id);
        EXPECT_TRUE(QTest::qWaitFor([&] { return first->paintScale() == 1.0; }, 1000)) << "a selected row does not grow";

        QScrollBar* bar = list->verticalScrollBar();
        // Selecting the first row must not scroll. Starting from 0 means that the movement below
        // comes from the keys that follow.
        ASSERT_EQ(bar->value(), 0);
        ShortcutRowCard* last = list->row(servers.back().id);
        ASSERT_NE(last, nullptr);
        // Counts from 1 because the first row is already selected: eleven presses reach the
        // twelfth row.
        for (std::size_t step = 1; step < servers.size(); ++step)
            QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(window.selection(), servers.back().id);
        // True when the row is visible from top to bottom. For a row at 900 that is 60 high, in a
        // viewport of 400, the scroll value must lie between 560 and 900.
        const auto lastRowShown = [&] {
            // Measured within the scrolled content, so the position stays the same while the list
            // scrolls.
            const int top = last->mapTo(list->widget(), QPoint(0, 0)).y();
            return bar->value() >= top + last->height() - list->viewport()->height() && bar->value() <= top;
        };
        if (reduce)
            EXPECT_TRUE(lastRowShown()) << "at once";
        else
            EXPECT_FALSE(lastRowShown()) << "eased, not at once";
        EXPECT_TRUE(QTest::qWaitFor(lastRowShown, 1000));
        // The least movement: the row's bottom edge meets the list's, no further.
        const int top = last->mapTo(list->widget(), QPoint(0, 0)).y();
        // This is the lowest value that lastRowShown accepts, 560 in the example above: coming
        // from the top, the list stops as soon as the whole row is in view.
        EXPECT_EQ(bar->value(), top + last->height() - list->viewport()->height());
    }
    Theme::setReduceMotion(false);
}
