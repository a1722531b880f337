/*
 * Tests the browser window from the outside, with mouse, key, drag and menu events, and checks the
 * result in the view, the model and the in-memory server. The fixture connects a window before
 * each test and takes it down in a fixed order afterwards. Actions that reach the server finish
 * from the event loop, so tests wait for a condition before they check. The model holds the path,
 * filter, sort order and selection that the view shows, and many tests compare the two sides.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Views/BrowserBars.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/FileTableView.h"
#include "KestrovaFTP/Views/NameSheet.h"
#include "KestrovaFTP/Views/QuickLookWindow.h"
#include "KestrovaFTP/Views/TranscriptView.h"
#include "BrowserTestApp.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

// A connected browser window over an in-memory FTP server holding a folder, three files and a
// dot-file.
struct ConnectedWindow : testing::Test {
    KestrovaTest::BrowserTestApp test;
    // Counts calls of the openTransfers hook, so a test can tell an action that brings up the
    // Transfers window from one that doesn't.
    int transfersOpened = 0;
    std::unique_ptr<BrowserWindow> window;
    BrowserView* view = nullptr;
    std::shared_ptr<BrowserModel> browser;

    ConnectedWindow()
    {
        test.server->addFolder(QStringLiteral("/docs"));
        test.server->addFile(QStringLiteral("/docs/inside.txt"), "inside");
        test.server->addFile(QStringLiteral("/a.txt"), "alpha");
        test.server->addFile(QStringLiteral("/b.txt"), "bravo bravo");
        test.server->addFile(QStringLiteral("/c.txt"), "c");
        test.server->addFile(QStringLiteral("/.hidden"), "h");
        const ServerConfig config = test.addServer();
        // The server has a user name and so needs a password. Storing one before the window exists
        // lets it connect by itself; otherwise it would stop at the password screen and the wait
        // below would run out.
        test.secrets->write(QStringLiteral("pw"), KeychainStore::Secret::password, config.id);
        BrowserHooks hooks;
        hooks.openTransfers = [this] { ++transfersOpened; };
        window = std::make_unique<BrowserWindow>(test.app, config.id, hooks);
        window->show();
        QApplication::setActiveWindow(window.get());
        // Waits for the listing as well as the view. The four rows are docs, a.txt, b.txt and
        // c.txt: the dot-file is hidden and inside.txt sits one folder down.
        const bool connected = QTest::qWaitFor([&] {
            return window->browserView() && window->browserView()->isVisible()
                && window->browserView()->table()->rows()->rowCount() == 4;
        }, 3000);
        // EXPECT rather than ASSERT, because the ASSERT macros return from the function and can't
        // be used in a constructor.
        EXPECT_TRUE(connected);
        view = window->browserView();
        browser = window->browser();
    }

    ~ConnectedWindow() override
    {
        // The window goes first, while its model is still alive; then the fixture gives up its own
        // share of the model.
        window->close();
        window.reset();
        browser.reset();
        // The root model and its pools go while the event loop still runs, so the pooled
        // connections' closes finish; each close holds the server until it has, and on a busy
        // machine that can take longer than any fixed pause.
        test.app.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return test.server.use_count() == 1; }, 5000))
            << "a connection to the in-memory server was never closed";
        // The queue's stopped tasks (its progress refresher among them) end from the event
        // loop: deliver what their stop posted, or their frames outlive the test.
        QCoreApplication::sendPostedEvents();
    }

    FileTableView* table() { return view->table(); }
    // Rows are looked up by path each time, since sorting, filtering and reloading move them. A
    // path that isn't listed gives a negative row, so centreOf() needs one that is showing.
    int rowOf(const QString& path) { return table()->rows()->rowOfPath(path); }
    QPoint centreOf(const QString& path) { return table()->visualRect(table()->rows()->index(rowOf(path), 0)).center(); }
    // Sets the selection in the model, not by clicking; the table is expected to follow.
    void select(const QSet<QString>& paths) { browser->setSelection(paths); }
    // Returns at once if a dialog is still up from an earlier step, so a test that opens two in a
    // row has to see the first one go before calling this again.
    bool waitForModal() { return QTest::qWaitFor([&] { return view->modal() && view->modal()->isVisible(); }, 2000); }
};

} // namespace

TEST_F(ConnectedWindow, ShowsTheListingSummaryAndLocation)
{
    // The summary counts the dot-file apart: five entries at the top, shown as 4 items and 1
    // hidden. With nothing selected there is no selected part, and Download is off.
    EXPECT_EQ(view->statusBar()->text(), QStringLiteral("4 items · 1 hidden"));
    EXPECT_FALSE(view->statusBar()->transfersButton());
    ASSERT_EQ(view->locationStrip()->crumbButtons().size(), 1);
    EXPECT_EQ(view->locationStrip()->crumbButtons().front()->text(), QStringLiteral("files.example.org"));
    EXPECT_FALSE(view->toolbarAction(QStringLiteral("Back"))->isEnabled());
    EXPECT_FALSE(view->toolbarAction(QStringLiteral("Enclosing Folder"))->isEnabled());
    EXPECT_FALSE(view->toolbarAction(QStringLiteral("Download"))->isEnabled());

    // Typing in the filter field filters at once; a filter that matches nothing says so.
    QTest::keyClicks(view->filterField(), QStringLiteral("zzz"));
    EXPECT_EQ(browser->filter(), QStringLiteral("zzz"));
    EXPECT_EQ(table()->rows()->rowCount(), 0);
    // The hidden count is expected to drop out too once the filter matches nothing.
    EXPECT_EQ(view->statusBar()->text(), QStringLiteral("0 items"));
}

TEST_F(ConnectedWindow, AHeaderClickReachesTheSortOrder)
{
    QHeaderView* header = table()->horizontalHeader();
    // Ten pixels into section 1, the size column, keeps the click off the section's edge, where a
    // press would resize the column instead of sorting.
    const QPoint sizeHeader(header->sectionViewportPosition(1) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
    ASSERT_FALSE(browser->sortOrder().isEmpty());
    // The sizes are docs 0, c.txt 1, a.txt 5 and b.txt 11, so ascending order starts with docs and
    // ends with b.txt. A second click on the same header turns the order round.
    EXPECT_EQ(browser->sortOrder().front(), (SortComparator{SortKey::size, Qt::AscendingOrder}));
    // By size, the folder (size 0) leads and the longest file ends the list.
    EXPECT_EQ(table()->rows()->itemAt(0)->path, QStringLiteral("/docs"));
    EXPECT_EQ(table()->rows()->itemAt(3)->path, QStringLiteral("/b.txt"));

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
    EXPECT_EQ(browser->sortOrder().front(), (SortComparator{SortKey::size, Qt::DescendingOrder}));
    EXPECT_EQ(table()->rows()->itemAt(0)->path, QStringLiteral("/b.txt"));
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(ConnectedWindow, SelectionSurvivesAReload)
{
    // The plain click replaces the selection and the Ctrl click adds to it, so both files end up
    // selected.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, centreOf(QStringLiteral("/a.txt")));
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(QStringLiteral("/c.txt")));
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/a.txt", "/c.txt"}));
    EXPECT_EQ(view->statusBar()->text(), QStringLiteral("4 items · 2 selected · 1 hidden"));

    // The new name sorts ahead of the others by name, so rows may shift on reload. A selection
    // kept by row number would then land on other files; keeping it by path holds a.txt and c.txt.
    test.server->addFile(QStringLiteral("/0-new.txt"), "n");
    view->toolbarAction(QStringLiteral("Refresh"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table()->rows()->rowCount() == 5; }, 3000));
    // Table and model are checked apart, because a reload that rebuilds the rows could clear one
    // and not the other.
    EXPECT_EQ(table()->selectedPaths(), (QSet<QString>{"/a.txt", "/c.txt"}));
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/a.txt", "/c.txt"}));
}

TEST_F(ConnectedWindow, SpacePreviewsAFileAndReturnOpensAFolder)
{
    table()->setFocus();
    select({"/a.txt"});
    QTest::keyClick(table(), Qt::Key_Space);
    // Preview works on a local copy, so the window appears only once the file has been fetched.
    // The copy is then read back to show that it holds the server's bytes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->quickLookWindow() && view->quickLookWindow()->isVisible(); }, 3000));
    EXPECT_EQ(view->quickLookWindow()->kind(), QuickLookWindow::Kind::text);
    QFile copy(*browser->quickLookPath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("alpha"));
    // Closing the preview ends it in the model too.
    view->quickLookWindow()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->quickLookPath(); }, 1000));

    select({"/docs"});
    QTest::keyClick(table(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->path() == QStringLiteral("/docs"); }, 3000));
    // The path and the rows are waited for separately, since the new path alone doesn't prove that
    // the new listing is in the table.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table()->rows()->rowCount() == 1; }, 3000));
    EXPECT_TRUE(view->toolbarAction(QStringLiteral("Back"))->isEnabled());
    EXPECT_TRUE(view->toolbarAction(QStringLiteral("Enclosing Folder"))->isEnabled());
    // One crumb for the server and one for docs. The last stands for the folder already open, so
    // it is disabled, while the first leads back up.
    ASSERT_EQ(view->locationStrip()->crumbButtons().size(), 2);
    EXPECT_TRUE(view->locationStrip()->crumbButtons().front()->isEnabled());
    EXPECT_FALSE(view->locationStrip()->crumbButtons().back()->isEnabled());
}

// The keys of a Linux file manager: Backspace in the table goes up (and nowhere at the top),
// Find puts the cursor in the filter, Escape there clears the filter.
TEST_F(ConnectedWindow, BackspaceGoesUpAndFindAndEscapeServeTheFilter)
{
    // hasFocus() is true only in the active window, so the focus check after Ctrl+F depends on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_Backspace);
    // Nothing should happen here, so there is no condition to wait for; the pause gives a wrong
    // move time to show up.
    QTest::qWait(50);
    EXPECT_EQ(browser->path(), QStringLiteral("/")) << "no folder above the top";

    select({"/docs"});
    QTest::keyClick(table(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table()->rows()->rowCount() == 1; }, 3000));
    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_Backspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->path() == QStringLiteral("/") && table()->rows()->rowCount() == 4; }, 3000));

    QTest::keyClick(table(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(view->filterField()->hasFocus());
    // "a." is found only in a.txt, which leaves one row. After Backspace the filter is "a", and
    // the model has to follow each edit.
    QTest::keyClicks(view->filterField(), QStringLiteral("a."));
    ASSERT_EQ(table()->rows()->rowCount(), 1);
    // Backspace in the filter edits the text; it does not leave the folder.
    QTest::keyClick(view->filterField(), Qt::Key_Backspace);
    EXPECT_EQ(browser->filter(), QStringLiteral("a"));
    QTest::keyClick(view->filterField(), Qt::Key_Escape);
    EXPECT_EQ(browser->filter(), QString());
    EXPECT_TRUE(view->filterField()->text().isEmpty());
    EXPECT_EQ(table()->rows()->rowCount(), 4);
}

TEST_F(ConnectedWindow, ADoubleClickOnSeveralDownloadsThemWithoutOpeningTransfers)
{
    // The double click lands on a row that is part of a selection of three, which is what makes it
    // a download of several rather than the opening of one file.
    select({"/a.txt", "/b.txt", "/c.txt"});
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, centreOf(QStringLiteral("/b.txt")));
    QTest::qWait(20);
    EXPECT_EQ(transfersOpened, 0);
    EXPECT_EQ(browser->path(), QStringLiteral("/"));

    // The toolbar's Download opens the Transfers window.
    view->toolbarAction(QStringLiteral("Download"))->trigger();
    // Exactly 1 also shows that the earlier double click didn't reach the hook late.
    EXPECT_EQ(transfersOpened, 1);
}

TEST_F(ConnectedWindow, ADropUploadsOnlyLocalFiles)
{
    // The file lives in the fixture's temporary folder, so it is real and readable for the upload
    // and is removed with the folder.
    const QString local = test.folder.filePath(QStringLiteral("up.txt"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("u");
    file.close();

    // A drop goes to the widget that accepted the drag's entry.
    auto enter = [&](QMimeData* data) {
        QDragEnterEvent entered(table()->viewport()->rect().center(), Qt::CopyAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(table()->viewport(), &entered);
        // The entry is accepted for web addresses as well; telling local files apart is left to
        // the drop itself.
        ASSERT_TRUE(entered.isAccepted());
    };
    QMimeData webOnly;
    webOnly.setUrls({QUrl(QStringLiteral("https://example.org/page"))});
    enter(&webOnly);
    QDropEvent refused(QPointF(table()->viewport()->rect().center()), Qt::CopyAction, &webOnly, Qt::LeftButton, {});
    QCoreApplication::sendEvent(table()->viewport(), &refused);
    // With no local file among the URLs the drop is turned down and the hook isn't called.
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_EQ(transfersOpened, 0);

    QMimeData mixed;
    // One local file is enough for the drop to be accepted, and the web address beside it doesn't
    // spoil it. The drop calls the hook once, not once per URL.
    mixed.setUrls({QUrl::fromLocalFile(local), QUrl(QStringLiteral("https://example.org/page"))});
    enter(&mixed);
    QDropEvent accepted(QPointF(table()->viewport()->rect().center()), Qt::CopyAction, &mixed, Qt::LeftButton, {});
    QCoreApplication::sendEvent(table()->viewport(), &accepted);
    EXPECT_TRUE(accepted.isAccepted());
    EXPECT_EQ(transfersOpened, 1);
}

TEST_F(ConnectedWindow, DraggedOutFilesAreDownloadedWhenTheTargetAsks)
{
    select({"/b.txt"});
    // The caller owns the returned drag data, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(table()->dragDataForSelection());
    ASSERT_NE(data, nullptr);
    // Asking for the URLs is what fetches the file, and it is complete when the call returns: the
    // copy can be opened on the next lines without any waiting.
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    QFile copy(urls.front().toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("bravo bravo"));
    EXPECT_EQ(data->data(QStringLiteral("text/plain")), QByteArray("bravo bravo"));
    EXPECT_TRUE(urls.front().toLocalFile().startsWith(test.folder.filePath(QStringLiteral("Preview"))));

    // A file that is gone from the server gives no URL at all.
    test.server->calls.clear();
    // Made by hand because the listing has no such row; handing it to the provider directly goes
    // round the selection.
    RemoteItem gone;
    gone.name = QStringLiteral("gone.bin");
    gone.path = QStringLiteral("/gone.bin");
    std::unique_ptr<QMimeData> failed(table()->dragDataProvider({gone}));
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->urls().isEmpty());
}

TEST_F(ConnectedWindow, NewFolderSheetCreatesAndEscapeCommitsNothing)
{
    view->toolbarAction(QStringLiteral("New Folder"))->trigger();
    ASSERT_TRUE(waitForModal());
    EXPECT_EQ(view->sheet(), BrowserSheet::newFolder);
    auto* sheet = qobject_cast<NameSheet*>(view->modal());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("untitled folder"));
    // Escape has to close the sheet and leave the suggested name unused, so the server is checked
    // once the sheet is gone.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(); }, 1000));
    EXPECT_FALSE(test.server->exists(QStringLiteral("/untitled folder")));

    view->presentSheet(BrowserSheet::newFolder);
    ASSERT_TRUE(waitForModal());
    sheet = qobject_cast<NameSheet*>(view->modal());
    // The spaces around the name are trimmed before the folder is made: "  reports  " becomes
    // /reports.
    sheet->field()->setText(QStringLiteral("  reports  "));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.server->exists(QStringLiteral("/reports")); }, 3000));
    // The folder exists on the server before the table lists it, so there are two waits. The new
    // row then becomes the selection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(QStringLiteral("/reports")) >= 0; }, 3000));
    EXPECT_FALSE(view->sheet());
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/reports"}));
}

TEST_F(ConnectedWindow, RenameAndGoToSheetsStartWithTheNameAndThePath)
{
    select({"/a.txt"});
    view->presentSheet(BrowserSheet::rename);
    ASSERT_TRUE(waitForModal());
    auto* sheet = qobject_cast<NameSheet*>(view->modal());
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Rename “a.txt”"));
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("a.txt"));
    sheet->field()->setText(QStringLiteral("z.txt"));
    sheet->actionButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.server->exists(QStringLiteral("/z.txt")); }, 3000));

    // The rename sheet has to be gone before the next one opens, or waitForModal() could accept it
    // and the test would type into the wrong sheet.
    QTest::qWaitFor([&] { return !view->modal(); }, 1000);
    view->presentSheet(BrowserSheet::goTo);
    ASSERT_TRUE(waitForModal());
    sheet = qobject_cast<NameSheet*>(view->modal());
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("/"));
    // A path without a leading slash is taken from the current folder, so "docs" typed at / leads
    // to /docs.
    sheet->field()->setText(QStringLiteral("docs"));
    sheet->actionButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->path() == QStringLiteral("/docs"); }, 3000));
}

TEST_F(ConnectedWindow, DeleteConfirmationDeletesWhatIsSelectedAtThePress)
{
    select({"/a.txt"});
    view->presentSheet(BrowserSheet::remove);
    ASSERT_TRUE(waitForModal());
    auto* box = qobject_cast<QMessageBox*>(view->modal());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete “a.txt” from the server?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("This deletes it on the server permanently. It can't be undone."));
    // Cancel comes first, to show that it leaves the file alone and that the same confirmation can
    // be opened again.
    box->button(QMessageBox::Cancel)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(); }, 1000));
    EXPECT_TRUE(test.server->exists(QStringLiteral("/a.txt")));

    view->presentSheet(BrowserSheet::remove);
    ASSERT_TRUE(waitForModal());
    box = qobject_cast<QMessageBox*>(view->modal());
    // The selection changes while the box is open. The delete takes what is selected when the
    // button is pressed, so c.txt goes and a.txt, selected when the box opened, stays.
    select({"/c.txt"});
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Delete"))
            button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !test.server->exists(QStringLiteral("/c.txt")); }, 3000));
    EXPECT_TRUE(test.server->exists(QStringLiteral("/a.txt")));
}

TEST_F(ConnectedWindow, ActionErrorsShowOneAlertAtATime)
{
    browser->setActionError(QStringLiteral("The server said no."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->errorAlert() && view->errorAlert()->isVisible(); }, 1000));
    auto* alert = qobject_cast<QMessageBox*>(view->errorAlert());
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("KestrovaFTP"));
    EXPECT_EQ(alert->text(), QStringLiteral("The server said no."));
    // Dismissing the alert clears the error in the model, which makes room for the next one.
    alert->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->actionError(); }, 1000));

    browser->setActionError(QStringLiteral("Again."));
    // Waiting for the new text as well as a visible box keeps the first alert from being taken for
    // the second.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* next = qobject_cast<QMessageBox*>(view->errorAlert());
        return next && next->isVisible() && next->text() == QStringLiteral("Again.");
    }, 1000));
}

TEST_F(ConnectedWindow, ContextMenuActsOnTheClickedRowsAndCopiesAddresses)
{
    // Flattens a menu into its titles, with "-" for a separator, so order and grouping are
    // compared in one go.
    auto titles = [](QMenu* menu) {
        QStringList result;
        for (QAction* action : menu->actions())
            result << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return result;
    };
    // An empty set stands for a click on the background, which offers only actions on the folder
    // itself.
    EXPECT_EQ(titles(view->contextMenuFor({})), (QStringList{"New Folder…", "Upload Files…", "Refresh"}));
    EXPECT_EQ(titles(view->contextMenuFor({"/docs"})),
        (QStringList{"Open", "Download", "Download To…", "-", "Get Info", "Rename…", "Copy Web Address", "-", "Delete…"}));

    select({"/a.txt"});
    // The menu is for b.txt while a.txt is selected. Copying takes the clicked row and leaves the
    // selection alone. The address carries the user name but neither the stored password nor a
    // port, as the server uses its protocol's default one.
    QMenu* menu = view->contextMenuFor({"/b.txt"});
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Copy Web Address"))
            action->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ftp://ann@files.example.org/b.txt"));
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/a.txt"}));

    // Get Info on a row outside the selection selects that row first.
    for (QAction* action : view->contextMenuFor({"/b.txt"})->actions())
        if (action->text() == QStringLiteral("Get Info"))
            action->trigger();
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/b.txt"}));
    ASSERT_TRUE(waitForModal());
    EXPECT_EQ(view->sheet(), BrowserSheet::info);
}

TEST_F(ConnectedWindow, TranscriptButtonShowsAndHidesAFollowingPane)
{
    QAction* transcript = view->toolbarAction(QStringLiteral("Transcript"));
    EXPECT_EQ(transcript->toolTip(), QStringLiteral("Show the transcript of commands and replies"));
    transcript->trigger();
    // The pane exists only while shown: this pointer is set after the first trigger and null again
    // after the second, so it mustn't be kept across a toggle.
    ASSERT_NE(view->transcriptView(), nullptr);
    EXPECT_TRUE(view->focusState().transcriptShown);
    EXPECT_EQ(transcript->toolTip(), QStringLiteral("Hide the transcript"));
    browser->transcript()->append(Transcript::Direction::sent, QStringLiteral("LIST"));
    // Brings the new line into the pane now, so the check doesn't depend on when the view next
    // looks for lines.
    view->transcriptView()->poll();
    EXPECT_EQ(view->transcriptView()->shownLines().back().text, QStringLiteral("LIST"));
    // The height is read from the pane's parent widget, which has to stay between 100 and 260
    // pixels.
    const int height = view->transcriptView()->parentWidget()->height();
    EXPECT_GE(height, 100);
    EXPECT_LE(height, 260);

    transcript->trigger();
    EXPECT_EQ(view->transcriptView(), nullptr);
    EXPECT_FALSE(view->focusState().transcriptShown);
}
