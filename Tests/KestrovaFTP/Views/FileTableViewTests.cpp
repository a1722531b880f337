/*
 * Checks the remote file table as its user meets it, by sending mouse, key, context-menu and drag
 * events to a shown widget. The table displays rows in the order it is given and reports requests
 * for sorting, opening and menus as signals, while keys, drops and drag data go to functions set
 * on it. Selection is kept by path, so the tests click on row numbers but compare paths. The
 * fixture shows four rows: the folder /d in row 0, then a.txt, b.txt and c.txt in rows 1 to 3. The
 * column and canvas tests build tables of their own.
 */
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "KestrovaFTP/Views/FileTableOverlay.h"
#include "KestrovaFTP/Views/FileTableView.h"
#include "KestrovaFTP/Views/RemoteFileMimeData.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

// Each item gets a size of 10, folders included, so a folder's size cell cannot be blank merely
// because no size was set.
RemoteItem item(const QString& path, RemoteItem::Kind kind = RemoteItem::Kind::file)
{
    RemoteItem result;
    result.path = path;
    result.name = path.section(QLatin1Char('/'), -1);
    result.kind = kind;
    result.size = 10;
    return result;
}

std::vector<RemoteItem> listing()
{
    return {item("/d", RemoteItem::Kind::directory), item("/a.txt"), item("/b.txt"), item("/c.txt")};
}

struct TableFixture : testing::Test {
    FileTableView table;

    // The table is given a size and shown first, because the tests take click positions from the
    // laid-out rows.
    TableFixture()
    {
        table.resize(700, 400);
        table.show();
        table.showItems(listing(), {});
    }

    // The point is in viewport coordinates, as the mouse events sent to the viewport need it, and
    // lies in the first column.
    QPoint rowCentre(int row) { return table.visualRect(table.rows()->index(row, 0)).center(); }

    void drop(QMimeData* data)
    {
        const QPoint at = table.viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table.viewport(), &enter);
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table.viewport(), &dropEvent);
    }
};

} // namespace

// A size, a date, a kind and the permission letters fit their columns at the default font and
// at one and a half times it (a large-print desktop theme), and the letters keep the size of the
// rest of the row.
TEST(FileTableColumns, FitTheirWidestTextsAtALargerFont)
{
    // The application font is global. It is kept here and put back at the end, or later tests
    // would run with the enlarged one.
    const QFont base = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = base;
        font.setPointSizeF(base.pointSizeF() * scale);
        // Set before the table is created, so the table is built with the scaled font; a base of
        // 10 points becomes 15 in the second round.
        QApplication::setFont(font);
        FileTableView table;
        table.resize(1400, 300);
        RemoteItem small = item("/README");
        small.size = 220;
        // All nine permission bits are set, and the date below has two digits in its day, month,
        // hour and minute, so the cells get long texts.
        small.permissions = 0777;
        small.modified = QDateTime(QDate(2026, 12, 28), QTime(22, 58));
        RemoteItem link = item("/current", RemoteItem::Kind::symlink);
        // A link that points to a folder has a kind of its own to show, so the second row tests
        // another text in that column.
        link.linkPointsToDirectory = true;
        link.permissions = 0755;
        table.showItems({small, link}, {});
        table.show();
        for (int row = 0; row < 2; ++row) {
            for (const FileColumn column : {FileColumn::size, FileColumn::modified, FileColumn::kind, FileColumn::permissions}) {
                const QModelIndex index = table.rows()->index(row, static_cast<int>(column));
                const QString text = index.data(Qt::DisplayRole).toString();
                // A cell may bring its own font, as the permission letters do. The text has to be
                // measured in that font, and in the table's only when the cell names none.
                const QVariant cellFont = index.data(Qt::FontRole);
                const QFontMetrics metrics(cellFont.isValid() ? cellFont.value<QFont>() : table.font());
                // A text 100 pixels wide needs a column of at least 108, which leaves room for the
                // cell's margins.
                EXPECT_GE(table.columnWidth(static_cast<int>(column)), metrics.horizontalAdvance(text) + 8)
                    << text.toStdString();
            }
        }
        const QFont letters = table.rows()->index(0, static_cast<int>(FileColumn::permissions)).data(Qt::FontRole).value<QFont>();
        EXPECT_DOUBLE_EQ(letters.pointSizeF(), font.pointSizeF());
        // Rows must grow with the font too, or the larger text would be cut off at the top and
        // bottom.
        EXPECT_GE(table.verticalHeader()->defaultSectionSize(), table.fontMetrics().height());
    }
    QApplication::setFont(base);
}

TEST_F(TableFixture, ShowsTheGivenOrderWithoutSortingItself)
{
    ASSERT_EQ(table.rows()->rowCount(), 4);
    EXPECT_EQ(table.rows()->index(1, 0).data().toString(), QStringLiteral("a.txt"));
    // Row 0 is the folder. Its item has a size of 10, yet the size column shows dashes.
    EXPECT_EQ(table.rows()->index(0, 1).data().toString(), QStringLiteral("--"));
    EXPECT_EQ(table.rows()->index(1, 3).data().toString(), QStringLiteral("TXT file"));
    EXPECT_EQ(table.rows()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Date Modified"));
    EXPECT_FALSE(table.rows()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());

    // A click on a header asks for that order and reorders nothing on its own.
    QSignalSpy sort(&table, &FileTableView::sortRequested);
    // Ten pixels inside the left edge of the size column, because a press right at the border can
    // catch the resize handle instead of the header.
    const int sizeHeader = table.horizontalHeader()->sectionViewportPosition(1) + 10;
    QTest::mouseClick(table.horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(sizeHeader, 5));
    ASSERT_EQ(sort.count(), 1);
    EXPECT_EQ(sort.at(0).at(0).value<FileColumn>(), FileColumn::size);
    // The old order still stands after the click. Whoever listens to the signal sorts the items,
    // hands them back and sets the arrow.
    EXPECT_EQ(table.rows()->index(1, 0).data().toString(), QStringLiteral("a.txt"));
    // The second argument says whether the order is ascending, so false must give a descending
    // arrow.
    table.setSortIndicatorFor(FileColumn::size, false);
    EXPECT_EQ(table.horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(table.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(TableFixture, SelectionIsByPathAndSurvivesANewListing)
{
    QSignalSpy edited(&table, &FileTableView::selectionEdited);
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rowCentre(1));
    // Control adds to the selection. Only the last report is compared, since the number of reports
    // the two clicks cause does not matter.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(3));
    ASSERT_FALSE(edited.isEmpty());
    EXPECT_EQ(edited.last().at(0).value<QSet<QString>>(), (QSet<QString>{"/a.txt", "/c.txt"}));

    EXPECT_EQ(table.rows()->rowOfPath(QStringLiteral("/c.txt")), 3);

    // A reload in another order keeps the same items selected, wherever they are now.
    std::vector<RemoteItem> reloaded{item("/c.txt"), item("/new.txt"), item("/a.txt")};
    const int reportsBefore = int(edited.count());
    // /gone.txt is not in the new listing and is dropped from the selection without an error. The
    // others are found at new places: /a.txt moves from row 1 to row 2, and /c.txt from row 3 to
    // row 0.
    table.showItems(reloaded, {"/a.txt", "/c.txt", "/gone.txt"});
    EXPECT_EQ(table.selectedPaths(), (QSet<QString>{"/a.txt", "/c.txt"}));
    // Rows are found by path in the new order, and gone items no more.
    EXPECT_EQ(table.rows()->rowOfPath(QStringLiteral("/c.txt")), 0);
    EXPECT_EQ(table.rows()->rowOfPath(QStringLiteral("/new.txt")), 1);
    EXPECT_EQ(table.rows()->rowOfPath(QStringLiteral("/b.txt")), -1);
    // Showing the model's selection is not an edit by the user.
    EXPECT_EQ(edited.count(), reportsBefore);
}

// The browser hands the table positions in the listing it keeps, not copies of the items.
TEST_F(TableFixture, ShowsTheRowsOfASharedListingInTheGivenOrder)
{
    const auto shared = std::make_shared<const std::vector<RemoteItem>>(listing());
    table.showRows(shared, {3, 1}, {"/a.txt", "/b.txt"});
    ASSERT_EQ(table.rows()->rowCount(), 2);
    EXPECT_EQ(table.rows()->index(0, 0).data().toString(), QStringLiteral("c.txt"));
    EXPECT_EQ(table.rows()->index(1, 0).data(FileTableModel::pathRole).toString(), QStringLiteral("/a.txt"));
    // Two rows are shown, so 2 is the first row past the end. It gives null, even though the
    // listing behind it has four items.
    EXPECT_EQ(table.rows()->itemAt(2), nullptr);
    EXPECT_EQ(table.rows()->rowOfPath(QStringLiteral("/c.txt")), 0);
    // /b.txt is in the shared listing but not among the rows shown, so a search by path does not
    // find it.
    EXPECT_EQ(table.rows()->rowOfPath(QStringLiteral("/b.txt")), -1);
    // Only shown items can be selected.
    EXPECT_EQ(table.selectedPaths(), (QSet<QString>{"/a.txt"}));
}

TEST_F(TableFixture, DoubleClickConcernsTheSelectionOrTheClickedRow)
{
    QSignalSpy primary(&table, &FileTableView::primaryAction);
    table.setSelectedPaths({"/a.txt", "/b.txt", "/c.txt"});
    // Row 2 is /b.txt, part of the selection, so the action concerns all three files. The paths
    // are expected in row order, although a selection is a set without any.
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, rowCentre(2));
    ASSERT_EQ(primary.count(), 1);
    EXPECT_EQ(primary.at(0).at(0).toStringList(), (QStringList{"/a.txt", "/b.txt", "/c.txt"}));

    table.setSelectedPaths({"/a.txt"});
    primary.clear();
    // Row 0 is not part of the selection, so the action concerns the folder alone and not /a.txt.
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, rowCentre(0));
    ASSERT_GE(primary.count(), 1);
    EXPECT_EQ(primary.last().at(0).toStringList(), (QStringList{"/d"}));
}

// A right-click arrives as the window system sends it: a press on the window, which Qt turns
// into a context-menu event for the viewport under the pointer.
TEST_F(TableFixture, RightClickConcernsTheRowUnderThePointerAndKeepsTheSelection)
{
    QSignalSpy menu(&table, &FileTableView::contextMenuWanted);
    // The click goes to the native window, so the position is moved from the viewport, which
    // begins below the header, to the table. The text "no menu" tells a missing menu apart from an
    // empty list, which is the right answer for a click below the rows.
    auto rightClick = [&](QPoint inViewport) {
        menu.clear();
        QTest::mouseClick(table.windowHandle(), Qt::RightButton, {}, table.viewport()->mapTo(&table, inViewport));
        EXPECT_EQ(menu.count(), 1);
        return menu.isEmpty() ? QStringList{QStringLiteral("no menu")} : menu.last().at(0).toStringList();
    };
    const QStringList paths{"/d", "/a.txt", "/b.txt", "/c.txt"};
    // Each row is tried at its centre and one pixel inside its top and bottom. A position off by
    // the height of the header would name a neighbouring row there.
    for (int row = 0; row < paths.size(); ++row) {
        const QRect cell = table.visualRect(table.rows()->index(row, 0));
        EXPECT_EQ(rightClick(cell.center()), QStringList{paths[row]}) << "row " << row;
        EXPECT_EQ(rightClick(QPoint(cell.center().x(), cell.top() + 1)), QStringList{paths[row]}) << "top of row " << row;
        EXPECT_EQ(rightClick(QPoint(cell.center().x(), cell.bottom() - 1)), QStringList{paths[row]}) << "foot of row " << row;
    }
    const QRect last = table.visualRect(table.rows()->index(3, 0));
    // Twenty pixels below the last row there is no item, but a menu is still wanted, with no
    // paths.
    EXPECT_EQ(rightClick(QPoint(last.center().x(), last.bottom() + 20)), QStringList{});
    // Thirteen right-clicks, three on each of four rows and one below them, have selected nothing.
    EXPECT_TRUE(table.selectedPaths().isEmpty());

    // On a selected row the menu concerns the selection; on another row only that row, and the
    // selection stays as it was.
    table.setSelectedPaths({"/a.txt", "/b.txt"});
    EXPECT_EQ(rightClick(rowCentre(2)), (QStringList{"/a.txt", "/b.txt"}));
    EXPECT_EQ(rightClick(rowCentre(3)), QStringList{"/c.txt"});
    EXPECT_EQ(table.selectedPaths(), (QSet<QString>{"/a.txt", "/b.txt"}));

    // The menu key concerns the current row.
    table.setSelectedPaths({});
    // Making a row current also selects it, so the selection is cleared again afterwards. What
    // remains is a current row without a selection, the case the menu key has to handle.
    table.setCurrentIndex(table.rows()->index(3, 0));
    table.setSelectedPaths({});
    menu.clear();
    // The position lies in the top left corner, away from row 3, so the answer /c.txt can only
    // come from the current row.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), table.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&table, &key);
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.last().at(0).toStringList(), QStringList{"/c.txt"});
}

TEST_F(TableFixture, SpaceAndReturnGoToTheirHandlersOrToTheTable)
{
    int spaces = 0;
    int returns = 0;
    bool handle = true;
    // The answer of a handler tells whether it used the key. Both handlers share one variable by
    // reference, so the test can switch them together halfway through.
    table.spaceHandler = [&] { ++spaces; return handle; };
    table.returnHandler = [&] { ++returns; return handle; };
    table.setFocus();
    // Down counts from the current row, so the starting point is fixed here.
    table.setCurrentIndex(table.rows()->index(1, 0));
    table.setSelectedPaths({"/a.txt"});

    QTest::keyClick(&table, Qt::Key_Space);
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_EQ(spaces, 1);
    EXPECT_EQ(returns, 1);
    // A handled Space must not reach the table, which could change the selection with it.
    EXPECT_EQ(table.selectedPaths(), (QSet<QString>{"/a.txt"}));

    // Unhandled, the key goes on to the table: Down moves as usual, and Space is not lost.
    handle = false;
    QTest::keyClick(&table, Qt::Key_Space);
    EXPECT_EQ(spaces, 2);
    // From row 1 the key moves to row 2, so /b.txt replaces /a.txt in the selection.
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.selectedPaths(), (QSet<QString>{"/b.txt"}));
}

TEST_F(TableFixture, DropOffersTheUrlsAndShowsTheHighlightMeanwhile)
{
    QList<QUrl> received;
    table.dropHandler = [&](const QList<QUrl>& urls) {
        received = urls;
        return true;
    };
    table.setDropText(QStringLiteral("Drop to upload to /"));
    // The overlay lies on the viewport, over the rows, so it is looked for among the viewport's
    // children.
    auto* overlay = table.viewport()->findChild<FileTableOverlay*>();
    ASSERT_NE(overlay, nullptr);

    QMimeData data;
    // One local file and one web address: the table passes both on, and leaves it to the handler
    // to decide what it can upload.
    data.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl(QStringLiteral("https://example.org/x"))});
    const QPoint at = table.viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport, where Qt delivers drag events for a scrolling view. Accepting the
    // enter event is what turns the table into a drop target.
    QCoreApplication::sendEvent(table.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(table.isDropTarget());
    EXPECT_TRUE(overlay->showsDropHighlight());

    QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &dropEvent);
    // The drop itself has to end the highlight, because no leave event follows it.
    EXPECT_FALSE(table.isDropTarget());
    EXPECT_EQ(received.size(), 2);
}

// Items dragged out of the table and dropped back onto it would be downloaded and uploaded
// onto themselves: such a drop is refused before anything is fetched.
TEST_F(TableFixture, ItsOwnDragIsRefusedWithoutFetchingAnything)
{
    int fetches = 0;
    // The fetch function only counts. The path it returns need not exist, because the count must
    // still be 0 at the end.
    table.dragDataProvider = [&](const std::vector<RemoteItem>& items) -> QMimeData* {
        return RemoteFileMimeData::make(items, [&](const RemoteItem&) -> Result<QString> {
            ++fetches;
            return QStringLiteral("/tmp/never");
        });
    };
    bool dropped = false;
    table.dropHandler = [&](const QList<QUrl>&) {
        dropped = true;
        return true;
    };
    table.setSelectedPaths({"/a.txt"});
    // The caller owns the drag data it gets, and here the unique pointer deletes it.
    std::unique_ptr<QMimeData> data(table.dragDataForSelection());
    ASSERT_NE(data, nullptr);

    const QPoint at = table.viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(table.isDropTarget());
    // The drop is sent although the enter event was refused, which a real drag would not do. The
    // table must therefore recognise its own data at the drop as well.
    QDropEvent dropEvent(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &dropEvent);
    EXPECT_FALSE(dropEvent.isAccepted());
    EXPECT_FALSE(dropped);
    EXPECT_EQ(fetches, 0);

    // The same drag offered to another table (another window) is welcome.
    FileTableView other;
    other.resize(300, 200);
    other.show();
    bool otherDropped = false;
    other.dropHandler = [&](const QList<QUrl>&) {
        otherDropped = true;
        return true;
    };
    // The centre of the 700 by 400 table would fall outside this one of 300 by 200; half of it
    // lies inside.
    QDragEnterEvent otherEnter(at / 2, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(other.viewport(), &otherEnter);
    EXPECT_TRUE(otherEnter.isAccepted());
}

TEST_F(TableFixture, FoldersAndLinksOfferNothingToDrag)
{
    table.dragDataProvider = [&](const std::vector<RemoteItem>& items) -> QMimeData* {
        return RemoteFileMimeData::make(items, [](const RemoteItem&) -> Result<QString> { return QString(); });
    };
    // A folder alone gives no drag data at all, and the answer must be null, not an empty object.
    table.setSelectedPaths({"/d"});
    EXPECT_EQ(table.dragDataForSelection(), nullptr);
}

// The rows sit on the theme's canvas: the desktop's text background when light, the theme's deep
// navy when dark, following a switch of the window's appearance.
TEST(FileTableCanvas, FollowsTheAppearanceOfItsWindow)
{
    QWidget window;
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::WindowText, Qt::black);
    // The base is slightly off white and differs from the window colour, so a match shows that it
    // was taken from the base and not from a fixed white.
    light.setColor(QPalette::Base, QColor(252, 252, 250));
    window.setPalette(light);
    // The window is the parent, so it deletes the table.
    auto* table = new FileTableView(&window);
    // Reads the palette afresh at each call, so the same function serves before and after a
    // switch.
    const auto base = [&] { return table->palette().color(QPalette::Active, QPalette::Base); };
    EXPECT_EQ(base(), QColor(252, 252, 250));

    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    window.setPalette(dark);
    // Read without a turn of the event loop, so the table must adapt while it is being told of the
    // new palette. The desktop's own dark base, 30, 30, 32, has to give way to the theme's colour.
    EXPECT_EQ(base(), Theme::canvas(dark));
    EXPECT_NE(base(), QColor(30, 30, 32));

    // The way back matters too: a table that had written its dark canvas over the base for good
    // would stay dark here.
    window.setPalette(light);
    EXPECT_EQ(base(), QColor(252, 252, 250));
}
