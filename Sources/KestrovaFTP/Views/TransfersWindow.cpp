#include "KestrovaFTP/Views/TransfersWindow.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "KestrovaCore/Transfers/EditSession.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Views/BrowserGlyphs.h"
#include "KestrovaFTP/Views/FileManagerReveal.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransferRowAccessible.h"

namespace Kestrova {

namespace {

// The empty state's symbol: two arrows in a ring, filled with the swirl gradient.
class TransfersSymbol final : public QWidget {
public:
    TransfersSymbol() { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(QPen(QBrush(Theme::gradientIn(Theme::swirl(), area)), 1.2));
        painter.drawEllipse(area);
        const double c = area.center().x();
        painter.drawLine(QPointF(c - 6, area.top() + 11), QPointF(c - 6, area.bottom() - 11));
        painter.drawLine(QPointF(c - 6, area.top() + 11), QPointF(c - 10, area.top() + 15));
        painter.drawLine(QPointF(c - 6, area.top() + 11), QPointF(c - 2, area.top() + 15));
        painter.drawLine(QPointF(c + 6, area.top() + 11), QPointF(c + 6, area.bottom() - 11));
        painter.drawLine(QPointF(c + 6, area.bottom() - 11), QPointF(c + 2, area.bottom() - 15));
        painter.drawLine(QPointF(c + 6, area.bottom() - 11), QPointF(c + 10, area.bottom() - 15));
    }
};

// Keeps the rows' heights in step with the table's width (conflict prompts wrap).
class ResizeWatcher final : public QObject {
public:
    ResizeWatcher(QObject* parent, std::function<void()> onResize) : QObject(parent), onResize_(std::move(onResize)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            onResize_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onResize_;
};

QWidget* emptyState()
{
    auto* empty = new QWidget;
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(8);
    column->addStretch();
    column->addWidget(new TransfersSymbol, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("No transfers"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* explanation = new QLabel(QStringLiteral("Uploads, downloads and files you're editing appear here."));
    QFont explanationFont = explanation->font();
    explanationFont.setPixelSize(13);
    explanation->setFont(explanationFont);
    QPalette secondary = explanation->palette();
    secondary.setColor(QPalette::WindowText, Theme::withOpacity(secondary.color(QPalette::WindowText), 0.6));
    explanation->setPalette(secondary);
    column->addWidget(explanation, 0, Qt::AlignHCenter);
    column->addStretch();
    empty->setAccessibleName(QStringLiteral("No transfers. Uploads, downloads and files you're editing appear here."));
    return empty;
}

} // namespace

TransfersWindow::TransfersWindow(TransferQueue& queue, ExternalEditor* editor, QWidget* parent)
    : QWidget(parent), queue_(queue), editor_(editor)
{
    setWindowTitle(QStringLiteral("Transfers"));
    resize(680, 420);
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, Theme::canvas(canvas));
    canvas.setColor(QPalette::Base, Theme::canvas(canvas));
    setPalette(canvas);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new QToolBar;
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->setMovable(false);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    stopAll_ = toolbar_->addAction(BrowserGlyphs::drawn(QStringLiteral("process-stop")), QStringLiteral("Stop All"));
    stopAll_->setToolTip(QStringLiteral("Cancel every unfinished transfer"));
    clearFinished_ = toolbar_->addAction(BrowserGlyphs::drawn(QStringLiteral("edit-clear-all")), QStringLiteral("Clear Finished"));
    clearFinished_->setToolTip(QStringLiteral("Remove finished transfers from the list"));
    layout->addWidget(toolbar_);

    stack_ = new QStackedWidget;
    stack_->addWidget(emptyState());
    model_ = new TransferListModel(queue_, editor_, this);
    // Before the list is built, so that a screen reader never meets it as a plain table.
    installTransferListAccessibility();
    table_ = new TransferTableView(*model_);
    table_->setModel(model_);
    useDelegate(new TransferRowDelegate(*model_, FileManagerReveal::reveal, this));
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->verticalHeader()->setMinimumSectionSize(1);
    table_->verticalHeader()->setDefaultSectionSize(TransferRowDelegate::standardHeight());
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setMouseTracking(true);
    stack_->addWidget(table_);
    layout->addWidget(stack_, 1);

    table_->viewport()->installEventFilter(new ResizeWatcher(this, [this] { fitTallRows(); }));

    connect(stopAll_, &QAction::triggered, this, [this] { queue_.cancelAll(); });
    connect(clearFinished_, &QAction::triggered, this, [this] { queue_.removeFinished(); });

    connect(model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first, const QModelIndex& last) {
        for (int row = first.row(); row <= last.row(); ++row) {
            // Only a conflict prompt makes a job's row taller: a job neither asking nor just
            // answered keeps its height, and Stop All over 200,000 jobs measures none of them.
            TransferJob* job = model_->job(row);
            const bool asking = job && job->state().kind() == TransferJob::State::Kind::waitingForDecision;
            const bool askedBefore = job && tallRows_.contains(job);
            if (!job || asking || askedBefore)
                fitRow(row);
            // A question must not wait unseen below finished rows; one already in view is
            // enough, so a burst of them does not jump the list from one to the next.
            if (asking && !askedBefore && !askingJob_ && !showsAskingJob()) {
                askingJob_ = job;
                revealSoon();
            }
        }
        refreshSoon();
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // Jobs join the list queued (new jobs, or the files of an expanded folder), so their rows
        // have the standard height: a folder of 200,000 files needs no look at each of them.
        for (int row = first; row <= last; ++row) {
            if (model_->kind(row) != TransferListModel::RowKind::job)
                fitRow(row);
        }
        // New transfers join at the end, queued from another window; this one shows them when
        // it is opened for them. Folder contents join after their folder and are not a new
        // transfer, and nothing moves under a user who is working in this window.
        if (!newJob_ && last == model_->rowCount() - 1 && !(isVisible() && isActiveWindow()))
            newJob_ = model_->job(first);
        refresh();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        tallRows_.clear();
        fittedWidth_ = 0;
        for (int row = 0; row < model_->rowCount(); ++row) {
            const TransferJob* job = model_->job(row);
            if (!job || job->state().kind() == TransferJob::State::Kind::waitingForDecision)
                fitRow(row);
        }
        refresh();
    });
    connect(&queue_, &TransferQueue::hasUnfinishedJobsChanged, this, &TransfersWindow::refreshSoon);


    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    // Many jobs change at once while a folder runs; the toolbar is brought up to date once
    // per turn of the event loop, not once per job.
    refreshTimer_->setInterval(0);
    connect(refreshTimer_, &QTimer::timeout, this, &TransfersWindow::refresh);
    for (int row = 0; row < model_->rowCount(); ++row)
        fitRow(row);
    refresh();
}

void TransfersWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    revealSoon();
}

void TransfersWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Opening a window that is already shown brings it to the front instead.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        revealSoon();
}

void TransfersWindow::revealSoon()
{
    // After the turn in which the window was shown, laid out and its rows fitted.
    if (isVisible())
        QTimer::singleShot(0, this, &TransfersWindow::reveal);
}

void TransfersWindow::reveal()
{
    if (!isVisible())
        return;
    if (newJob_) {
        if (const auto row = model_->rowOf(*newJob_))
            table_->scrollTo(model_->index(*row), QAbstractItemView::PositionAtTop);
        newJob_ = nullptr;
    }
    if (askingJob_) {
        if (const auto row = model_->rowOf(*askingJob_);
            row && askingJob_->state().kind() == TransferJob::State::Kind::waitingForDecision)
            table_->scrollTo(model_->index(*row), QAbstractItemView::EnsureVisible);
        askingJob_ = nullptr;
    }
}

bool TransfersWindow::showsAskingJob() const
{
    const QRect visible = table_->viewport()->rect();
    const int top = table_->rowAt(visible.top());
    const int bottom = table_->rowAt(visible.bottom());
    if (top < 0 || !isVisible())
        return false;
    for (int row = top; row <= (bottom < 0 ? model_->rowCount() - 1 : bottom); ++row) {
        const TransferJob* job = model_->job(row);
        if (job && job->state().kind() == TransferJob::State::Kind::waitingForDecision
            && visible.contains(table_->visualRect(model_->index(row))))
            return true;
    }
    return false;
}

void TransfersWindow::setRevealer(TransferRowDelegate::Revealer revealer)
{
    TransferRowDelegate* previous = delegate_;
    useDelegate(new TransferRowDelegate(*model_, std::move(revealer), this));
    previous->deleteLater();
}

void TransfersWindow::useDelegate(TransferRowDelegate* delegate)
{
    delegate_ = delegate;
    // The focus ring shows only while the list has the keyboard.
    delegate_->setFocusedControl([table = table_](const QModelIndex& index) {
        return table->hasFocus() ? table->focusedControl(index.row()) : TransferRowDelegate::Control::none;
    });
    table_->setItemDelegate(delegate_);
}

bool TransfersWindow::showsEmptyState() const
{
    return stack_->currentIndex() == 0;
}

void TransfersWindow::refreshSoon()
{
    if (!refreshTimer_->isActive())
        refreshTimer_->start();
}

void TransfersWindow::refresh()
{
    stack_->setCurrentIndex(model_->rowCount() == 0 ? 0 : 1);
    stopAll_->setEnabled(queue_.hasUnfinishedJobs());
    clearFinished_->setEnabled(queue_.hasFinishedJobs());
}

void TransfersWindow::fitRow(int row)
{
    const int width = table_->viewport()->width();
    const int wanted = delegate_->rowHeight(model_->index(row), width);
    if (const TransferJob* job = model_->job(row)) {
        if (wanted != TransferRowDelegate::standardHeight())
            tallRows_.insert(job);
        else
            tallRows_.remove(job);
    }
    if (table_->verticalHeader()->sectionSize(row) != wanted)
        table_->verticalHeader()->resizeSection(row, wanted);
}

void TransfersWindow::fitTallRows()
{
    const int width = table_->viewport()->width();
    if (width == fittedWidth_)
        return;
    fittedWidth_ = width;
    // Session rows and headers come first and are few; job rows differ only with a prompt.
    for (int row = 0; row < model_->rowCount() && !model_->job(row); ++row)
        fitRow(row);
    const QSet<const TransferJob*> tall = tallRows_;
    for (const TransferJob* job : tall) {
        if (const auto row = model_->rowOf(*job))
            fitRow(*row);
        else
            tallRows_.remove(job);
    }
}

QRect TransfersWindow::controlRect(int row, TransferRowDelegate::Control control) const
{
    return table_->controlRect(row, control);
}

} // namespace Kestrova
