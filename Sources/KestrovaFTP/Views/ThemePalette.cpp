/*
 * Supplies the theme's colours and gradients and the arithmetic on them. Fixed colours are static
 * objects handed out by reference, while adaptive ones are pairs resolved by an appearance that is
 * read from a QPalette. Gradients are kept as recipes in unit coordinates and mapped onto a
 * rectangle when something is painted. The contrast functions first flatten translucent colours
 * onto what lies behind them, since luminance needs an opaque colour, and legibleOn builds on them
 * to shift a colour until it can be read.
 */
#include "KestrovaFTP/Views/ThemePalette.h"

#include <algorithm>
#include <cmath>

namespace Kestrova::Theme {

namespace {

QColor rgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0F);
}

// One adaptive colour: the dark triple, then the light one.
struct AdaptivePair {
    QColor dark;
    QColor light;
    QColor resolve(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
};

const AdaptivePair& warningPair()
{
    // Built on first use and kept until the program ends, so the reference stays valid and the
    // order in which files initialise their statics does not matter. The other pairs and colours
    // work the same way.
    static const AdaptivePair pair{rgb(1.0, 0.62, 0.24), rgb(0.6, 0.28, 0.0)};
    return pair;
}

const AdaptivePair& dangerPair()
{
    static const AdaptivePair pair{rgb(1.0, 0.36, 0.4), rgb(0.75, 0.1, 0.16)};
    return pair;
}

const AdaptivePair& successPair()
{
    static const AdaptivePair pair{rgb(0.3, 0.85, 0.62), rgb(0.04, 0.47, 0.3)};
    return pair;
}

const AdaptivePair& raisedPair()
{
    static const AdaptivePair pair{rgb(0.067, 0.094, 0.188), rgb(0.965, 0.972, 0.988)};
    return pair;
}

QGradientStops evenlySpread(std::initializer_list<QColor> colours)
{
    QGradientStops stops;
    const auto count = colours.size();
    qsizetype index = 0;
    for (const QColor& colour : colours) {
        // Three colours land at 0, 0.5 and 1. A single one is put at 0 because the division would
        // have a zero divisor.
        stops.append({count == 1 ? 0.0 : double(index) / double(count - 1), colour});
        ++index;
    }
    return stops;
}

} // namespace

Appearance appearanceOf(const QPalette& palette)
{
    // Comparing the two colours needs no fixed threshold; equal lightness counts as light. The
    // active group is used, so the answer does not change when a window loses focus.
    const int window = palette.color(QPalette::Active, QPalette::Window).lightness();
    const int text = palette.color(QPalette::Active, QPalette::WindowText).lightness();
    return window < text ? Appearance::dark : Appearance::light;
}

QPalette darkStagePalette(const QPalette& base)
{
    QPalette palette = base;
    const QColor text(255, 255, 255);
    const QColor dimText = withOpacity(text, 0.45);
    // Each group is set, or an unfocused or disabled widget would show the base palette's colours.
    // Roles not named here keep their values from the base.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, deepSpace());
        palette.setColor(group, QPalette::WindowText, disabled ? dimText : text);
        palette.setColor(group, QPalette::Base, rgb(0.043, 0.063, 0.137));
        palette.setColor(group, QPalette::AlternateBase, raisedPair().dark);
        palette.setColor(group, QPalette::Text, disabled ? dimText : text);
        palette.setColor(group, QPalette::Button, raisedPair().dark);
        palette.setColor(group, QPalette::ButtonText, disabled ? dimText : text);
        palette.setColor(group, QPalette::PlaceholderText, withOpacity(steel(), 0.7));
        palette.setColor(group, QPalette::Highlight, accent());
        palette.setColor(group, QPalette::HighlightedText, text);
        palette.setColor(group, QPalette::Link, glowCyan());
        palette.setColor(group, QPalette::ToolTipBase, navy());
        palette.setColor(group, QPalette::ToolTipText, text);
    }
    return palette;
}

const QColor& deepSpace()
{
    static const QColor colour = rgb(0.024, 0.043, 0.122);
    return colour;
}

const QColor& navy()
{
    static const QColor colour = rgb(0.047, 0.094, 0.224);
    return colour;
}

const QColor& kestrovaBlue()
{
    static const QColor colour = rgb(0.102, 0.435, 0.878);
    return colour;
}

const QColor& ringBlue()
{
    static const QColor colour = rgb(0.039, 0.373, 0.706);
    return colour;
}

const QColor& glowCyan()
{
    static const QColor colour = rgb(0.133, 0.765, 0.949);
    return colour;
}

const QColor& nebulaViolet()
{
    static const QColor colour = rgb(0.545, 0.361, 0.965);
    return colour;
}

const QColor& steel()
{
    static const QColor colour = rgb(0.663, 0.706, 0.776);
    return colour;
}

const QColor& accent()
{
    return kestrovaBlue();
}

QColor warning(Appearance appearance)
{
    return warningPair().resolve(appearance);
}

QColor danger(Appearance appearance)
{
    return dangerPair().resolve(appearance);
}

QColor success(Appearance appearance)
{
    return successPair().resolve(appearance);
}

QColor raised(Appearance appearance)
{
    return raisedPair().resolve(appearance);
}

QColor canvas(const QPalette& palette)
{
    // The dark canvas is a fixed colour, the same triple that darkStagePalette uses for Base, so
    // the two have to change together. The light one follows the palette.
    if (appearanceOf(palette) == Appearance::dark)
        return rgb(0.043, 0.063, 0.137);
    return palette.color(QPalette::Active, QPalette::Base);
}

const GradientRecipe& swirl()
{
    // The points are fractions of the painted area: here from the middle of the left edge to the
    // middle of the right one, so the colours run horizontally.
    static const GradientRecipe recipe{
        evenlySpread({glowCyan(), kestrovaBlue(), nebulaViolet()}), QPointF(0, 0.5), QPointF(1, 0.5)};
    return recipe;
}

const GradientRecipe& primaryFill()
{
    // The bright blue exists only here: it lifts the top of the buttons above the brand blue.
    static const GradientRecipe recipe{
        evenlySpread({rgb(0.16, 0.52, 0.98), nebulaViolet()}), QPointF(0, 0), QPointF(1, 1)};
    return recipe;
}

const GradientRecipe& folderFill()
{
    static const GradientRecipe recipe{evenlySpread({glowCyan(), kestrovaBlue()}), QPointF(0.5, 0), QPointF(0.5, 1)};
    return recipe;
}

QLinearGradient gradientIn(const GradientRecipe& recipe, const QRectF& area)
{
    // Maps a unit point into the area: 0.5 across an area that starts at 10 and is 200 wide gives
    // 110. The result is tied to that rectangle and must be made anew for another.
    const auto at = [&](QPointF unit) {
        return QPointF(area.left() + unit.x() * area.width(), area.top() + unit.y() * area.height());
    };
    QLinearGradient gradient(at(recipe.start), at(recipe.end));
    gradient.setStops(recipe.stops);
    return gradient;
}

QColor withOpacity(QColor colour, qreal opacity)
{
    // Multiplies the alpha already there instead of replacing it: a colour at 0.5 with opacity 0.4
    // ends at 0.2. The colour is passed by value, so the caller's stays unchanged.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

QColor composited(const QColor& over, const QColor& under)
{
    // The lower colour's own alpha is ignored and the result is opaque. A channel of 1.0 at alpha
    // 0.14 over 0.5 gives 0.14 + 0.43 = 0.57.
    const double alpha = over.alphaF();
    const auto blend = [alpha](double top, double bottom) { return top * alpha + bottom * (1.0 - alpha); };
    return QColor::fromRgbF(float(blend(over.redF(), under.redF())), float(blend(over.greenF(), under.greenF())),
        float(blend(over.blueF(), under.blueF())), 1.0F);
}

namespace {

double relativeLuminance(const QColor& colour)
{
    // Undoes the sRGB curve, because the weights below apply to linear light. They add up to 1, so
    // white gives 1 and black 0.
    const auto linear = [](double component) {
        return component <= 0.04045 ? component / 12.92 : std::pow((component + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

} // namespace

double contrastRatio(const QColor& text, const QColor& background)
{
    // The order matters: a translucent background is flattened onto white first, then the text
    // onto that result.
    const QColor opaqueBackground = composited(background, Qt::white);
    const double first = relativeLuminance(composited(text, opaqueBackground));
    const double second = relativeLuminance(opaqueBackground);
    // Putting the lighter one on top makes the ratio at least 1 whichever colour is the text. The
    // 0.05 keeps the divisor above zero and limits the ratio to 1.05 / 0.05 = 21.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor legibleOn(const QColor& text, const QColor& background)
{
    // A colour that already reads well comes back untouched, alpha included; a moved one is always
    // opaque.
    if (contrastRatio(text, background) >= legibleContrast)
        return text;
    const QColor opaqueBackground = composited(background, Qt::white);
    // Near 0.18 black and white contrast about equally, 0.23 / 0.05 = 4.6 against 1.05 / 0.23 =
    // 4.57, so this picks the target with more contrast to gain.
    const QColor target = relativeLuminance(opaqueBackground) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    const QColor start = composited(text, opaqueBackground);
    // Each step mixes from the start colour, not from the previous step: step 5 is a quarter of
    // the way and step 20 is the target itself. The loop therefore ends at pure black or white at
    // the latest.
    QColor moved = start;
    // Small steps keep the hue recognisable: the warning stays orange, only deeper or brighter.
    for (int step = 1; step <= 20 && contrastRatio(moved, opaqueBackground) < legibleContrast; ++step)
        moved = composited(withOpacity(target, step / 20.0), start);
    return moved;
}

} // namespace Kestrova::Theme
