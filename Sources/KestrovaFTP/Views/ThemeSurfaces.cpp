/*
 * Paints the dark space backdrop and the translucent cards that lie on it. The free functions draw
 * into the painter and area they are given and keep no state; the widgets hold the settings and
 * call them from their paint events. SpaceBackground renders into a pixmap and reuses it until its
 * size, pixel ratio or intensity changes, while GlassCard draws afresh at each paint.
 */
#include "KestrovaFTP/Views/ThemeSurfaces.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QResizeEvent>

#include "KestrovaFTP/Views/ThemeGeometry.h"
#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova::Theme {

namespace {

// A soft glow: full strength up to 10 points from its centre, gone at `reach`.
void paintGlow(QPainter& painter, const QRectF& area, QPointF unitCentre, const QColor& colour, double opacity, double reach)
{
    if (opacity <= 0)
        return;
    const QPointF centre(area.left() + unitCentre.x() * area.width(), area.top() + unitCentre.y() * area.height());
    QRadialGradient gradient(centre, reach);
    gradient.setColorAt(0, withOpacity(colour, opacity));
    // `reach` must be greater than 10, because a gradient accepts stops only from 0 to 1. With a
    // reach of 520 this stop falls at about 0.019, so the glow fades over nearly the whole radius.
    gradient.setColorAt(10.0 / reach, withOpacity(colour, opacity));
    gradient.setColorAt(1, withOpacity(colour, 0));
    painter.fillRect(area, gradient);
}

} // namespace

void paintStarField(QPainter& painter, const QRectF& area, double opacity)
{
    if (opacity <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // starsFor() is given only a size, so its rectangles are relative to the area's corner. The
    // save and restore keep this shift away from the caller's painter.
    painter.translate(area.topLeft());
    for (const Star& star : starsFor(area.size())) {
        painter.setBrush(withOpacity(Qt::white, star.opacity * opacity));
        painter.drawEllipse(star.rect);
    }
    painter.restore();
}

void paintSpaceBackdrop(QPainter& painter, const QRectF& area, double intensity)
{
    QLinearGradient base(QPointF(area.center().x(), area.top()), QPointF(area.center().x(), area.bottom()));
    base.setColorAt(0, deepSpace());
    base.setColorAt(0.5, navy());
    base.setColorAt(1, deepSpace());
    painter.fillRect(area, base);
    paintGlow(painter, area, QPointF(0.85, 0.05), nebulaViolet(), 0.35 * intensity, 520);
    paintGlow(painter, area, QPointF(0.1, 0.95), glowCyan(), 0.22 * intensity, 480);
    paintStarField(painter, area, 0.55 * intensity);
}

SpaceBackground::SpaceBackground(double intensity, QWidget* parent)
    : QWidget(parent)
    , intensityValue(intensity)
{
    setPalette(darkStagePalette(palette()));
    // Qt then skips erasing the widget before a paint, so paintEvent() has to cover all of it,
    // which the full-size pixmap does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    // A backdrop says nothing to a screen reader; its children still speak for themselves.
    setAccessibleName(QString());
}

void SpaceBackground::setIntensity(double intensity)
{
    if (intensity == intensityValue)
        return;
    intensityValue = intensity;
    // paintEvent() compares only the pixmap's size, so without this the picture of the old
    // intensity would be drawn again.
    cache = QPixmap();
    update();
}

void SpaceBackground::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->size() != event->oldSize())
        cache = QPixmap();
}

void SpaceBackground::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    // The cache is measured in device pixels: 801 by 600 points at a ratio of 1.25 give 1001 by
    // 750. A move to a screen with another ratio changes that size and so renders anew.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (cache.isNull() || cache.size() != pixels) {
        cache = QPixmap(pixels);
        cache.setDevicePixelRatio(ratio);
        QPainter painter(&cache);
        paintSpaceBackdrop(painter, QRectF(QPointF(0, 0), QSizeF(size())), intensityValue);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, cache);
}

GlassCard::GlassCard(double cornerRadius, bool highlighted, QWidget* parent)
    : QWidget(parent)
    , radius(cornerRadius)
    , highlighted(highlighted)
{
}

void GlassCard::setCornerRadius(double cornerRadius)
{
    if (cornerRadius == radius)
        return;
    radius = cornerRadius;
    update();
}

void GlassCard::setHighlighted(bool value)
{
    if (value == highlighted)
        return;
    highlighted = value;
    update();
}

void GlassCard::paintCard(QPainter& painter, const QRectF& area, double cornerRadius, bool highlighted)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(area, cornerRadius, cornerRadius);
    painter.fillPath(outline, withOpacity(Qt::white, highlighted ? 0.1 : 0.055));
    // The border lies inside the edge: the outline inset by half the line.
    const double line = highlighted ? 1.2 : 1.0;
    const QRectF inner = area.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QPen pen;
    pen.setWidthF(line);
    if (highlighted) {
        QLinearGradient border(area.topLeft(), area.bottomRight());
        border.setColorAt(0, withOpacity(glowCyan(), 0.8));
        border.setColorAt(1, withOpacity(nebulaViolet(), 0.8));
        pen.setBrush(border);
    } else {
        pen.setColor(withOpacity(Qt::white, 0.09));
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // An 18 point corner with a 1.2 line is drawn at 17.4, which keeps the border parallel to the
    // fill's edge. A radius smaller than half the line stops at zero.
    const double innerRadius = std::max(0.0, cornerRadius - line / 2);
    painter.drawRoundedRect(inner, innerRadius, innerRadius);
    painter.restore();
}

void GlassCard::setGrowsOnHover(bool grows)
{
    growsOnHover = grows;
    update();
}

void GlassCard::setPaintScale(double paintScale)
{
    const double clamped = std::clamp(paintScale, 1.0, largestScale);
    if (clamped == scale)
        return;
    scale = clamped;
    update();
}

void GlassCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF whole(rect());
    // A growing card 400 wide rests at 400 / 1.005, about 398, and fills its 400 at the largest
    // scale. For other cards the stored scale has no effect.
    const double factor = growsOnHover ? scale / largestScale : 1.0;
    const QSizeF drawn = whole.size() * factor;
    QRectF area(QPointF(0, 0), drawn);
    area.moveCenter(whole.center());
    paintCard(painter, area, radius, highlighted);
}

} // namespace Kestrova::Theme
