#include "KestrovaFTP/Views/TranscriptView.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova {

TranscriptView::TranscriptView(std::shared_ptr<Transcript> transcript, QWidget* parent)
    : QWidget(parent), transcript_(std::move(transcript)), text_(new QPlainTextEdit(this)), timer_(new QTimer(this))
{
    setAccessibleName(QStringLiteral("Transcript"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);

    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFrameShape(QFrame::NoFrame);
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
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Copy Transcript"), this, &TranscriptView::copyTranscript);
        menu->popup(text_->viewport()->mapToGlobal(position));
    });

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
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, droppedRows);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    bool first = keptRows == 0;
    for (auto line = lines_.begin() + static_cast<std::ptrdiff_t>(keptRows); line != lines_.end(); ++line) {
        if (!first)
            cursor.insertBlock();
        first = false;
        cursor.insertText(storedName(line->direction), line->direction == Transcript::Direction::sent ? sentMark : otherMark);
        cursor.insertText(QStringLiteral(" ") + line->text, plain);
    }
    cursor.endEditBlock();
    // Follow the conversation: the newest line at the bottom, even when the user had scrolled up.
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

bool TranscriptView::showsNewestLine() const
{
    const QScrollBar* bar = text_->verticalScrollBar();
    return bar->value() == bar->maximum();
}

void TranscriptView::copyTranscript()
{
    QGuiApplication::clipboard()->setText(transcript_->text());
}

void TranscriptView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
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
