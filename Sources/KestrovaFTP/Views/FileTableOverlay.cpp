/*
 * Paints one of two pictures over the rows: the drop highlight or the empty-folder message. The
 * setters only store state and ask for a repaint when the picture may change; paintEvent() then
 * chooses. The highlight wins, but the message is kept meanwhile and returns when the highlight
 * goes. Both pictures are laid out afresh from the current size and font at each paint, so
 * resizing needs no extra bookkeeping.
 */
#include "KestrovaFTP/Views/FileTableOverlay.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/BrowserIcons.h"

namespace Kestrova {

FileTableOverlay::FileTableOverlay(QWidget* parent) : QWidget(parent)
{
    // Clicks pass through to the rows underneath, and with no background painted the rows stay
    // visible between the drawn parts.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void FileTableOverlay::setEmptyState(std::optional<FileTableTexts::EmptyState> state)
{
    if (emptyState_ == state)
        return;
    emptyState_ = std::move(state);
    update();
}

void FileTableOverlay::setDropHighlight(bool shown)
{
    if (dropHighlight_ == shown)
        return;
    dropHighlight_ = shown;
    update();
}

void FileTableOverlay::setDropText(const QString& text)
{
    dropText_ = text;
    // The text appears only within the highlight; otherwise it just waits for the next one.
    if (dropHighlight_)
        update();
}

void FileTableOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (dropHighlight_)
        paintDropHighlight(painter);
    else if (emptyState_)
        paintEmptyState(painter);
}

void FileTableOverlay::paintDropHighlight(QPainter& painter)
{
    const QRectF area = QRectF(rect()).adjusted(6, 6, -6, -6);
    QPainterPath outline;
    // Half of the 2.5-wide pen falls on each side of the outline, so pulling it in by 1.25 keeps
    // the whole stroke inside the area.
    outline.addRoundedRect(area.adjusted(1.25, 1.25, -1.25, -1.25), 10, 10);
    const QColor fill = Theme::withOpacity(Theme::glowCyan(), 0.07);
    painter.fillPath(outline, fill);

    const QLinearGradient swirl = Theme::gradientIn(Theme::swirl(), area);
    QPen border(QBrush(swirl), 2.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt counts dashes in pen widths: 8 / 2.5 = 3.2 and 5 / 2.5 = 2 give dashes 8 long with gaps
    // of 5.
    border.setDashPattern({8 / 2.5, 5 / 2.5});
    painter.setPen(border);
    painter.drawPath(outline);

    QFont font = this->font();
    font.setPointSizeF(15 * 0.75 * 1.333);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int iconSize = metrics.height();
    const int textWidth = metrics.horizontalAdvance(dropText_);
    // Margin, icon, gap, text, margin: with a line height of 20 and a text 100 wide, this is 16 +
    // 20 + 8 + 100 + 16 = 160 by 40. Rounding by half the height then makes the ends half circles.
    const QSizeF capsuleSize(16 + iconSize + 8 + textWidth + 16, 10 + metrics.height() + 10);
    QRectF capsule(QPointF(0, 0), capsuleSize);
    capsule.moveCenter(area.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    const QIcon icon = BrowserIcons::tinted(QStringLiteral("go-up"), Theme::kestrovaBlue());
    const QRect iconRect(int(capsule.left() + 16), int(capsule.center().y() - iconSize / 2.0), iconSize, iconSize);
    icon.paint(&painter, iconRect);
    painter.setPen(Theme::kestrovaBlue());
    painter.drawText(QRectF(iconRect.right() + 8, capsule.top(), textWidth + 2, capsule.height()),
        Qt::AlignVCenter | Qt::AlignLeft, dropText_);
}

void FileTableOverlay::paintEmptyState(QPainter& painter)
{
    // Needs a state to be set; paintEvent() checks that before calling.
    const FileTableTexts::EmptyState& state = *emptyState_;
    QFont titleFont = font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 16 / 13);
    titleFont.setWeight(QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics messageMetrics(font());
    const int iconSize = 44;
    // Leaves 20 on each side; the floor of 1 keeps a very narrow table from giving a negative
    // width.
    const int width = qMax(1, this->width() - 40);
    // Measures the wrapped message first, since its height decides where the centred block starts.
    // The 1000 is only room to measure in.
    const QRect messageBounds = messageMetrics.boundingRect(QRect(0, 0, width, 1000),
        Qt::AlignHCenter | Qt::TextWordWrap, state.message);
    // For a title 20 high and a message 30 high the block is 44 + 10 + 20 + 10 + 30 = 114, so in a
    // height of 314 it starts at 100.
    const int total = iconSize + 10 + titleMetrics.height() + 10 + messageBounds.height();
    int top = (height() - total) / 2;

    QPixmap icon = BrowserIcons::named(state.iconName).pixmap(iconSize, iconSize);
    // An icon the theme lacks gives a null pixmap, which cannot be painted on. Its space stays
    // reserved, so the texts don't move.
    if (!icon.isNull()) {
        QPainter tint(&icon);
        // SourceIn keeps the icon's alpha and replaces its colours, so the gradient shows in the
        // icon's shape. The inner scope ends this painter before the pixmap is drawn.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(icon.rect(), Theme::gradientIn(Theme::swirl(), QRectF(icon.rect())));
    }
    painter.drawPixmap((this->width() - iconSize) / 2, top, icon);
    top += iconSize + 10;

    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(0, top, this->width(), titleMetrics.height()), Qt::AlignHCenter, state.title);
    top += titleMetrics.height() + 10;

    painter.setFont(font());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(QRect(20, top, width, messageBounds.height()), Qt::AlignHCenter | Qt::TextWordWrap, state.message);
}

} // namespace Kestrova
