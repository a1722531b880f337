/*
 * Computes the numbers the theme paints with: star positions, the progress fill and its spoken
 * text, and the looks of badges and buttons. starsFor() sizes its list with starCount() and draws
 * from a fresh StarSequence, so no state carries over between calls. Results depend on the
 * arguments, plus the palette for badge tints and the installed translation for spoken text.
 */
#include "KestrovaFTP/Views/ThemeGeometry.h"

#include <cmath>

#include <QCoreApplication>

#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova::Theme {

double StarSequence::next()
{
    state = state * multiplier + increment; // wraps modulo 2^64 by unsigned arithmetic
    return double(state >> 11) * 0x1.0p-53;
}

int starCount(QSizeF size)
{
    // Written as a negated comparison so that a NaN side also gives 0 instead of reaching the cast
    // below.
    if (!(size.width() > 0) || !(size.height() > 0))
        return 0;
    return int(std::floor(size.width() * size.height() / 2600.0));
}

std::vector<Star> starsFor(QSizeF size)
{
    const int count = starCount(size);
    std::vector<Star> stars;
    stars.reserve(std::size_t(count));
    StarSequence sequence;
    // Each star takes four draws in the order x, y, radius, opacity; adding or reordering a draw
    // changes the whole field. The fractions for a given index stay the same, so positions stretch
    // with the area.
    for (int index = 0; index < count; ++index) {
        const double x = sequence.next() * size.width();
        const double y = sequence.next() * size.height();
        const double radius = 0.35 + 0.9 * sequence.next();
        const double opacity = 0.15 + 0.6 * sequence.next();
        stars.push_back({QRectF(x, y, 2 * radius, 2 * radius), opacity});
    }
    return stars;
}

double progressFillWidth(double barWidth, std::optional<double> value)
{
    const double width = std::max(barWidth, 0.0);
    if (!value)
        return width;
    double fraction = *value;
    if (std::isnan(fraction) || fraction < 0)
        fraction = 0;
    fraction = std::min(fraction, 1.0);
    // The minimum applies last: on a bar 200 wide, 0.01 gives 2 and is drawn as 6, and so is 0.
    return std::max(6.0, width * fraction);
}

QString progressAccessibleValue(std::optional<double> value)
{
    if (!value)
        return QCoreApplication::translate("SwirlProgress", "In progress");
    const double percent = std::trunc(*value * 100);
    // A value that is not a number, or too large for the count, still reads as a number.
    const long long whole = std::isfinite(percent) && std::abs(percent) < 9.0e18 ? static_cast<long long>(percent) : 0;
    return QCoreApplication::translate("SwirlProgress", "%1 percent").arg(whole);
}

BadgeLook badgeLook(ServerProtocol serverProtocol, Appearance appearance)
{
    switch (serverProtocol) {
    case ServerProtocol::sftp:
        return {glowCyan(), false};
    case ServerProtocol::ftp:
        return {warning(appearance), true};
    case ServerProtocol::ftpsExplicit:
    case ServerProtocol::ftpsImplicit:
        return {nebulaViolet(), false};
    }
    return {glowCyan(), false};
}

ButtonLook buttonLook(ButtonKind kind, bool enabled, bool pressed)
{
    if (kind == ButtonKind::primary) {
        if (!enabled)
            return {0.45, 1, 0, 0};
        return {pressed ? 0.85 : 1, pressed ? 0.98 : 1, 0.45, 0};
    }
    const double fill = pressed ? 0.16 : 0.08;
    return {enabled ? 1 : 0.45, 1, 0, fill};
}

} // namespace Kestrova::Theme
