#pragma once

#include <QByteArray>

class QObject;

namespace Kestrova {

// Reads whether the desktop asks for less motion and hands it to the theme: KDE's animation
// speed of zero at once, GNOME's animation switch as soon as `gsettings` answers (in the
// background, so start-up does not wait for it). Without either, motion stays on.
void applyDesktopMotionPreference(QObject* owner);

// GNOME's answer to `gsettings get org.gnome.desktop.interface enable-animations`, read as
// "reduce motion": true only for an explicit "false".
bool reduceMotionFromGnomeAnswer(const QByteArray& answer);

} // namespace Kestrova
