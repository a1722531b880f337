#pragma once

#include <QColor>
#include <QGradientStops>
#include <QLinearGradient>
#include <QPalette>
#include <QPointF>
#include <QRectF>

namespace Kestrova::Theme {

// The two appearances the adaptive colours know. Qt has no appearance object: the dark one
// is whatever palette paints light text on a darker window.
enum class Appearance { light, dark };

// Dark when the window colour is darker than the text drawn on it, so a dark desktop theme,
// a high-contrast dark theme and the stage's own dark palette all count as dark.
Appearance appearanceOf(const QPalette& palette);

// A palette the dark stages (backdrop, prompts, connecting screen) give their content, so
// that adaptive colours and standard widgets placed on them resolve as dark.
QPalette darkStagePalette(const QPalette& base);

// Brand colours: the same in every appearance.
const QColor& deepSpace();
const QColor& navy();
const QColor& kestrovaBlue();
const QColor& ringBlue();
const QColor& glowCyan();
const QColor& nebulaViolet();
const QColor& steel();
// The tint of every window; the same value as kestrovaBlue().
const QColor& accent();

// Colours that follow the appearance: a brighter variant on dark surfaces, a deeper one on
// light ones. Resolved each time they are drawn, so a theme switch recolours at once.
QColor warning(Appearance appearance);
QColor danger(Appearance appearance);
QColor success(Appearance appearance);
QColor raised(Appearance appearance);
// In the light appearance the canvas is the palette's own text-background colour (Base).
QColor canvas(const QPalette& palette);

inline QColor warning(const QPalette& palette) { return warning(appearanceOf(palette)); }
inline QColor danger(const QPalette& palette) { return danger(appearanceOf(palette)); }
inline QColor success(const QPalette& palette) { return success(appearanceOf(palette)); }
inline QColor raised(const QPalette& palette) { return raised(appearanceOf(palette)); }

// A linear gradient in unit coordinates of the area it fills: x from the leading edge (0)
// to the trailing edge (1), y from the top (0) to the bottom (1); stops evenly spread.
struct GradientRecipe {
    QGradientStops stops;
    QPointF start;
    QPointF end;
};

// Cyan → brand blue → violet, leading to trailing: progress fills and empty-state icons.
const GradientRecipe& swirl();
// Bright blue → violet, top leading to bottom trailing: primary buttons.
const GradientRecipe& primaryFill();
// Cyan → brand blue, top to bottom: folder icons.
const GradientRecipe& folderFill();

// The recipe laid over `area` (leading is the left edge; the windows are left-to-right).
QLinearGradient gradientIn(const GradientRecipe& recipe, const QRectF& area);

// `colour` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor colour, qreal opacity);

// `over` laid on the opaque `under` by its opacity: the colour a reader sees.
QColor composited(const QColor& over, const QColor& under);

// The contrast ratio of two colours as the web's accessibility guidelines measure it, from
// 1 (the same) to 21 (black on white); `text` is laid on the opaque `background` first.
double contrastRatio(const QColor& text, const QColor& background);

// Body text needs 4.5:1 to read for people with low vision.
inline constexpr double legibleContrast = 4.5;

// `text` as it is when it already reads on `background`; otherwise moved toward black on a
// light background or white on a dark one, just far enough to reach `legibleContrast`. The
// Parts' triples reach it on the theme's own surfaces; a desktop theme's window colour may
// sit between, and the text must still read there.
QColor legibleOn(const QColor& text, const QColor& background);

} // namespace Kestrova::Theme
