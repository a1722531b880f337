#pragma once

#include <QString>

// Shows a local file in the desktop's file manager with the file selected, through the
// freedesktop file-manager interface on the session bus (org.freedesktop.FileManager1
// ShowItems); where no file manager offers it, the folder holding the file is opened instead.
namespace Kestrova::FileManagerReveal {

// Whether the session bus has a file manager that answers ShowItems.
bool revealWithFileManager(const QString& localPath);

void reveal(const QString& localPath);

} // namespace Kestrova::FileManagerReveal
