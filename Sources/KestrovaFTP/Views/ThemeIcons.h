#pragma once

#include <functional>

#include <QIcon>
#include <QString>

class QPainter;
class QRectF;
class QColor;

namespace Kestrova::Theme {

// An icon by its freedesktop name ("folder", "go-up", "view-refresh"…) from the desktop's
// icon theme, with a drawn stand-in for the names the windows use, so a bare system without
// an icon theme still shows them. An unknown name without a themed icon gives a null icon.
QIcon icon(const QString& freedesktopName);

// The drawn stand-in alone; a null icon for a name without one.
QIcon drawnIcon(const QString& freedesktopName);

// Paints one icon into the given square in the given colour.
using IconDrawing = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// An icon painted by `drawing` at whatever size and state is asked, in the text colour of
// the palette at the time it is painted (faded when disabled).
QIcon drawnIcon(IconDrawing drawing);

// The names that have a drawn stand-in.
QStringList iconNamesWithFallback();

} // namespace Kestrova::Theme
