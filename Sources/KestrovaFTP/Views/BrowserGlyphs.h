#pragma once

#include <QIcon>
#include <QString>

// Drawn stand-ins for the freedesktop icons the browser window uses beyond the theme's own
// set, so a system without an icon theme still shows every button and state. The transfers
// window draws its bar with them too, to match the glyphs of its rows.
namespace Kestrova::BrowserGlyphs {

// The drawn icon for that freedesktop name, or a null icon when there is none.
QIcon drawn(const QString& freedesktopName);

} // namespace Kestrova::BrowserGlyphs
