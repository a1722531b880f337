#pragma once

#include <functional>

#include <QIcon>
#include <QString>

class QPainter;
class QRectF;
class QColor;

namespace Kestrova::Theme {

// Sets up icon look-up as the application wants it, once, before the first window: adds the
// data folders' icon folders (some platforms give Qt none) and notes whether the desktop names
// an icon theme of its own. When it does not, the drawn glyphs win over the older full-colour
// icons Qt would otherwise fall back to, and Adwaita answers only the names without a drawing.
void setUpIcons();

// Whether the desktop named an icon theme of its own when setUpIcons() ran.
bool desktopNamesIconTheme();

// An icon by its freedesktop name ("folder", "go-up", "view-refresh"…): from the desktop's icon
// theme when it names one, else the drawn stand-in where there is one. An unknown name without
// a themed icon gives a null icon.
QIcon icon(const QString& freedesktopName);

// The drawn stand-in alone; a null icon for a name without one.
QIcon drawnIcon(const QString& freedesktopName);

// Paints one icon into the given square in the given colour.
using IconDrawing = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// An icon painted by `drawing` at whatever size and state is asked, in the text colour of
// the palette at the time it is painted (faded to `disabledOpacity` when disabled).
QIcon drawnIcon(IconDrawing drawing);

// A disabled glyph keeps under a third of its ink, so a toolbar's unavailable commands read as
// unavailable at a glance.
inline constexpr double disabledOpacity = 0.3;

// The names that have a drawn stand-in.
QStringList iconNamesWithFallback();

} // namespace Kestrova::Theme
