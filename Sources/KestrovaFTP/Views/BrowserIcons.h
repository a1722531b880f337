#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include "KestrovaFTP/Views/FileTableTexts.h"

// Icons of the browser window: freedesktop theme names, tinted so that they read the same on
// light and dark windows.
namespace Kestrova::BrowserIcons {

// The theme icon of that name; its "-symbolic" variant, or a stock icon of the style, when the
// theme has no such icon.
QIcon named(const QString& name);

// The same icon drawn in one colour.
QIcon tinted(const QString& name, const QColor& colour);

// The name cell's icon: folders in the brand gradient, everything else in the secondary text
// colour; a link to a folder carries a small link badge.
QIcon itemIcon(const FileTableTexts::ItemIcon& icon);

} // namespace Kestrova::BrowserIcons
