/*
 * Renders a blurred, single-colour copy of a path or of an image's alpha into a pixmap. Both
 * renderGlow() overloads size a transparent image with glowMargin(), paint the sharp shape inset
 * by that margin, blur it with blurImage() and tag the pixmap with the device pixel ratio.
 * blurImage() in turn runs boxPass() over rows and columns. Sizes are in points until the
 * painter's scale and the multiplied blur radius turn them into pixels.
 */
#include "KestrovaFTP/Views/ThemeGlow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainter>

namespace Kestrova::Theme {

namespace {

// One box pass along a line of `count` pixels `stride` apart, four channels each.
void boxPass(uchar* line, int count, int stride, int halfWidth, std::vector<int>& scratch)
{
    if (halfWidth <= 0 || count <= 0)
        return;
    scratch.assign(std::size_t(count) * 4, 0);
    // Averages come from this copy, because the line is overwritten while later windows still need
    // its old values. The stride counts bytes: 4 along a row, the image's bytes per line down a
    // column.
    for (int index = 0; index < count; ++index)
        for (int channel = 0; channel < 4; ++channel)
            scratch[std::size_t(index) * 4 + channel] = line[std::size_t(index) * stride + channel];
    const int window = 2 * halfWidth + 1;
    int sums[4] = {0, 0, 0, 0};
    const auto at = [&](int index, int channel) {
        // Outside the line counts as transparent: the pixmaps carry their own margins.
        return index < 0 || index >= count ? 0 : scratch[std::size_t(index) * 4 + channel];
    };
    for (int index = -halfWidth; index <= halfWidth; ++index)
        for (int channel = 0; channel < 4; ++channel)
            sums[channel] += at(index, channel);
    for (int index = 0; index < count; ++index) {
        for (int channel = 0; channel < 4; ++channel) {
            line[std::size_t(index) * stride + channel] = uchar(sums[channel] / window);
            // Sliding the window adds one pixel and drops one, so the cost per pixel does not grow
            // with the radius. With halfWidth 1, the values 0, 90, 0 keep a sum of 90 at each step
            // and become 30, 30, 30.
            sums[channel] += at(index + halfWidth + 1, channel) - at(index - halfWidth, channel);
        }
    }
}

} // namespace

double glowMargin(double blurRadius)
{
    // Three passes reach three half-widths, and a half-width is about half the radius, hence 1.5;
    // radius 20 gives 31.
    return std::ceil(std::max(blurRadius, 0.0) * 1.5) + 1;
}

void blurImage(QImage& image, double radius)
{
    if (radius <= 0 || image.isNull())
        return;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three passes of half-width b spread like a Gaussian with sigma sqrt(b(b+1)); shadow
    // radii are about twice their sigma.
    const double sigma = radius / 2.0;
    // Solves b(b+1) = sigma squared for b: radius 20 gives sigma 10 and b about 9.51, rounded to
    // 10.
    const int halfWidth = std::max(1, int(std::lround((std::sqrt(1 + 4 * sigma * sigma) - 1) / 2)));
    const int width = image.width();
    const int height = image.height();
    std::vector<int> scratch;
    for (int pass = 0; pass < 3; ++pass) {
        for (int row = 0; row < height; ++row)
            boxPass(image.scanLine(row), width, 4, halfWidth, scratch);
        for (int column = 0; column < width; ++column)
            boxPass(image.bits() + std::size_t(column) * 4, height, int(image.bytesPerLine()), halfWidth, scratch);
    }
}

QPixmap renderGlow(const QPainterPath& shape, const QColor& colour, double blurRadius, qreal devicePixelRatio)
{
    const double margin = glowMargin(blurRadius);
    const QRectF bounds = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    const QSize pixels = (bounds.size() * devicePixelRatio).toSize().expandedTo(QSize(1, 1));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the blur touches the image's pixels.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.translate(-bounds.topLeft());
        painter.fillPath(shape, colour);
    }
    blurImage(image, blurRadius * devicePixelRatio);
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap renderGlow(const QImage& silhouette, QSizeF size, const QColor& colour, double blurRadius, qreal devicePixelRatio)
{
    const double margin = glowMargin(blurRadius);
    const QSizeF full(size.width() + 2 * margin, size.height() + 2 * margin);
    QImage image((full * devicePixelRatio).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.drawImage(QRectF(QPointF(margin, margin), size), silhouette);
        // SourceIn keeps the alpha already painted and replaces its colour, so only the silhouette
        // takes the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), full), colour);
    }
    blurImage(image, blurRadius * devicePixelRatio);
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace Kestrova::Theme
