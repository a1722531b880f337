#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "KestrovaCore/Model/ServerProtocol.h"
#include "KestrovaFTP/Views/ThemePalette.h"

// The numbers behind the theme's drawings, kept apart from the painting so they can be
// checked without a window.
namespace Kestrova::Theme {

// One star of the backdrop: the rectangle its dot is inscribed in, and its opacity.
struct Star {
    QRectF rect;
    double opacity = 0;
    bool operator==(const Star&) const = default;
};

// A 64-bit linear congruential generator with a fixed start, so the star field looks the
// same on every redraw and every machine.
class StarSequence {
public:
    static constexpr std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    static constexpr std::uint64_t multiplier = 0x5851F42D4C957F2DULL;
    static constexpr std::uint64_t increment = 0x14057B7EF767814FULL;

    // A fraction from 0 up to, but not including, 1 (the top 53 bits of the new state).
    double next();

private:
    std::uint64_t state = seed;
};

// About one star per 2600 square points of the area; none for an empty or negative size.
int starCount(QSizeF size);
// The stars of an area, first to last: a larger area keeps the first stars and adds more.
std::vector<Star> starsFor(QSizeF size);

// The width of the progress fill on a bar `barWidth` wide: none is indeterminate (the
// whole bar); a value is limited to 0...1 (NaN and negatives count as 0) and never draws
// narrower than 6 points.
double progressFillWidth(double barWidth, std::optional<double> value);
// What a screen reader says for the bar: "In progress", or the whole percent, truncated
// toward zero and not limited (1.2 reads "120 percent").
QString progressAccessibleValue(std::optional<double> value);

// A server's badge: the tint of its centre and whether its lock is open.
struct BadgeLook {
    QColor tint;
    bool lockOpen = false;
};
// Plain FTP takes the warning colour of the appearance the badge is drawn in.
BadgeLook badgeLook(ServerProtocol serverProtocol, Appearance appearance);

// The two button looks and the states they draw in.
enum class ButtonKind { primary, glass };
struct ButtonLook {
    double opacity = 1;
    double scale = 1;
    double glowOpacity = 0;   // the blue glow under a primary button
    double fillOpacity = 0;   // the white fill of a glass button
};
ButtonLook buttonLook(ButtonKind kind, bool enabled, bool pressed);

} // namespace Kestrova::Theme
