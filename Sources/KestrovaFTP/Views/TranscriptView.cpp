/*
 * Shows a transcript as rows of text and offers the same rows to assistive technology. A timer
 * that runs while the pane is shown calls poll(), which compares the transcript's counter with the
 * last shown line, replaces lines_ and tells render() which rows to drop and which to keep. The
 * accessible classes read names and counts from lines_ but positions from the text document, so
 * block n of the document has to stand for lines_[n]. Whatever changes one must change the other
 * in the same step.
 */
#include "KestrovaFTP/Views/TranscriptView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova {

namespace {

// One row of the pane for assistive technology: a list item named by its direction's label and
// its text, since the glyphs alone read as arrows and a bullet.
class TranscriptRowAccessible final : public QAccessibleInterface {
public:
    // The row is a position, not a line: when lines fall out at the top, the same object goes on
    // to speak for the line that moved into its place.
    TranscriptRowAccessible(TranscriptView* view, int row) : view_(view), row_(row) {}

    // A client may hold this object after the view is gone or has fewer rows. The QPointer turns
    // null in the first case and the count covers the second.
    bool isValid() const override { return view_ && row_ < int(view_->shownLines().size()); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name && isValid() ? view_->accessibleRowText(std::size_t(row_)) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        QPlainTextEdit* text = view_->textView();
        // This lookup works because render() writes one text block for each line, in the order of
        // lines_.
        const QTextBlock block = text->document()->findBlockByNumber(row_);
        QTextCursor cursor(block);
        const QRect line = text->cursorRect(cursor);
        // The cursor's rectangle is only as wide as a caret, so just its top and height are used.
        // The row spans the viewport from its left edge, however far the text is scrolled
        // sideways.
        const QPoint origin = text->viewport()->mapToGlobal(QPoint(0, line.top()));
        return {origin, QSize(text->viewport()->width(), line.height())};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        return state;
    }

private:
    QPointer<TranscriptView> view_;
    int row_;
};

// The pane as a list of its rows, followed by the selectable text itself.
class TranscriptAccessible final : public QAccessibleWidget {
public:
    explicit TranscriptAccessible(TranscriptView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~TranscriptAccessible() override
    {
        // Registering a row handed it to Qt's accessibility cache, which this list refers to by
        // id, so the rows have to be deleted there.
        for (const QAccessible::Id id : rows_)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return rowCount() + 1; }

    QAccessibleInterface* child(int index) const override
    {
        if (index == rowCount())
            return QAccessible::queryAccessibleInterface(view()->textView());
        if (index < 0 || index > rowCount())
            return nullptr;
        // Rows are made on demand and in order, so that rows_[n] speaks for row n: asking for row
        // 5 first creates rows 0 to 5. They are kept for later calls until this object is
        // destroyed.
        while (int(rows_.size()) <= index)
            rows_.push_back(QAccessible::registerAccessibleInterface(new TranscriptRowAccessible(view(), int(rows_.size()))));
        return QAccessible::accessibleInterface(rows_[std::size_t(index)]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child && child->object() == view()->textView())
            return rowCount();
        // rows_ can be shorter than the shown lines, as rows nobody asked for do not exist yet, or
        // longer when fewer lines are shown than before. Both limits are therefore checked.
        for (std::size_t index = 0; index < rows_.size() && int(index) < rowCount(); ++index) {
            if (QAccessible::accessibleInterface(rows_[index]) == child)
                return int(index);
        }
        return -1;
    }

private:
    TranscriptView* view() const { return static_cast<TranscriptView*>(widget()); }
    int rowCount() const { return int(view()->shownLines().size()); }

    mutable std::vector<QAccessible::Id> rows_;
};

QAccessibleInterface* transcriptAccessibleFactory(const QString& className, QObject* object)
{
    // Qt passes the class name from the meta-object, which includes the namespace. For other
    // classes the null answer lets Qt go on looking.
    if (className == QLatin1String("Kestrova::TranscriptView") && object && object->isWidgetType())
        return new TranscriptAccessible(static_cast<TranscriptView*>(object));
    return nullptr;
}

} // namespace

QString TranscriptView::directionLabel(Transcript::Direction direction)
{
    switch (direction) {
    case Transcript::Direction::sent:
        return QStringLiteral("Sent");
    case Transcript::Direction::received:
        return QStringLiteral("Received");
    case Transcript::Direction::info:
        break;
    }
    return QStringLiteral("Note");
}

QString TranscriptView::accessibleRowText(std::size_t row) const
{
    // A row past the end gives an empty text, so a caller with an outdated row number reads
    // nothing rather than beyond the vector.
    if (row >= lines_.size())
        return {};
    return directionLabel(lines_[row].direction) + QStringLiteral(", ") + lines_[row].text;
}

TranscriptView::TranscriptView(std::shared_ptr<Transcript> transcript, QWidget* parent)
    : QWidget(parent), transcript_(std::move(transcript)), text_(new QPlainTextEdit(this)), timer_(new QTimer(this))
{
    // A static local is initialised once, so the factory is installed by the first pane
    // constructed and serves the later ones too.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(transcriptAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAccessibleName(QStringLiteral("Transcript"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);

    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFrameShape(QFrame::NoFrame);
    // The rows are written by the program; with undo on, the document would record each insertion
    // and removal.
    text_->setUndoRedoEnabled(false);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    text_->setFont(font);
    QPalette panePalette = text_->palette();
    panePalette.setColor(QPalette::Base, Theme::raised(palette()));
    text_->setPalette(panePalette);
    text_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(text_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        auto* menu = new QMenu(this);
        // Each request makes a new menu and popup() returns at once, so the menu has to delete
        // itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Copy Transcript"), this, &TranscriptView::copyTranscript);
        menu->popup(text_->viewport()->mapToGlobal(position));
    });

    // Only the interval is set here; showEvent() starts the timer.
    timer_->setInterval(pollIntervalMilliseconds);
    connect(timer_, &QTimer::timeout, this, &TranscriptView::poll);
}

TranscriptView::~TranscriptView() = default;

bool TranscriptView::isPolling() const
{
    return timer_->isActive();
}

bool TranscriptView::poll()
{
    const std::int64_t lastID = transcript_->lastID();
    const bool current = lines_.empty() ? lastID == 0 : lastID == lines_.back().id + 1;
    if (current)
        return false;
    std::vector<Transcript::Line> fresh = transcript_->lines();
    // Laying out a full transcript again takes milliseconds on the UI thread at every poll
    // that finds a new line; while the shown lines and the fresh ones overlap, only the rows
    // of the lines that fell out at the top go and the new lines are added at the bottom.
    const bool overlaps = !lines_.empty() && !fresh.empty() && fresh.front().id >= lines_.front().id
        && fresh.front().id <= lines_.back().id;
    const int droppedRows = overlaps ? static_cast<int>(fresh.front().id - lines_.front().id) : -1;
    const std::size_t keptRows = overlaps ? static_cast<std::size_t>(lines_.back().id - fresh.front().id + 1) : 0;
    lines_ = std::move(fresh);
    render(droppedRows, keptRows);
    return true;
}

void TranscriptView::render(int droppedRows, std::size_t keptRows)
{
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    QTextCharFormat sentMark;
    sentMark.setForeground(accent);
    QTextCharFormat otherMark;
    otherMark.setForeground(secondary);
    QTextCharFormat plain;
    plain.setForeground(palette().color(QPalette::Text));

    if (droppedRows < 0)
        text_->clear();
    QTextCursor cursor(text_->document());
    cursor.beginEditBlock();
    if (droppedRows > 0) {
        cursor.movePosition(QTextCursor::Start);
        // Selecting up to the start of the first kept row takes the line breaks along, so no empty
        // rows stay behind. The overlap leaves at least one old row, so there is always a next
        // block to move to.
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, droppedRows);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    // A cleared document still has one empty block, and the first line goes into it; a new block
    // there would leave a blank row on top. After kept rows, each line needs its own block.
    bool first = keptRows == 0;
    for (auto line = lines_.begin() + static_cast<std::ptrdiff_t>(keptRows); line != lines_.end(); ++line) {
        if (!first)
            cursor.insertBlock();
        first = false;
        // The glyph's tooltip names its direction, as a screen reader does for the row.
        QTextCharFormat mark = line->direction == Transcript::Direction::sent ? sentMark : otherMark;
        mark.setToolTip(directionLabel(line->direction));
        cursor.insertText(storedName(line->direction), mark);
        cursor.insertText(QStringLiteral(" ") + line->text, plain);
    }
    cursor.endEditBlock();
    // Follow the conversation: the newest line at the bottom, even when the user had scrolled up.
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

bool TranscriptView::showsNewestLine() const
{
    const QScrollBar* bar = text_->verticalScrollBar();
    // Also true when all rows fit, as value and maximum are then equal.
    return bar->value() == bar->maximum();
}

void TranscriptView::copyTranscript()
{
    // The text comes from the transcript and not from lines_, so it can hold lines that the next
    // poll has yet to show.
    QGuiApplication::clipboard()->setText(transcript_->text());
}

void TranscriptView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Polling at once shows what was written while the pane was hidden, without waiting for the
    // first 300 ms to pass.
    poll();
    timer_->start();
}

void TranscriptView::hideEvent(QHideEvent* event)
{
    timer_->stop();
    QWidget::hideEvent(event);
}

void TranscriptView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The rows keep the colours they were written with: a new palette (light or dark) writes
    // them all again.
    if (event->type() == QEvent::PaletteChange && !lines_.empty())
        render(-1, 0);
}

} // namespace Kestrova
