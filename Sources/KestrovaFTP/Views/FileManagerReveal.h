#pragma once

#include <QString>

// Shows a local file in the desktop's file manager with the file selected, through the
// freedesktop file-manager interface on the session bus (org.freedesktop.FileManager1
// ShowItems); where no file manager offers it, the folder holding the file is opened instead.
namespace Kestrova::FileManagerReveal {

// Asks the bus whether a file manager is there without waiting for the answer (a bus that
// does not answer would hold the window for the call's whole time-out), then shows the file,
// or opens its folder when none is.
void reveal(const QString& localPath);

} // namespace Kestrova::FileManagerReveal
