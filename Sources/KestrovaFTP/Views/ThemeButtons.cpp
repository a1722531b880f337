/*
 * Draws two capsule-shaped push buttons, a primary one with gradient and glow and a plainer glass
 * one, with the same helpers. The size hint, the painting and the mouse test share one geometry:
 * the capsule is the widget less glowRoom on each side. The label's horizontal margin and font are
 * given separately to the size hint and to the painting, so they have to change together, or
 * labels may be elided. The enabled and pressed states reach the painting through buttonLook().
 */
#include "KestrovaFTP/Views/ThemeButtons.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

#include "KestrovaFTP/Views/ThemeGeometry.h"
#include "KestrovaFTP/Views/ThemeGlow.h"
#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova::Theme {

namespace {

// Room around a primary button's capsule for its glow, which a widget cannot paint
// outside its own rectangle. Glass buttons keep the same room so both line up in a row.
constexpr int glowRoom = 8;
constexpr int iconSize = 14;
constexpr int iconGap = 6;

QFont labelFont(const QFont& base, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(13);
    font.setWeight(weight);
    return font;
}

// A label 41.3 wide with an icon counts 42 + 14 + 6 = 62, and with margins of 16 the capsule is 94
// wide. An icon without text takes no gap, and the taller of the two sets the height. The glow's
// room is not included; the callers add it.
QSize capsuleSize(const QPushButton& button, const QFont& font, int horizontalMargin, int verticalMargin)
{
    // Fractional advances rounded up: a label one pixel short would be elided.
    const QFontMetricsF metrics(font);
    double width = std::ceil(metrics.horizontalAdvance(button.text()));
    if (!button.icon().isNull())
        width += iconSize + (button.text().isEmpty() ? 0 : iconGap);
    const double height = std::max(std::ceil(metrics.height()), button.icon().isNull() ? 0.0 : double(iconSize));
    return {int(width) + 2 * horizontalMargin, int(height) + 2 * verticalMargin};
}

QRectF capsuleRect(const QWidget& button)
{
    return QRectF(button.rect()).adjusted(glowRoom, glowRoom, -glowRoom, -glowRoom);
}

QPainterPath capsulePath(const QRectF& area)
{
    QPainterPath path;
    // Half the shorter side turns the ends into full semicircles: 94 by 32 gives a radius of 16.
    const double radius = std::min(area.width(), area.height()) / 2;
    path.addRoundedRect(area, radius, radius);
    return path;
}

void paintLabel(QPainter& painter, const QPushButton& button, const QRectF& area, const QFont& font, const QColor& colour)
{
    painter.setFont(font);
    painter.setPen(colour);
    const QFontMetricsF metrics(font);
    const bool hasIcon = !button.icon().isNull();
    const double textWidth = metrics.horizontalAdvance(button.text());
    const double contentWidth = textWidth + (hasIcon ? iconSize + (button.text().isEmpty() ? 0 : iconGap) : 0);
    double x = area.center().x() - contentWidth / 2;
    if (hasIcon) {
        // The glyph takes the label's colour: a dark theme glyph on the bright fill of a primary
        // button, or a faded one beside a white label, would not read.
        const QRectF iconArea(x, area.center().y() - iconSize / 2.0, iconSize, iconSize);
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        QPixmap glyph = button.icon().pixmap(QSize(iconSize, iconSize), ratio,
            button.isEnabled() ? QIcon::Normal : QIcon::Disabled);
        if (!glyph.isNull()) {
            QPainter tint(&glyph);
            // This mode keeps the glyph's transparency and replaces its colour alone.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRect(QPoint(0, 0), glyph.size()), colour);
            tint.end();
            // The target is in logical units, the source in the pixmap's own pixels, of which a
            // high-density screen has more.
            painter.drawPixmap(iconArea, glyph, QRectF(QPointF(0, 0), QSizeF(glyph.size())));
        }
        x += iconSize + iconGap;
    }
    // Elided only when the button really got less room than its label needs.
    const double room = area.right() + 1 - x;
    const QString shown = textWidth <= room ? button.text() : metrics.elidedText(button.text(), Qt::ElideRight, room);
    const QRectF textArea(x, area.top(), std::max(textWidth, room) + 1, area.height());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

void paintBorderInside(QPainter& painter, const QRectF& area, const QColor& colour)
{
    // Half the pen's width, so the stroke stays within the capsule rather than straddling its
    // edge.
    const QRectF inner = area.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colour, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(capsulePath(inner));
}

// Keyboard users need to see where the focus is; the capsule gets an accent ring.
void paintFocusRing(QPainter& painter, const QPushButton& button, const QRectF& area)
{
    if (!button.hasFocus() || button.focusPolicy() == Qt::NoFocus)
        return;
    painter.setPen(QPen(withOpacity(glowCyan(), 0.9), 2.0));
    painter.setBrush(Qt::NoBrush);
    // With a pen of 2 the ring covers 1.5 to 3.5 outside the capsule, within the 8 of glowRoom;
    // one reaching further than that would be cut off at the widget's edge.
    painter.drawPath(capsulePath(area.adjusted(-2.5, -2.5, 2.5, 2.5)));
}

} // namespace

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

PrimaryButton::PrimaryButton(const QIcon& icon, const QString& text, QWidget* parent)
    : PrimaryButton(text, parent)
{
    setIcon(icon);
}

QSize PrimaryButton::sizeHint() const
{
    return capsuleSize(*this, labelFont(font(), QFont::DemiBold), 16, 8) + QSize(2 * glowRoom, 2 * glowRoom);
}

QSize PrimaryButton::minimumSizeHint() const
{
    // The full hint is also the minimum, so a layout does not squeeze the label into eliding.
    return sizeHint();
}

bool PrimaryButton::hitButton(const QPoint& position) const
{
    // A click in the glow's room or outside the round ends does not count. The capsule is taken
    // unscaled, so a scaled look does not move the edge from under the pointer.
    return capsulePath(capsuleRect(*this)).contains(QPointF(position));
}

void PrimaryButton::paintEvent(QPaintEvent*)
{
    const ButtonLook look = buttonLook(ButtonKind::primary, isEnabled(), isDown());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity);
    const QRectF capsule = capsuleRect(*this);
    // Scales about the capsule's centre: moved to the origin, scaled, moved back. Without the two
    // moves a shrunken button would drift toward the top left corner.
    painter.translate(capsule.center());
    painter.scale(look.scale, look.scale);
    painter.translate(-capsule.center());

    if (look.glowOpacity > 0) {
        const qreal ratio = devicePixelRatioF();
        const QPainterPath shape = capsulePath(QRectF(QPointF(0, 0), capsule.size()));
        const double margin = glowMargin(10);
        const QSize expected = ((capsule.size() + QSizeF(2 * margin, 2 * margin)) * ratio).toSize();
        // The glow is rendered again only when the capsule's size in device pixels changes, be it
        // by a resize or a new pixel ratio. The expected size has to agree with what renderGlow()
        // returns, or each paint would render anew.
        if (glowCache.isNull() || glowCache.size() != expected)
            glowCache = renderGlow(shape, withOpacity(kestrovaBlue(), 0.45), 10, ratio);
        // The pixmap is larger than the capsule by the margin on each side, hence the shift back;
        // the extra 3 lets the glow sit slightly lower than the button.
        painter.drawPixmap(capsule.topLeft() + QPointF(-margin, -margin + 3), glowCache);
    }
    const QPainterPath capsulePathValue = capsulePath(capsule);
    painter.fillPath(capsulePathValue, gradientIn(primaryFill(), capsule));
    paintBorderInside(painter, capsule, withOpacity(Qt::white, 0.22));
    paintLabel(painter, *this, capsule.adjusted(16, 0, -16, 0), labelFont(font(), QFont::DemiBold), Qt::white);
    paintFocusRing(painter, *this, capsule);
}

GlassButton::GlassButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
}

GlassButton::GlassButton(const QIcon& icon, const QString& text, QWidget* parent)
    : GlassButton(text, parent)
{
    setIcon(icon);
}

void GlassButton::setDestructive(bool value)
{
    if (value == destructive)
        return;
    destructive = value;
    update();
}

QSize GlassButton::sizeHint() const
{
    // Seven points above and below the label; the capsule is as tall as a primary button's
    // minus two, which is how the two looks sit together in a row.
    return capsuleSize(*this, labelFont(font(), QFont::Medium), 14, 7) + QSize(2 * glowRoom, 2 * glowRoom);
}

QSize GlassButton::minimumSizeHint() const
{
    return sizeHint();
}

bool GlassButton::hitButton(const QPoint& position) const
{
    return capsulePath(capsuleRect(*this)).contains(QPointF(position));
}

void GlassButton::paintEvent(QPaintEvent*)
{
    const ButtonLook look = buttonLook(ButtonKind::glass, isEnabled(), isDown());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity);
    const QRectF capsule = capsuleRect(*this);
    // The opacity and the fill take their values from the look here; unlike the primary button,
    // the capsule isn't scaled.
    painter.fillPath(capsulePath(capsule), withOpacity(Qt::white, look.fillOpacity));
    paintBorderInside(painter, capsule, withOpacity(Qt::white, 0.14));
    // The danger colour is picked from the current palette at each paint, so it follows a palette
    // change.
    const QColor labelColour = destructive ? danger(palette()) : withOpacity(Qt::white, 0.92);
    paintLabel(painter, *this, capsule.adjusted(14, 0, -14, 0), labelFont(font(), QFont::Medium), labelColour);
    paintFocusRing(painter, *this, capsule);
}

} // namespace Kestrova::Theme
