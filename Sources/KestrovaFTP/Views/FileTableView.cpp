/*
 * Shows the file table and turns what the user does in it into signals and handler calls that
 * speak of paths and not rows. Items come in through showItems() or showRows(), which reset the
 * model and then put the selection back by path; a flag keeps these changes from being reported as
 * the user's own. Sorting is only requested, never done here. Drags out get their data from
 * dragDataProvider, drops in go to dropHandler, and an overlay on the viewport shows the highlight
 * and the empty state. Fonts and palette changes set the column widths, row height and background
 * again.
 */
#include "KestrovaFTP/Views/FileTableView.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMimeData>
#include <QStyle>
#include <QUuid>

#include "KestrovaFTP/Views/FileTableOverlay.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/WindowFormats.h"

namespace Kestrova {

namespace {

// The widths the table was designed with, in points of a 16-point body line; they grow with
// the line height of the table's font.
struct ColumnWidths {
    int minimum;
    int ideal;
};

// In the order of FileColumn, whose value is the index; a column added or moved there must be
// matched here.
constexpr ColumnWidths columnWidths[fileColumnCount] = {{180, 320}, {60, 80}, {120, 160}, {60, 100}, {90, 100}};
constexpr double designLineHeight = 16.0;

// The widest texts a column shows in practice; its minimum width always fits them.
QStringList widestTexts(FileColumn column)
{
    switch (column) {
    case FileColumn::name:
        // Names have no widest text, so only the header title and the designed minimum hold this
        // column open.
        return {};
    case FileColumn::size:
        return {QStringLiteral("999 bytes"), QStringLiteral("999.9 MB"), QStringLiteral("9.99 GB")};
    case FileColumn::modified: {
        // Two-digit day and hour make the date long, and going back three months also tries 28
        // September, with its longer month name.
        const QDateTime lateInTheYear(QDate(2026, 12, 28), QTime(22, 58));
        return {WindowFormats::dateAndTime(lateInTheYear), WindowFormats::dateAndTime(lateInTheYear.addMonths(-3))};
    }
    case FileColumn::kind:
        return {QStringLiteral("Link to folder"), QStringLiteral("Document")};
    case FileColumn::permissions:
        return {QStringLiteral("rwxrwxrwx")};
    }
    return {};
}

} // namespace

QString FileTableView::dragSourceFormat()
{
    return QStringLiteral("application/x-kestrova-file-table");
}

// The overlay is a child of the viewport, so it covers the rows but not the header. The random ID
// tells this table's drags from those of another table that uses the same format.
FileTableView::FileTableView(QWidget* parent)
    : QTableView(parent),
      rows_(new FileTableModel(this)),
      overlay_(new FileTableOverlay(viewport())),
      dragSourceID_(QUuid::createUuid().toByteArray(QUuid::WithoutBraces))
{
    setModel(rows_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(false);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    // With Qt's own sorting on, a header click would ask the model to sort; here it only emits
    // sortRequested.
    setSortingEnabled(false);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Files"));

    verticalHeader()->hide();
    // Every row has the same height, so a folder of a hundred thousand items lays out at once.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(40);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sizeToFont();
    paintOnCanvas();
    connect(header, &QHeaderView::sectionClicked, this,
        [this](int section) { emit sortRequested(static_cast<FileColumn>(section)); });
    // Puts a column back when it is dragged below its minimum: 45 with a minimum of 60 becomes 60.
    // The inner resize calls this again, but 60 is not below 60, so it ends there.
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int newSize) {
        if (section >= 0 && section < fileColumnCount && newSize < columnMinimums_[std::size_t(section)])
            horizontalHeader()->resizeSection(section, columnMinimums_[std::size_t(section)]);
    });
    setSortIndicatorFor(FileColumn::name, true);

    // Has to come after setModel(), which creates the selection model connected here.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { reportSelection(); });
    overlay_->resize(viewport()->size());
}

FileTableView::~FileTableView() = default;

void FileTableView::showItems(std::vector<RemoteItem> items, const QSet<QString>& selection)
{
    // Selection changes during the model's reset are not the user's, so reportSelection() stays
    // quiet until it is over.
    applyingSelection_ = true;
    rows_->setItems(std::move(items));
    applyingSelection_ = false;
    setSelectedPaths(selection);
}

void FileTableView::showRows(
    std::shared_ptr<const std::vector<RemoteItem>> listing, std::vector<std::uint32_t> rows, const QSet<QString>& selection)
{
    applyingSelection_ = true;
    rows_->setRows(std::move(listing), std::move(rows));
    applyingSelection_ = false;
    setSelectedPaths(selection);
}

// Selects the rows whose paths are in the set; paths not in the table are passed over. An
// unchanged selection is left alone.
void FileTableView::setSelectedPaths(const QSet<QString>& selection)
{
    if (selection == selectedPaths())
        return;
    QItemSelection wanted;
    // Consecutive selected rows go in as one range, so selecting a whole big folder stays cheap.
    int rangeStart = -1;
    const int rowCount = rows_->rowCount();
    const int lastColumn = fileColumnCount - 1;
    // Goes one step past the last row, so that a range reaching the end is closed too: with rows 2
    // and 3 of four selected, the range opens at 2 and is added as 2 to 3 when row is 4.
    for (int row = 0; row <= rowCount; ++row) {
        const bool selected = row < rowCount && selection.contains(rows_->itemAt(row)->path);
        if (selected && rangeStart < 0)
            rangeStart = row;
        if (!selected && rangeStart >= 0) {
            wanted.select(rows_->index(rangeStart, 0), rows_->index(row - 1, lastColumn));
            rangeStart = -1;
        }
    }
    applyingSelection_ = true;
    // Replaces the old selection in one step; with nothing wanted it just clears it.
    selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    applyingSelection_ = false;
}

QSet<QString> FileTableView::selectedPaths() const
{
    QSet<QString> paths;
    // Walks the rows of each range, which looks at a row once per range and not once per cell.
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (const RemoteItem* item = rows_->itemAt(row))
                paths.insert(item->path);
    return paths;
}

void FileTableView::setSortIndicatorFor(FileColumn column, bool ascending)
{
    horizontalHeader()->setSortIndicator(static_cast<int>(column), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void FileTableView::setEmptyState(std::optional<FileTableTexts::EmptyState> state)
{
    overlay_->setEmptyState(std::move(state));
}

void FileTableView::setDropText(const QString& text)
{
    overlay_->setDropText(text);
}

void FileTableView::reportSelection()
{
    if (applyingSelection_)
        return;
    emit selectionEdited(selectedPaths());
}

// A click inside the selection concerns all of it, a click outside only the row hit: with a and b
// selected, clicking b gives both, clicking c gives c alone. Empty space gives an empty list. The
// order is the selection model's, not necessarily the table's.
QStringList FileTableView::pathsConcerned(const QModelIndex& clicked) const
{
    if (!clicked.isValid())
        return {};
    if (selectionModel()->isRowSelected(clicked.row(), {})) {
        QStringList paths;
        for (const QModelIndex& row : selectionModel()->selectedRows())
            if (const RemoteItem* item = rows_->itemAt(row.row()))
                paths << item->path;
        return paths;
    }
    const RemoteItem* item = rows_->itemAt(clicked.row());
    return item ? QStringList{item->path} : QStringList{};
}

void FileTableView::keyPressEvent(QKeyEvent* event)
{
    // Keys on the number pad, its Enter among them, carry KeypadModifier and should count as
    // plain. A handler that is not set or returns false leaves the key to the table's usual
    // handling.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (plain && event->key() == Qt::Key_Space && spaceHandler && spaceHandler()) {
        event->accept();
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && returnHandler
        && returnHandler()) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void FileTableView::mousePressEvent(QMouseEvent* event)
{
    // A secondary click concerns the row under the pointer without selecting it, so that the
    // menu's Open and Download act on that row and leave the selection as it was.
    if (event->button() == Qt::RightButton) {
        // The base class is not called, so the focus is taken by hand.
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void FileTableView::mouseReleaseEvent(QMouseEvent* event)
{
    // The press was kept from the base class, so its release is kept from it too.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

void FileTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A left double click on a row goes out as primaryAction only. Skipping the base class keeps
    // its doubleClicked and activated signals from firing as well.
    const QModelIndex clicked = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !clicked.isValid()) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    emit primaryAction(pathsConcerned(clicked));
}

void FileTableView::contextMenuEvent(QContextMenuEvent* event)
{
    // A right-click reaches the table through its viewport, so its position is already in the
    // viewport's coordinates; the menu key arrives at the table itself and concerns the current row.
    const bool fromKeyboard = event->reason() == QContextMenuEvent::Keyboard;
    // A click on empty space still asks for a menu, with no paths. From the keyboard the menu
    // opens at the middle of the current cell, or at the event's own position if there is no
    // current row.
    const QModelIndex clicked = fromKeyboard ? currentIndex() : indexAt(event->pos());
    const QPoint at = fromKeyboard && clicked.isValid()
        ? viewport()->mapToGlobal(visualRect(clicked).center())
        : event->globalPos();
    emit contextMenuWanted(pathsConcerned(clicked), at);
    event->accept();
}

// The format alone is not enough, as a drag from another table carries it too and may be dropped
// here; only the same ID marks a drag as this table's.
bool FileTableView::isOwnDrag(const QMimeData* data) const
{
    return data && data->hasFormat(dragSourceFormat()) && data->data(dragSourceFormat()) == dragSourceID_;
}

// Keeps the flag, the overlay and the signal in step, and emits only on a real change, so callers
// may repeat a value freely.
void FileTableView::setDropTarget(bool dropTarget)
{
    if (dropTarget_ == dropTarget)
        return;
    dropTarget_ = dropTarget;
    overlay_->setDropHighlight(dropTarget);
    emit dropTargetChanged(dropTarget);
}

void FileTableView::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the formats are looked at here: asking a drag from a remote table for its URLs would
    // download its files.
    if (event->source() == this || isOwnDrag(event->mimeData()) || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDropTarget(true);
}

// Repeats the test from dragEnterEvent() without calling the base class, which would go by the
// model's flags and refuse the drop over rows.
void FileTableView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->source() == this || isOwnDrag(event->mimeData()) || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropTarget(false);
    event->accept();
}

void FileTableView::dropEvent(QDropEvent* event)
{
    // No leave event follows a drop, so the highlight is taken down here, before the handler runs.
    setDropTarget(false);
    if (event->source() == this || isOwnDrag(event->mimeData()) || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // The URLs are read only now that the drop is real. Without a handler, or if it returns false,
    // the source is told the drop was not taken.
    const bool accepted = dropHandler && dropHandler(event->mimeData()->urls());
    if (accepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Returns null when there is no provider or it declines; otherwise the data belongs to the caller.
QMimeData* FileTableView::dragDataForSelection()
{
    if (!dragDataProvider)
        return nullptr;
    std::vector<RemoteItem> items;
    for (const QModelIndex& row : selectionModel()->selectedRows())
        if (const RemoteItem* item = rows_->itemAt(row.row()))
            items.push_back(*item);
    // Selected rows come in the order of the selection, so rows picked as 5, 2, 9 are put back
    // into table order 2, 5, 9. The row look-up is by hash, which keeps each comparison cheap.
    std::sort(items.begin(), items.end(),
        [this](const RemoteItem& a, const RemoteItem& b) { return rows_->rowOfPath(a.path) < rows_->rowOfPath(b.path); });
    QMimeData* data = dragDataProvider(items);
    // Marks the data so that isOwnDrag() knows it when it comes back over this table.
    if (data)
        data->setData(dragSourceFormat(), dragSourceID_);
    return data;
}

void FileTableView::startDrag(Qt::DropActions)
{
    QMimeData* data = dragDataForSelection();
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // The drag takes over the data here, and Qt deletes the drag itself once it is done. exec()
    // returns only when the drag has ended.
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void FileTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // No layout manages the overlay, so it follows the viewport by hand, after the base class has
    // dealt with the resize.
    overlay_->setGeometry(viewport()->rect());
}

void FileTableView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        sizeToFont();
    // A new parent can bring a different palette, so the background is worked out again then too.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        paintOnCanvas();
}

void FileTableView::paintOnCanvas()
{
    // The theme's canvas behind the rows: the desktop's own text background when light, the
    // theme's deep navy when dark. Read from the surroundings, since this table's own Base is
    // the value set here.
    const QPalette surroundings = parentWidget() ? parentWidget()->palette() : QApplication::palette(this);
    const QColor canvas = Theme::canvas(surroundings);
    // setPalette() below sends another PaletteChange, which leads back here; stopping when the
    // colour already matches ends that loop.
    if (palette().color(QPalette::Active, QPalette::Base) == canvas)
        return;
    QPalette own = palette();
    // Set for each group, so the background stays the same when the window loses focus or the
    // table is disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        own.setColor(group, QPalette::Base, canvas);
    setPalette(own);
}

// Derives the row height and each column's minimum and starting width from the current fonts. It
// runs at construction and again on font or style changes, when it also replaces widths the user
// has dragged.
void FileTableView::sizeToFont()
{
    const QFontMetricsF body(font());
    const QFontMetricsF monospaced(FileTableModel::permissionsFont(font()));
    const QFontMetricsF headerFont(horizontalHeader()->font());
    // A line height of 24 gives 1.5, so the size column's 60 and 80 become 90 and 120. Smaller
    // fonts never shrink the design, as the scale stops at 1.
    const double scale = std::max(1.0, body.height() / designLineHeight);
    // The cell's own margins, and room for the header's sort arrow beside its title.
    const int cellPadding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 8;
    const int sortArrow = style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this)
        + 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    verticalHeader()->setDefaultSectionSize(int(std::ceil(body.height())) + 10);
    QHeaderView* header = horizontalHeader();
    for (int column = 0; column < fileColumnCount; ++column) {
        const auto which = static_cast<FileColumn>(column);
        // Permissions are drawn in another font than the other cells, so their text must be
        // measured with it.
        const QFontMetricsF& metrics = which == FileColumn::permissions ? monospaced : body;
        // Starts from the header title with room for its arrow; a longer cell text can only raise
        // this.
        double widest = headerFont.horizontalAdvance(fileColumnTitle(which)) + sortArrow;
        for (const QString& text : widestTexts(which))
            widest = std::max(widest, metrics.horizontalAdvance(text) + cellPadding);
        const int minimum = int(std::ceil(std::max(columnWidths[column].minimum * scale, widest)));
        // When long texts push the minimum above the designed width, the column starts at its
        // minimum.
        const int ideal = std::max(minimum, int(std::ceil(columnWidths[column].ideal * scale)));
        // Stored before the resize below, since the sectionResized handler compares the new width
        // with this value.
        columnMinimums_[std::size_t(column)] = minimum;
        header->resizeSection(column, ideal);
    }
}

} // namespace Kestrova
