/*
 * Compares a local folder with a server folder and, once confirmed, makes one match the other.
 * Setters store the inputs and drop the old plan where it no longer fits, and refresh() redraws
 * the widgets from the stored state. startPreview() launches a coroutine that scans both sides and
 * keeps the plan together with the folders it was made for; mirrorNow() asks about strays if
 * needed and starts run(), which creates folders, queues copies and removes strays. Both
 * coroutines can outlive the sheet, so they work on copied values and check a QPointer before
 * touching members after a wait.
 */
#include "KestrovaFTP/Views/MirrorSheet.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Protocols/RemoteTree.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Views/ElidedLabel.h"
#include "KestrovaFTP/Views/MirrorPlanRowDelegate.h"
#include "KestrovaFTP/Views/MirrorSheetRules.h"
#include "KestrovaFTP/Views/SheetStyle.h"
#include "KestrovaFTP/Views/ThemeButtons.h"
#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova {

namespace {

using Direction = MirrorPlanner::Direction;
using Entries = std::vector<MirrorPlanner::Entry>;

// The round mark of the header: the primary gradient with two circling arrows.
class MirrorMark final : public QWidget {
public:
    MirrorMark() { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(Theme::gradientIn(Theme::primaryFill(), area)));
        painter.drawEllipse(area);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // The ring is 16 by 16 inside the 36 pixel disc. Qt counts arc angles in sixteenths of a
        // degree, so the arcs run from 30 to 180 and from 210 to 360 degrees and end at the ring's
        // left and right middle, where the two short strokes start.
        const QRectF ring = area.adjusted(10, 10, -10, -10);
        painter.drawArc(ring, 30 * 16, 150 * 16);
        painter.drawArc(ring, 210 * 16, 150 * 16);
        painter.drawLine(QPointF(ring.left(), ring.center().y()), QPointF(ring.left() - 3, ring.center().y() - 3));
        painter.drawLine(QPointF(ring.right(), ring.center().y()), QPointF(ring.right() + 3, ring.center().y() + 3));
    }
};

// The empty state's symbol: a list in a rounded frame, filled with the swirl gradient.
class EmptyPlanSymbol final : public QWidget {
public:
    EmptyPlanSymbol()
    {
        setFixedSize(44, 36);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(2, 2, -2, -2);
        QPainterPath outline;
        outline.addRoundedRect(frame, 6, 6);
        QPainterPath inner;
        inner.addRoundedRect(frame.adjusted(2, 2, -2, -2), 4, 4);
        // Subtracting the inner rounded rectangle leaves a frame 2 pixels thick, so the whole
        // symbol is one path and a single gradient fill covers it without a seam.
        QPainterPath shape = outline.subtracted(inner);
        for (int line = 0; line < 3; ++line) {
            // The frame is 32 high and starts at 2, so the three lines sit at y 11.6, 18 and 24.4.
            // Each is a dot of radius 2 followed by a bar 17 wide.
            const double y = frame.top() + frame.height() * (0.3 + 0.2 * line);
            shape.addEllipse(QPointF(frame.left() + 9, y), 2, 2);
            shape.addRoundedRect(QRectF(frame.left() + 15, y - 1.2, frame.width() - 23, 2.4), 1.2, 1.2);
        }
        painter.fillPath(shape, QBrush(Theme::gradientIn(Theme::swirl(), frame)));
    }
};

// Lists the server folder for the plan. The stat comes first because it tells three cases apart:
// the request failed, the folder is missing, or it exists and can be scanned. Arguments are taken
// by value, since the coroutine's frame has to hold them across its waits.
QCoro::Task<Result<Entries>> scanServer(
    std::shared_ptr<RemoteFileSystem> connection, QString folder, Direction direction, std::stop_token stop)
{
    auto found = co_await connection->stat(folder, stop);
    if (!found)
        co_return fail(found.error());
    if (!found->has_value()) {
        // As the destination a missing folder is simply empty (the run creates it); as the
        // source it is a mistake: mirroring "nothing" down would move every local file to the
        // Trash as a stray.
        if (direction == Direction::download)
            co_return fail(RemoteError::notFound(folder));
        co_return Entries{};
    }
    co_return co_await MirrorPlanner::scanRemote(connection, folder, stop);
}

// Creates the mirror's root folder first, then each planned folder below it, so the root is asked
// for even when the list is empty. The first failure ends the work; folders made before it stay.
QCoro::Task<Result<void>> makeServerFolders(
    std::shared_ptr<RemoteFileSystem> connection, QString serverFolder, std::vector<QString> folders)
{
    auto made = co_await RemoteTree::makeDirectories(serverFolder, connection);
    if (!made)
        co_return made;
    for (const QString& folder : folders) {
        made = co_await RemoteTree::makeDirectories(MirrorSheetRules::serverPath(serverFolder, folder), connection);
        if (!made)
            co_return made;
    }
    co_return Result<void>{};
}

// Removes the strays one after another over the single connection. The first failure is returned
// at once, so strays before it are already gone and those after it are untouched.
QCoro::Task<Result<void>> deleteServerStrays(
    std::shared_ptr<RemoteFileSystem> connection, QString serverFolder, Entries strays)
{
    for (const MirrorPlanner::Entry& stray : strays) {
        // A plan entry has only a relative path, so the item is rebuilt with path, name and kind.
        // The other fields keep their defaults.
        RemoteItem item;
        item.path = MirrorSheetRules::serverPath(serverFolder, stray.relativePath);
        item.name = RemotePath::lastComponent(item.path);
        item.kind = stray.isDirectory ? RemoteItem::Kind::directory : RemoteItem::Kind::file;
        auto removed = co_await RemoteTree::deleteItem(item, connection);
        if (!removed)
            co_return removed;
    }
    co_return Result<void>{};
}

// The default folder chooser. It returns at once and calls `chosen` later from the event loop; a
// cancelled panel calls nothing. The dialog deletes itself when closed, so no pointer to it may be
// kept.
void chooseFolderWithPanel(QWidget* parent, std::function<void(QString)> chosen)
{
    auto* dialog = new QFileDialog(parent, QStringLiteral("Folder on this computer"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) {
        if (!path.isEmpty())
            chosen(path);
    });
    dialog->open();
}

} // namespace

// Wires a sheet to a browser window. The lambdas share ownership of the model, so it stays alive
// as long as the sheet, or a run that copied reloadBrowser, still needs it. They ask for the path
// when called, so they follow the browser's navigation.
MirrorSheet* MirrorSheet::forBrowser(std::shared_ptr<BrowserModel> browser, TransferQueue& queue,
    std::function<void()> openTransfers, QWidget* parent)
{
    Context context;
    context.config = browser->config();
    context.currentFolder = [browser] { return browser->path(); };
    context.queue = &queue;
    context.openTransfers = std::move(openTransfers);
    context.reloadBrowser = [browser] { return browser->load(browser->path()); };
    return new MirrorSheet(std::move(context), parent);
}

// The layout has to exist before the server folder is set, because setText() emits textChanged,
// whose handler refreshes widgets that buildLayout() creates. The closing refresh() is still
// needed: a text equal to the field's empty one emits no signal.
MirrorSheet::MirrorSheet(Context context, QWidget* parent) : QDialog(parent), context_(std::move(context))
{
    if (!context_.chooseLocalFolder)
        context_.chooseLocalFolder = chooseFolderWithPanel;
    setWindowTitle(QStringLiteral("Mirror"));
    setWindowModality(Qt::WindowModal);
    buildLayout();
    serverFolder_->setText(context_.currentFolder ? context_.currentFolder() : QStringLiteral("/"));
    refresh();
}

// A scan may still be waiting when the sheet goes. The stop request ends it early, and
// runPreview() then finds its QPointer empty and returns without touching the sheet.
MirrorSheet::~MirrorSheet()
{
    if (scanStop_)
        scanStop_->request_stop();
}

// Builds the widgets once and connects them; what they show is left to refresh(). Nothing here may
// trigger refresh() before the last widget exists, as it uses them without checking for null.
void MirrorSheet::buildLayout()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new MirrorMark, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Mirror"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* subtitle = new QLabel(QStringLiteral(
        "Make one folder match another. Preview first: nothing changes until you choose Mirror Now."));
    subtitle->setWordWrap(true);
    QFont subtitleFont = subtitle->font();
    subtitleFont.setPixelSize(12);
    subtitle->setFont(subtitleFont);
    SheetStyle::makeSecondary(subtitle);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    direction_ = new QComboBox;
    // The order is fixed: index 0 is upload and index 1 is download, here and in setDirection().
    direction_->addItem(MirrorSheetRules::directionTitle(Direction::upload));
    direction_->addItem(MirrorSheetRules::directionTitle(Direction::download));
    form->addRow(QStringLiteral("Direction"), direction_);
    // Connected only after the items are added: the first addItem() moves the current index from
    // -1 to 0, and an earlier connection would call setDirection(), and so refresh(), on a
    // half-built sheet.
    connect(direction_, &QComboBox::currentIndexChanged, this,
        [this](int index) { setDirection(index == 0 ? Direction::upload : Direction::download); });

    auto* localRow = new QWidget;
    auto* localLayout = new QHBoxLayout(localRow);
    localLayout->setContentsMargins(0, 0, 0, 0);
    localFolderLabel_ = new ElidedLabel(QStringLiteral("None chosen"));
    auto* choose = new QPushButton(QStringLiteral("Choose\u2026"));
    choose->setAutoDefault(false);
    localLayout->addWidget(localFolderLabel_, 1);
    localLayout->addWidget(choose);
    form->addRow(QStringLiteral("Folder on this computer"), localRow);
    connect(choose, &QPushButton::clicked, this, [this] {
        // The chooser answers later, possibly after the sheet has been deleted, so the callback
        // holds a QPointer and drops the answer in that case.
        context_.chooseLocalFolder(this, [self = QPointer(this)](QString path) {
            if (self)
                self->setLocalFolder(path);
        });
    });

    serverFolder_ = new QLineEdit;
    form->addRow(QStringLiteral("Folder on server"), serverFolder_);
    connect(serverFolder_, &QLineEdit::textChanged, this, [this] {
        planChanged();
        refresh();
    });

    deleteStrays_ = new QCheckBox(QStringLiteral("Delete stray items at the destination"));
    form->addRow(deleteStrays_);
    connect(deleteStrays_, &QCheckBox::toggled, this, &MirrorSheet::setDeleteStrays);
    warning_ = new QLabel;
    warning_->setWordWrap(true);
    SheetStyle::makeWarning(warning_);
    form->addRow(warning_);
    column->addLayout(form);

    // refresh() picks pages by number, so the order in which they are added matters: 0 is
    // scanning, 1 the summary, 2 the empty state.
    planArea_ = new QStackedWidget;
    auto* scanningPage = new QWidget;
    auto* scanningRow = new QHBoxLayout(scanningPage);
    auto* spinner = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator, as the length of a scan isn't known
    // beforehand.
    spinner->setRange(0, 0);
    spinner->setFixedWidth(80);
    spinner->setMaximumHeight(8);
    spinner->setTextVisible(false);
    scanningRow->addWidget(spinner);
    scanningRow->addWidget(new QLabel(QStringLiteral("Comparing folders\u2026")));
    scanningRow->addStretch();
    planArea_->addWidget(scanningPage);

    auto* summaryPage = new QWidget;
    auto* summary = new QVBoxLayout(summaryPage);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(6);
    inSync_ = new QLabel;
    SheetStyle::makeSuccess(inSync_);
    counts_ = new QLabel;
    counts_->setWordWrap(true);
    strays_ = new QLabel;
    strays_->setWordWrap(true);
    conflicts_ = new QLabel;
    conflicts_->setWordWrap(true);
    SheetStyle::makeWarning(conflicts_);
    planList_ = new QListWidget;
    planList_->setMinimumHeight(120);
    // The view measures one row and uses that size for the rest, which keeps long plans quick to
    // lay out. It holds only while the delegate gives rows the same height.
    planList_->setUniformItemSizes(true);
    planList_->setTextElideMode(Qt::ElideMiddle);
    // The view doesn't take ownership of a delegate, so the list is made its parent to have it
    // deleted along with the list.
    planList_->setItemDelegate(new MirrorPlanRowDelegate(planList_));
    for (QWidget* widget : {static_cast<QWidget*>(inSync_), static_cast<QWidget*>(counts_),
             static_cast<QWidget*>(strays_), static_cast<QWidget*>(conflicts_)})
        summary->addWidget(widget);
    summary->addWidget(planList_, 1);
    planArea_->addWidget(summaryPage);

    auto* emptyPage = new QWidget;
    auto* empty = new QVBoxLayout(emptyPage);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(8);
    empty->addStretch();
    empty->addWidget(new EmptyPlanSymbol, 0, Qt::AlignHCenter);
    emptyText_ = new QLabel(QStringLiteral("Choose both folders, then Preview Changes to see exactly what will be copied."));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    SheetStyle::makeSecondary(emptyText_);
    empty->addWidget(emptyText_);
    empty->addStretch();
    planArea_->addWidget(emptyPage);
    column->addWidget(planArea_, 1);

    errorLabel_ = new ProblemLabel;
    column->addWidget(errorLabel_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    previewButton_ = new QPushButton(QStringLiteral("Preview Changes"));
    mirrorButton_ = new Theme::PrimaryButton(QStringLiteral("Mirror Now"));
    // Push buttons in a dialog are auto-default, so Return would press whichever has the focus.
    // With that off, Return in a field goes to Mirror Now, and does nothing while that button is
    // disabled.
    for (QPushButton* button : {cancel, previewButton_, mirrorButton_})
        button->setAutoDefault(false);
    mirrorButton_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(previewButton_);
    buttons->addWidget(mirrorButton_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &MirrorSheet::reject);
    connect(previewButton_, &QPushButton::clicked, this, &MirrorSheet::startPreview);
    connect(mirrorButton_, &QPushButton::clicked, this, &MirrorSheet::mirrorNow);
}

// Serves both the combo box and callers in code. Setting a differing index emits
// currentIndexChanged and enters this method once more with the same value; the index then
// matches, so the recursion ends there.
void MirrorSheet::setDirection(Direction direction)
{
    directionValue_ = direction;
    if (direction_->currentIndex() != (direction == Direction::upload ? 0 : 1))
        direction_->setCurrentIndex(direction == Direction::upload ? 0 : 1);
    planChanged();
    refresh();
}

void MirrorSheet::setLocalFolder(const QString& path)
{
    localFolder_ = path;
    localFolderLabel_->setFullText(path);
    // refresh() gives the label the secondary colour while no folder is chosen; an empty palette
    // removes that override so that a real path shows in the normal text colour.
    localFolderLabel_->setPalette(QPalette());
    planChanged();
    refresh();
}

// As in setDirection(), setChecked() calls back here through the toggled signal, and the
// comparison stops it after one round.
void MirrorSheet::setDeleteStrays(bool on)
{
    deleteStraysValue_ = on;
    if (deleteStrays_->isChecked() != on)
        deleteStrays_->setChecked(on);
    // The plan stays: only what it says about the strays follows the switch.
    refresh();
}

// Drops a plan that no longer belongs to the chosen direction or folders. It doesn't update the
// widgets, so callers follow it with refresh().
void MirrorSheet::planChanged()
{
    preview_.reset();
}

// Brings every state-dependent widget in line with the members. It changes none of the state it
// reads, so it can be called at any time after buildLayout() and as often as needed; code that
// changes a member shown here has to call it afterwards.
void MirrorSheet::refresh()
{
    warning_->setVisible(deleteStraysValue_);
    warning_->setText(MirrorSheetRules::strayWarning(directionValue_));
    if (!localFolder_) {
        localFolderLabel_->setFullText(QStringLiteral("None chosen"));
        SheetStyle::makeSecondary(localFolderLabel_);
    }

    // A running scan takes precedence over a plan, and the empty page is what remains when there
    // is neither.
    if (scanning_) {
        planArea_->setCurrentIndex(0);
    } else if (preview_) {
        planArea_->setCurrentIndex(1);
        const MirrorSheetRules::Summary summary = MirrorSheetRules::summary(preview_->plan, deleteStraysValue_);
        inSync_->setVisible(summary.inSync.has_value());
        inSync_->setText(summary.inSync ? QStringLiteral("\u2714 ") + *summary.inSync : QString());
        counts_->setVisible(!summary.inSync);
        counts_->setText(summary.counts);
        strays_->setVisible(summary.strays.has_value());
        strays_->setText(summary.strays.value_or(QString()));
        // The same label changes between warning and secondary colours as the switch is toggled,
        // so it starts from a clean palette each time.
        strays_->setPalette(QPalette());
        if (summary.straysRemoved)
            SheetStyle::makeWarning(strays_);
        else
            SheetStyle::makeSecondary(strays_);
        conflicts_->setVisible(summary.typeConflicts.has_value());
        conflicts_->setText(summary.typeConflicts.value_or(QString()));
        planList_->setVisible(!summary.inSync);
        // Filled anew on each refresh, since toggling the stray switch changes the rows for the
        // same plan. clear() also deletes the old items.
        planList_->clear();
        for (const MirrorSheetRules::SummaryRow& row : summary.rows) {
            // Passing the list as parent appends the item and gives the list ownership.
            auto* item = new QListWidgetItem(row.relativePath, planList_);
            item->setData(MirrorPlanRowDelegate::noteRole, row.note);
            item->setData(MirrorPlanRowDelegate::removedRole, row.isStray);
            // The strike-through can't be heard, so a screen reader gets the removal in words: a
            // stray reads "old.txt, will be removed", another row "a.txt, new" when its note is
            // "new".
            item->setData(Qt::AccessibleTextRole,
                row.relativePath + (row.isStray ? QStringLiteral(", will be removed") : QStringLiteral(", ") + row.note));
        }
    } else {
        planArea_->setCurrentIndex(2);
    }
    errorLabel_->setProblem(error_);
    previewButton_->setEnabled(MirrorSheetRules::previewEnabled(localFolder_.has_value(), serverFolder_->text(), scanning_));
    mirrorButton_->setEnabled(MirrorSheetRules::mirrorNowEnabled(
        preview_ ? std::optional(preview_->plan) : std::nullopt, deleteStraysValue_, running_));
    fitToContent();
}

// The sheet's sizes are scaled to its font, so they have to be worked out again when the font
// changes.
void MirrorSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitToContent();
}

// Fixes the width first, because the wrapped labels' height depends on it, and then raises the
// minimum height to fit. The scaled 520 is the lower limit: content needing 480 gets 520, content
// needing 600 gets 600, if the scale is 1. The sheet only grows here, so a taller size set by the
// user is kept.
void MirrorSheet::fitToContent()
{
    // A font change can arrive before buildLayout() has installed the layout.
    if (!layout())
        return;
    const int width = SheetStyle::scaledToFont(560, this);
    setFixedWidth(width);
    // Text or visibility may have just changed; without this the layout could answer from cached
    // sizes.
    layout()->invalidate();
    const int height = std::max(SheetStyle::scaledToFont(520, this), layout()->totalHeightForWidth(width));
    setMinimumHeight(height);
    if (this->height() < height)
        resize(width, height);
}

// Starts one scan at a time. The flag is set and the old plan dropped before refresh(), so the
// busy page appears at once. runPreview() isn't awaited: it returns at its first wait and finishes
// from the event loop.
void MirrorSheet::startPreview()
{
    if (!localFolder_ || scanning_)
        return;
    scanning_ = true;
    error_.reset();
    preview_.reset();
    // A new preview replaces the handle of the last one; only Cancel stops one.
    scanStop_.emplace();
    refresh();
    runPreview(scanStop_->get_token());
}

// Scans both sides and stores the plan. Inputs are copied before the first wait because the fields
// stay editable during the scan. After each wait the sheet's existence is checked before any
// member is used, and a stop request ends the work without a message.
QCoro::Task<void> MirrorSheet::runPreview(std::stop_token stop)
{
    QPointer<MirrorSheet> self(this);
    const Direction direction = directionValue_;
    const QString localFolder = *localFolder_;
    // The field may hold a relative path, which is resolved against the folder the browser shows
    // at this moment.
    const QString serverFolder =
        RemotePath::resolve(serverFolder_->text(), context_.currentFolder ? context_.currentFolder() : QStringLiteral("/"));
    const ServerConfig config = context_.config;
    // Guarded: the application's end may take the queue away while the scan waits.
    QPointer<TransferQueue> queue = context_.queue;

    // Reports a problem and ends the scanning state, but stays silent once the sheet is gone or
    // the scan was cancelled. It captures by reference, so it may only be used inside this
    // coroutine.
    const auto fail = [&](const QString& message) {
        if (!self || stop.stop_requested())
            return;
        error_ = message;
        scanning_ = false;
        refresh();
    };

    // The folder on this computer is walked on a worker thread; the server is asked after.
    // Named before it is awaited: gcc 12 destroys temporaries of a co_await expression twice,
    // which would release the captured folder name once too often.
    // A closed sheet or the application's quit stops the walk of a huge folder.
    auto scanning = QtConcurrent::run([localFolder, stop] { return MirrorPlanner::scanLocal(localFolder, stop); });
    auto localScan = co_await std::move(scanning);
    if (!self || stop.stop_requested())
        co_return;
    if (!localScan) {
        fail(localScan.error().errorDescription());
        co_return;
    }
    if (!queue)
        co_return;
    auto pool = co_await queue->pool(config);
    if (!self || !queue || stop.stop_requested())
        co_return;
    if (!pool) {
        fail(pool.error().errorDescription());
        co_return;
    }
    auto scan = (*pool)->withConnection(
        [serverFolder, direction, stop](std::shared_ptr<RemoteFileSystem> connection) {
            // scanServer() takes its arguments by value, so its frame owns copies and doesn't
            // depend on this lambda's captures.
            return scanServer(std::move(connection), serverFolder, direction, stop);
        },
        stop);
    auto serverScan = co_await std::move(scan);
    if (!self || stop.stop_requested())
        co_return;
    if (!serverScan) {
        // For a download, scanServer() reports a missing source folder as notFound, which gets a
        // message naming the folder. Other failures keep their own description.
        fail(serverScan.error().kind() == RemoteError::Kind::notFound && direction == Direction::download
                ? MirrorSheetRules::missingServerFolder(serverFolder)
                : serverScan.error().errorDescription());
        co_return;
    }
    const double tolerance = MirrorSheetRules::dateTolerance(config.serverProtocol);
    // The first argument is the source and the second the destination, so the two scans change
    // places with the direction. Swapped, the plan would copy the wrong way and take source items
    // for strays.
    MirrorPlanner::Plan plan = direction == Direction::upload
        ? MirrorPlanner::plan(*localScan, *serverScan, tolerance)
        : MirrorPlanner::plan(*serverScan, *localScan, tolerance);
    // The plan is stored with the direction, folders and server it was computed from, and run()
    // takes them from here instead of from the fields.
    preview_ = Preview{std::move(plan), direction, localFolder, serverFolder, config};
    scanning_ = false;
    refresh();
}

// Repeats the rule that enables the button, so a call from code can't start without a runnable
// plan or during another run. The plan then runs directly, or after a confirmation if the rules
// ask for one.
void MirrorSheet::mirrorNow()
{
    if (!MirrorSheetRules::mirrorNowEnabled(
            preview_ ? std::optional(preview_->plan) : std::nullopt, deleteStraysValue_, running_))
        return;
    if (!MirrorSheetRules::asksBeforeRunning(preview_->plan, deleteStraysValue_)) {
        run(*preview_, deleteStraysValue_);
        return;
    }
    const auto texts = MirrorSheetRules::straysConfirmation(preview_->plan.strays.size(), preview_->direction);
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Mirror"), texts.title, QMessageBox::NoButton, this);
    box->setInformativeText(texts.message);
    QPushButton* confirm = box->addButton(texts.destructiveButton, QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Cancel is the default, so pressing Return by reflex removes nothing.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // open() doesn't block, so the state is checked again when the answer comes: the plan may have
    // been dropped or a run started in the meantime. run() receives its own copy of the preview.
    connect(confirm, &QPushButton::clicked, this, [this] {
        if (preview_ && !running_)
            run(*preview_, deleteStraysValue_);
    });
    confirmation_ = box;
    box->open();
}

// Carries out a plan in the order folders, copies, strays. Copies are only handed to the transfer
// queue and not waited for. The first failure ends the run; what was done or queued before it
// stays.
QCoro::Task<void> MirrorSheet::run(Preview preview, bool deleteStrays)
{
    // Everything the run needs is copied into it: Cancel closes the sheet but the run goes on
    // to its end, and the sheet is only touched while it still exists.
    QPointer<MirrorSheet> self(this);
    // Guarded: the application's end may take the queue away while the run waits.
    QPointer<TransferQueue> queue = context_.queue;
    const auto openTransfers = context_.openTransfers;
    const auto reloadBrowser = context_.reloadBrowser;
    running_ = true;
    refresh();

    // With the sheet closed there is nowhere to show the message, so the run just ends.
    const auto fail = [&](const QString& message) {
        if (!self)
            return;
        error_ = message;
        running_ = false;
        refresh();
    };
    const MirrorPlanner::Plan& plan = preview.plan;

    if (!queue)
        co_return;
    auto pool = co_await queue->pool(preview.config);
    if (!queue)
        co_return;
    if (!pool) {
        fail(pool.error().errorDescription());
        co_return;
    }

    if (preview.direction == Direction::download) {
        // Folders come first so that the queued files find their parents. The relative paths come
        // from the server's listing, so each is turned into a local path by LocalPathSafety, and a
        // refused one ends the run.
        for (const QString& folder : plan.foldersToCreate) {
            const auto local = LocalPathSafety::destinationForRelativePath(folder, preview.localFolder);
            if (!local) {
                fail(local.error().errorDescription());
                co_return;
            }
            if (!QDir().mkpath(*local)) {
                fail(QStringLiteral("The folder \u201C%1\u201D couldn't be created.").arg(*local));
                co_return;
            }
        }
        for (const MirrorPlanner::Copy& copy : plan.copies) {
            const auto local = LocalPathSafety::destinationForRelativePath(copy.destinationPath, preview.localFolder);
            if (!local) {
                fail(local.error().errorDescription());
                co_return;
            }
            queue->enqueueFile(TransferJob::Direction::download, preview.config,
                MirrorSheetRules::serverPath(preview.serverFolder, copy.entry.relativePath), *local, copy.entry.size,
                copy.entry.modified, ConflictPolicy::replace);
        }
        if (deleteStrays) {
            // Strays on this computer go to the Trash, from where they can be restored.
            for (const MirrorPlanner::Entry& stray : plan.strays) {
                const auto local = LocalPathSafety::destinationForRelativePath(stray.relativePath, preview.localFolder);
                if (!local) {
                    fail(local.error().errorDescription());
                    co_return;
                }
                QFile file(*local);
                if (!file.moveToTrash()) {
                    fail(QStringLiteral("\u201C%1\u201D couldn't be moved to the Trash: %2")
                             .arg(stray.relativePath, file.errorString()));
                    co_return;
                }
            }
        }
    } else {
        // The lambda captures copies of the folder and the list. The task is named before it is
        // awaited for the same reason as the scan in runPreview().
        auto makeFolders = (*pool)->withConnection([serverFolder = preview.serverFolder, folders = plan.foldersToCreate](
                                                       std::shared_ptr<RemoteFileSystem> connection) {
            return makeServerFolders(std::move(connection), serverFolder, folders);
        });
        if (auto made = co_await std::move(makeFolders); !made) {
            fail(made.error().errorDescription());
            co_return;
        }
        // The queue may have gone during the wait, so it is checked again before the loop uses it.
        if (!queue)
            co_return;
        // An entry carries two relative paths: the one in the source is read from the local
        // folder, and destinationPath names the file on the server.
        for (const MirrorPlanner::Copy& copy : plan.copies) {
            queue->enqueueFile(TransferJob::Direction::upload, preview.config,
                MirrorSheetRules::serverPath(preview.serverFolder, copy.destinationPath),
                QDir(preview.localFolder).filePath(copy.entry.relativePath), copy.entry.size, std::nullopt,
                ConflictPolicy::replace);
        }
        if (deleteStrays) {
            auto removeStrays = (*pool)->withConnection([serverFolder = preview.serverFolder, strays = plan.strays](
                                                            std::shared_ptr<RemoteFileSystem> connection) {
                return deleteServerStrays(std::move(connection), serverFolder, strays);
            });
            if (auto removed = co_await std::move(removeStrays); !removed) {
                fail(removed.error().errorDescription());
                co_return;
            }
        }
    }

    // accept() closes the sheet, so from here on only the copied callbacks are used. They run even
    // if the sheet was cancelled earlier, so the browser still shows the result.
    if (self) {
        running_ = false;
        self->accept();
    }
    if (openTransfers)
        openTransfers();
    if (reloadBrowser)
        co_await reloadBrowser();
}

// Also reached by Escape and by the window's close button, which QDialog routes through reject().
void MirrorSheet::reject()
{
    // Cancel stops a preview; a run that is under way goes on without the sheet.
    if (scanStop_)
        scanStop_->request_stop();
    QDialog::reject();
}

} // namespace Kestrova
