#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>

namespace Kestrova::Theme {

// Glows and shadows are rendered once into a pixmap and then only copied: blurring a shape
// on every frame (a graphics effect) would cost far more than the whole rest of a window.
// The result is `shape` filled with `colour`, blurred by roughly `blurRadius` points, on a
// transparent pixmap that extends `glowMargin(blurRadius)` beyond the shape's bounds on every
// side; draw it at the shape's top-left minus that margin.
QPixmap renderGlow(const QPainterPath& shape, const QColor& colour, double blurRadius, qreal devicePixelRatio);
// The same for the silhouette of an image (its alpha) scaled to `size` points.
QPixmap renderGlow(const QImage& silhouette, QSizeF size, const QColor& colour, double blurRadius, qreal devicePixelRatio);
// How far a glow of `blurRadius` reaches beyond its shape.
double glowMargin(double blurRadius);

// Blurs every channel of a premultiplied image in place with three box passes (close to a
// Gaussian of about half `radius` standard deviation, matching how shadow radii are meant).
void blurImage(QImage& image, double radius);

} // namespace Kestrova::Theme
