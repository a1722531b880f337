/*
 * Puts a TransfersWindow over a fixture's transfer queue, drives it by mouse, keyboard and
 * accessibility interface, and checks the result in the jobs, the local files and the window
 * itself. Jobs enter through the queue, the window's model turns them into rows, and the painted
 * controls in those rows send answers back to the queue or to the external editor. Because jobs
 * advance while the event loop runs, a test waits for a state before it relies on it. In tests
 * with an editor, the model also puts edit sessions and headings above the jobs, which shifts the
 * row numbers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "KestrovaCore/Transfers/EditSession.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransfersWindow.h"
#include "Support/QtPrinters.h"
#include "QueueTestFixture.h"

using namespace Kestrova;
using Kind = TransferJob::State::Kind;
using KestrovaTest::QueueFixture;

namespace {

// Clicks a painted control by asking the window where it lies now and pressing the middle of that
// area in the table's viewport. The controls are addressed by rectangle, not as child widgets, so
// the row's layout must have settled before the call. A failed assertion here returns from this
// helper only; the calling test is marked as failed but runs on.
void click(TransfersWindow& window, int row, TransferRowDelegate::Control control)
{
    const QRect area = window.controlRect(row, control);
    ASSERT_FALSE(area.isEmpty()) << "the control is not shown";
    QTest::mouseClick(window.table()->viewport(), Qt::LeftButton, {}, area.center());
}

} // namespace

// Answers one prompt alone and then the other two together. The first click is Keep Both with the
// box unticked, so the other jobs must still be waiting; the second is Skip with the box ticked on
// row 1, which must settle row 2 as well.
TEST(TransfersWindow, ConflictPromptAnswersOneJobOrAll)
{
    // The default number of connections has to let three jobs wait at once, since a job with an
    // open question keeps its connection.
    QueueFixture fixture;
    TransfersWindow window(fixture.queue, nullptr);
    window.resize(680, 600);
    window.show();
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_FALSE(window.stopAllAction()->isEnabled());
    EXPECT_FALSE(window.clearFinishedAction()->isEnabled());

    const auto first = fixture.conflictingDownload("a.txt");
    const auto second = fixture.conflictingDownload("b.txt");
    const auto third = fixture.conflictingDownload("c.txt");
    // All three questions must be open before the first click. Otherwise the checks that the
    // second and third jobs still wait would prove nothing about whom the answer reached.
    ASSERT_TRUE(fixture.waitFor([&] {
        return first->state().kind() == Kind::waitingForDecision && second->state().kind() == Kind::waitingForDecision
            && third->state().kind() == Kind::waitingForDecision;
    }));
    EXPECT_FALSE(window.showsEmptyState());
    EXPECT_TRUE(window.stopAllAction()->isEnabled()) << "a job waiting for an answer is unfinished";
    EXPECT_GT(window.table()->rowHeight(0), TransferRowDelegate::standardHeight()) << "room for the prompt";
    EXPECT_TRUE(window.controlRect(0, TransferRowDelegate::Control::resume).isNull()) << "a download never resumes";

    // Without "Apply to all" only this job is answered.
    click(window, 0, TransferRowDelegate::Control::keepBoth);
    ASSERT_TRUE(fixture.waitFor([&] { return first->state().kind() == Kind::completed; }));
    EXPECT_EQ(second->state().kind(), Kind::waitingForDecision);
    EXPECT_EQ(third->state().kind(), Kind::waitingForDecision);
    // Keep Both writes beside the existing file: a.txt is taken, so the download lands in "a
    // 2.txt".
    EXPECT_TRUE(QFile::exists(fixture.local.filePath("a 2.txt")));
    // Row 0 shrinks once its prompt is gone, and row 1 moves up with it. The next click takes its
    // position from the current layout, so it has to wait for the standard height.
    ASSERT_TRUE(fixture.waitFor([&] { return window.table()->rowHeight(0) == TransferRowDelegate::standardHeight(); }));

    // Ticking the box only records the choice in the model and answers nothing yet. The Skip that
    // follows reads it and applies to every waiting job.
    click(window, 1, TransferRowDelegate::Control::applyToAll);
    EXPECT_TRUE(window.model()->applyToAll(*second));
    click(window, 1, TransferRowDelegate::Control::skip);
    ASSERT_TRUE(fixture.waitFor(
        [&] { return second->state().kind() == Kind::skipped && third->state().kind() == Kind::skipped; }));
    EXPECT_TRUE(window.model()->applyToAll(*second)) << "the checkbox keeps its value";
    // The third job was never clicked. Its local file still holding the old text shows that the
    // shared answer was Skip and that nothing was written before it.
    QFile untouched(fixture.local.filePath("c.txt"));
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), "old");
}

// Takes the two toolbar actions through a full cycle: both enabled while the list holds finished
// and unfinished jobs, only Clear Finished enabled after stopping, and both off once the list is
// empty.
TEST(TransfersWindow, StopAllThenClearFinishedEmptiesTheList)
{
    // With a single connection the jobs run one after another, so some are still unfinished when
    // the first is done.
    QueueFixture fixture(1);
    TransfersWindow window(fixture.queue, nullptr);
    window.show();
    std::vector<std::shared_ptr<TransferJob>> jobs;
    for (int index = 0; index < 4; ++index) {
        const QString name = QStringLiteral("f%1").arg(index);
        fixture.server->addFile("/site/" + name, QByteArray(4, 'x'));
        // The replace policy is given up front, so these four jobs never stop to ask and the first
        // can finish without a click.
        jobs.push_back(fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config, "/site/" + name,
            fixture.local.filePath(name), 4, std::nullopt, ConflictPolicy::replace));
    }
    // Nothing waits for this job to reach its question. Stop All may find it still queued or
    // already asking, and the local file must keep its old text in both cases.
    fixture.conflictingDownload("waiting.txt");
    ASSERT_TRUE(fixture.waitFor([&] { return window.stopAllAction()->isEnabled(); }));
    ASSERT_TRUE(fixture.waitFor([&] { return jobs[0]->state().isFinished(); }));
    ASSERT_TRUE(fixture.waitFor([&] { return window.clearFinishedAction()->isEnabled(); }));

    window.stopAllAction()->trigger();
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.queue.hasUnfinishedJobs(); }));
    QFile untouched(fixture.local.filePath("waiting.txt"));
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), "old") << "a waiting job is answered with skip";
    // The queue can be finished a moment before the window has refreshed its actions, hence a wait
    // here instead of a direct check.
    ASSERT_TRUE(fixture.waitFor([&] { return !window.stopAllAction()->isEnabled(); }));
    EXPECT_TRUE(window.clearFinishedAction()->isEnabled());

    window.clearFinishedAction()->trigger();
    // Clearing is expected to take effect within the trigger itself: the queue, the empty state
    // and the action are checked with no wait between.
    EXPECT_TRUE(fixture.queue.jobs().empty());
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_FALSE(window.clearFinishedAction()->isEnabled());
}

// One control, the row button, does different things by job state: on a completed download it
// reveals the local file, on a failed job it starts the job again.
TEST(TransfersWindow, RowButtonsRetryCancelledJobsAndRevealDownloads)
{
    QueueFixture fixture;
    TransfersWindow window(fixture.queue, nullptr);
    QStringList revealed;
    // Replaces the step that would show the file on the desktop with one that records the path, so
    // the test can compare it.
    window.setRevealer([&](const QString& path) { revealed << path; });
    window.resize(680, 400);
    window.show();

    fixture.server->addFile("/site/done.txt", "done");
    const auto done = fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config, "/site/done.txt",
        fixture.local.filePath("done.txt"), 4, std::nullopt, std::nullopt);
    ASSERT_TRUE(fixture.waitFor([&] { return done->state().kind() == Kind::completed; }));
    click(window, 0, TransferRowDelegate::Control::rowButton);
    EXPECT_EQ(revealed, QStringList{fixture.local.filePath("done.txt")});

    // The server has no such file yet, so this job fails. Adding the file before the click is what
    // lets the second attempt succeed.
    const auto missing = fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config,
        "/site/missing.txt", fixture.local.filePath("missing.txt"), 4, std::nullopt, std::nullopt);
    ASSERT_TRUE(fixture.waitFor([&] { return missing->state().kind() == Kind::failed; }));
    fixture.server->addFile("/site/missing.txt", "here");
    click(window, 1, TransferRowDelegate::Control::rowButton);
    // The retry runs the same job object again; no new job is made, so the pointer taken at the
    // start sees the new state and the row stays at index 1.
    ASSERT_TRUE(fixture.waitFor([&] { return missing->state().kind() == Kind::completed; }));
}

// Follows the row numbers as sections come and go. A session alone gives heading and session (2
// rows); a job adds a heading and itself (4 rows, the job at 3); ending the session removes both
// the session and the headings, so the job moves to row 0.
TEST(TransfersWindow, EditSessionRowsComeFirstAndAnswerTheirButtons)
{
    QueueFixture fixture;
    QTemporaryDir cache;
    // The window holds a pointer to the editor and the editor works in the cache folder. Declared
    // in this order, they are destroyed in reverse: window, editor, then folder.
    ExternalEditor editor(fixture.queue, cache.path());
    TransfersWindow window(fixture.queue, &editor);
    window.resize(680, 500);
    window.show();

    fixture.server->addFile("/site/index.html", "<html>");
    RemoteItem item;
    item.name = "index.html";
    item.path = "/site/index.html";
    item.size = 6;
    auto begun = KestrovaTest::runTask(editor.begin(item, fixture.config, fixture.pool));
    ASSERT_TRUE(begun.has_value()) << begun.error().errorDescription().toStdString();
    EXPECT_FALSE(window.showsEmptyState());
    ASSERT_EQ(window.model()->rowCount(), 2);
    EXPECT_EQ(window.model()->data(window.model()->index(0), Qt::DisplayRole).toString(), "Editing");
    EXPECT_FALSE(window.stopAllAction()->isEnabled()) << "sessions are not transfers";
    // Row 1 is the session. It is not in conflict, so the conflict buttons have no area.
    EXPECT_TRUE(window.controlRect(1, TransferRowDelegate::Control::uploadMineAnyway).isNull());

    fixture.server->addFile("/site/other.txt", "x");
    fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config, "/site/other.txt",
        fixture.local.filePath("other.txt"), 1, std::nullopt, std::nullopt);
    // The count is read straight after queueing: the model must add the row and its heading
    // without waiting for the transfer to run.
    ASSERT_EQ(window.model()->rowCount(), 4);
    EXPECT_EQ(window.model()->data(window.model()->index(2), Qt::DisplayRole).toString(), "Transfers");
    EXPECT_NE(window.model()->job(3), nullptr);

    click(window, 1, TransferRowDelegate::Control::stopEditing);
    EXPECT_TRUE(editor.sessions().empty());
    ASSERT_EQ(window.model()->rowCount(), 1) << "the job rows stand alone again";
    EXPECT_NE(window.model()->job(0), nullptr);
}

namespace {

// True only if the job has a row and the whole of it lies inside the viewport. A row cut off at
// the edge counts as not shown, which matters for a question whose prompt makes the row taller.
bool showsWholeRow(const TransfersWindow& window, const TransferJob& job)
{
    const auto row = window.model()->rowOf(job);
    return row && window.table()->viewport()->rect().contains(window.table()->visualRect(window.model()->index(*row)));
}

} // namespace

// Neither a question nor a new transfer hides below a long list of finished rows.
TEST(TransfersWindow, BringsAQuestionAndANewTransferIntoView)
{
    // Checks scrolling in two situations: a question that arises while the window is open, and
    // transfers that were queued and even finished while it was hidden. Thirty finished rows in a
    // window 300 pixels high make sure that neither would be in view by chance.
    QueueFixture fixture;
    TransfersWindow window(fixture.queue, nullptr);
    window.resize(680, 300);
    window.show();
    std::vector<std::shared_ptr<TransferJob>> finished;
    for (int index = 0; index < 30; ++index) {
        const QString name = QStringLiteral("done%1.txt").arg(index);
        fixture.server->addFile("/site/" + name, "x");
        finished.push_back(fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config, "/site/" + name,
            fixture.local.filePath(name), 1, std::nullopt, ConflictPolicy::replace));
    }
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.queue.hasUnfinishedJobs(); }));
    // Opened again: the list starts from what came since.
    window.hide();
    window.show();
    // Lets the event loop handle what showing the window set off, so that a late scroll does not
    // undo the jump to the top.
    QTest::qWait(20);
    window.table()->scrollToTop();
    // The starting point for the rest: the end of the list is out of view. If all rows fitted, the
    // later checks would pass without any scrolling.
    ASSERT_FALSE(showsWholeRow(window, *finished.back()));

    const auto asking = fixture.conflictingDownload(QStringLiteral("asking.txt"));
    ASSERT_TRUE(fixture.waitFor([&] { return asking->state().kind() == Kind::waitingForDecision; }));
    EXPECT_TRUE(fixture.waitFor([&] { return showsWholeRow(window, *asking); })) << "the question, with its prompt";

    // Queued while the window was closed: in view when it opens.
    fixture.queue.resolve(*asking, ConflictPolicy::skip, false);
    // The list is put back to the top while hidden, so the new rows can only come into view
    // through what the window does on opening.
    window.hide();
    window.table()->scrollToTop();
    std::vector<std::shared_ptr<TransferJob>> fresh;
    for (const QString& name : {QStringLiteral("new1.txt"), QStringLiteral("new2.txt")}) {
        fixture.server->addFile("/site/" + name, "y");
        fresh.push_back(fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config, "/site/" + name,
            fixture.local.filePath(name), 1, std::nullopt, std::nullopt));
    }
    // Both jobs are already finished when the window opens. They must be brought into view because
    // they are new, not because they are still running.
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.queue.hasUnfinishedJobs(); }));
    window.show();
    EXPECT_TRUE(fixture.waitFor([&] { return showsWholeRow(window, *fresh.front()) && showsWholeRow(window, *fresh.back()); }));
    EXPECT_FALSE(showsWholeRow(window, *finished.front())) << "scrolled, not merely shown";
}

// A conflict answered with the keyboard alone: Tab reaches the row's buttons, the arrows move
// between them, Space and Return press the one with the focus.
TEST(TransfersWindow, AConflictIsAnsweredFromTheKeyboard)
{
    // Walks the focus through two prompts. Tab goes through the controls of a row and on to the
    // next row, the arrows stay among the prompt's buttons, and each answer must reach only the
    // job whose control has the focus.
    QueueFixture fixture;
    TransfersWindow window(fixture.queue, nullptr);
    window.resize(680, 600);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget has the keyboard focus only while its window is active, so the focus check further
    // down depends on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto first = fixture.conflictingDownload(QStringLiteral("a.txt"));
    const auto second = fixture.conflictingDownload(QStringLiteral("b.txt"));
    ASSERT_TRUE(fixture.waitFor([&] {
        return first->state().kind() == Kind::waitingForDecision && second->state().kind() == Kind::waitingForDecision;
    }));
    TransferTableView* table = window.table();
    table->setFocus(Qt::TabFocusReason);
    using C = TransferRowDelegate::Control;
    // Reads the control in the table's current row, so it follows the focus from row to row
    // without being told which one to look at.
    const auto focused = [&] { return table->focusedControl(table->currentIndex().row()); };

    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_EQ(table->currentIndex().row(), 0);
    EXPECT_EQ(focused(), C::rowButton) << "first the row's cancel button";
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_EQ(focused(), C::replace);
    // Two steps right from Replace pass Skip and end on Keep Both; one step left returns to Skip,
    // which Space then presses.
    QTest::keyClick(table, Qt::Key_Right);
    QTest::keyClick(table, Qt::Key_Right);
    EXPECT_EQ(focused(), C::keepBoth);
    QTest::keyClick(table, Qt::Key_Left);
    EXPECT_EQ(focused(), C::skip);
    // Tab and the arrows were used up inside the table and did not hand the focus to another
    // widget.
    EXPECT_TRUE(table->hasFocus());
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_TRUE(fixture.waitFor([&] { return first->state().kind() == Kind::skipped; }));
    EXPECT_EQ(second->state().kind(), Kind::waitingForDecision);

    // On through the next row: its cancel, Replace, Skip, Keep Both, then "Apply to all".
    for (int press = 0; press < 5; ++press)
        QTest::keyClick(table, Qt::Key_Tab);
    // The first job's prompt closed when it was skipped, so the first of the five presses already
    // leaves row 0 and the fifth reaches the checkbox of row 1.
    EXPECT_EQ(table->currentIndex().row(), 1);
    EXPECT_EQ(focused(), C::applyToAll);
    // On the checkbox Space toggles and does not answer, so the second job keeps waiting until
    // Return presses Keep Both.
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_TRUE(window.model()->applyToAll(*second));
    QTest::keyClick(table, Qt::Key_Backtab);
    EXPECT_EQ(focused(), C::keepBoth);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(fixture.waitFor([&] { return second->state().kind() == Kind::completed; }));
    EXPECT_TRUE(QFile::exists(fixture.local.filePath(QStringLiteral("b 2.txt"))));
    QFile untouched(fixture.local.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), "old");
}

namespace {

// Collects the children's names in order, so comparing the list also checks the order in which a
// screen reader meets the buttons.
QStringList childNames(QAccessibleInterface* element)
{
    QStringList names;
    for (int index = 0; index < element->childCount(); ++index)
        names << element->child(index)->text(QAccessible::Name);
    return names;
}

// Finds the first child with exactly this name, or null if there is none. Calls that use the
// result directly rely on the names having been checked before.
QAccessibleInterface* childNamed(QAccessibleInterface* element, const QString& name)
{
    for (int index = 0; index < element->childCount(); ++index) {
        if (element->child(index)->text(QAccessible::Name) == name)
            return element->child(index);
    }
    return nullptr;
}

} // namespace

// Screen readers find every row and every painted button by its label, and can press it.
TEST(TransfersWindow, RowsAndTheirButtonsAreNamedForScreenReaders)
{
    // Builds one row of each kind, a session in conflict, a completed download and an open
    // question, then reads and operates them through the accessibility tree alone. The row
    // interfaces are fetched once and used again after the states change, so they must report the
    // current state and not a copy.
    QueueFixture fixture;
    QTemporaryDir cache;
    ExternalEditor editor(fixture.queue, cache.path());
    TransfersWindow window(fixture.queue, &editor);
    QStringList revealed;
    window.setRevealer([&](const QString& path) { revealed << path; });
    window.resize(680, 700);
    window.show();

    // An edit session whose server copy changed meanwhile: in conflict.
    const QDateTime opened = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    fixture.server->addFile(QStringLiteral("/site/index.html"), "<html>");
    // The server's date and the item's date are equal when editing begins, so the session starts
    // with no difference between the two sides.
    ASSERT_TRUE(KestrovaTest::runTask(fixture.server->setModificationDate(QStringLiteral("/site/index.html"), opened)));
    RemoteItem item;
    item.name = QStringLiteral("index.html");
    item.path = QStringLiteral("/site/index.html");
    item.size = 6;
    item.modified = opened;
    auto begun = KestrovaTest::runTask(editor.begin(item, fixture.config, fixture.pool));
    ASSERT_TRUE(begun.has_value()) << begun.error().errorDescription().toStdString();
    const std::shared_ptr<EditSession> session = editor.sessions().front();
    // Moving the server's date on by 60 seconds makes the remote side look changed. Together with
    // the local edit below it gives a conflict and not a plain upload.
    ASSERT_TRUE(KestrovaTest::runTask(
        fixture.server->setModificationDate(QStringLiteral("/site/index.html"), opened.addSecs(60))));
    {
        // The inner block closes the file before its times are set. A write flushed later would
        // replace the chosen modification time.
        QFile copy(session->localURL());
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        copy.write("mine");
    }
    // The first entry is the access time and the second the modification time, both in whole
    // seconds.
    const timespec saved[2] = {{1'720'000'001, 0}, {1'720'000'001, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(session->localURL()).constData(), saved, 0), 0);
    // One round of checking, run by hand so that the conflict is there when the call returns.
    KestrovaTest::runTask(editor.poll());
    ASSERT_EQ(session->state().kind(), EditSession::State::Kind::conflict);

    fixture.server->addFile(QStringLiteral("/site/done.txt"), "done");
    const auto done = fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config,
        QStringLiteral("/site/done.txt"), fixture.local.filePath(QStringLiteral("done.txt")), 4, std::nullopt,
        std::nullopt);
    ASSERT_TRUE(fixture.waitFor([&] { return done->state().kind() == Kind::completed; }));
    const auto asking = fixture.conflictingDownload(QStringLiteral("a.txt"));
    ASSERT_TRUE(fixture.waitFor([&] { return asking->state().kind() == Kind::waitingForDecision; }));

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window.table());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    // Headings count as children too, so a child's index equals its model row.
    ASSERT_EQ(list->childCount(), window.model()->rowCount());
    // Editing header, the session, Transfers header, done.txt, a.txt.
    ASSERT_EQ(list->childCount(), 5);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("Editing"));
    EXPECT_EQ(list->child(0)->role(), QAccessible::Heading);

    QAccessibleInterface* sessionRow = list->child(1);
    EXPECT_EQ(sessionRow->role(), QAccessible::ListItem);
    EXPECT_EQ(sessionRow->text(QAccessible::Name), QStringLiteral("index.html"));
    // The last two buttons exist only because of the conflict; the end of the test sees them go.
    EXPECT_EQ(childNames(sessionRow),
        (QStringList{QStringLiteral("Stop Editing"), QStringLiteral("Upload Mine Anyway"), QStringLiteral("Don't Upload")}));

    QAccessibleInterface* doneRow = list->child(3);
    EXPECT_EQ(doneRow->text(QAccessible::Name), window.model()->data(window.model()->index(3), Qt::AccessibleTextRole));
    EXPECT_EQ(childNames(doneRow), QStringList{QStringLiteral("Show done.txt in file manager")});

    QAccessibleInterface* askingRow = list->child(4);
    EXPECT_EQ(childNames(askingRow),
        (QStringList{QStringLiteral("Cancel a.txt"), QStringLiteral("Replace"), QStringLiteral("Skip"),
            QStringLiteral("Keep Both"), QStringLiteral("Apply to all")}));
    // Checks that the tree agrees with itself in both directions. Accessible rectangles are in
    // screen coordinates, so each centre is mapped back to the viewport to show that the button
    // lies where it can be clicked.
    for (int index = 0; index < askingRow->childCount(); ++index) {
        QAccessibleInterface* control = askingRow->child(index);
        SCOPED_TRACE(control->text(QAccessible::Name).toStdString());
        EXPECT_EQ(control->parent(), askingRow);
        EXPECT_EQ(askingRow->indexOfChild(control), index);
        EXPECT_TRUE(window.table()->viewport()->rect().contains(
            window.table()->viewport()->mapFromGlobal(control->rect().center())));
        EXPECT_NE(control->actionInterface(), nullptr);
    }

    // The actions do what the buttons do.
    QAccessibleInterface* applyToAll = childNamed(askingRow, QStringLiteral("Apply to all"));
    ASSERT_NE(applyToAll, nullptr);
    EXPECT_EQ(applyToAll->role(), QAccessible::CheckBox);
    EXPECT_FALSE(applyToAll->state().checked);
    // The toggle goes through to the model, and the same interface object must then report the box
    // as checked.
    applyToAll->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(window.model()->applyToAll(*asking));
    EXPECT_TRUE(applyToAll->state().checked);
    childNamed(askingRow, QStringLiteral("Replace"))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(fixture.waitFor([&] { return asking->state().kind() == Kind::completed; }));
    // Only the row button at index 0 is left, so index 1, where Replace was, must give null.
    EXPECT_FALSE(askingRow->child(1)) << "the prompt's buttons went with the question";

    childNamed(doneRow, QStringLiteral("Show done.txt in file manager"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(revealed, QStringList{fixture.local.filePath(QStringLiteral("done.txt"))});

    // Declining the upload ends the conflict but not the session: it goes back to watching, and
    // only Stop Editing remains.
    childNamed(sessionRow, QStringLiteral("Don't Upload"))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(session->state().kind(), EditSession::State::Kind::watching);
    EXPECT_EQ(childNames(sessionRow), QStringList{QStringLiteral("Stop Editing")});
}
