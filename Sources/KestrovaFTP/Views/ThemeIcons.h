#pragma once

#include <QIcon>
#include <QString>

namespace Kestrova::Theme {

// An icon by its freedesktop name ("folder", "go-up", "view-refresh"…) from the desktop's
// icon theme, with a drawn stand-in for the names the windows use, so a bare system without
// an icon theme still shows them. An unknown name without a themed icon gives a null icon.
QIcon icon(const QString& freedesktopName);

// The drawn stand-in alone; a null icon for a name without one.
QIcon drawnIcon(const QString& freedesktopName);

// The names that have a drawn stand-in.
QStringList iconNamesWithFallback();

} // namespace Kestrova::Theme
