#pragma once

#include <optional>
#include <vector>

#include <QFuture>
#include <QString>
#include <QStringList>

// The applications installed on this computer, as the desktop announces them: ".desktop"
// entries in the "applications" folders of the XDG data folders. The settings window offers
// them as editors; a program file chosen by hand works as well.
namespace Kestrova::DesktopApplications {

struct Application {
    // The entry's Name, the file name when it has none.
    QString name;
    // The full path of the ".desktop" file.
    QString path;

    bool operator==(const Application&) const = default;
};

// The entry of one ".desktop" file, or nothing when it is not a launchable application
// (another Type, NoDisplay or Hidden set, no Exec line, unreadable).
std::optional<Application> readEntry(const QString& path);

// The "applications" folders, the user's own first: $XDG_DATA_HOME (or ~/.local/share), then
// each of $XDG_DATA_DIRS (or /usr/local/share and /usr/share).
QStringList applicationFolders();

// The applications of those folders sorted by name, case-insensitively; an entry of an earlier
// folder hides one of the same file name in a later folder, as the desktop does.
std::vector<Application> installed(const QStringList& folders = applicationFolders());
// The same on a worker thread: it reads every entry of the system, which takes a while.
QFuture<std::vector<Application>> installedLater();

// How the settings window names a chosen editor: the entry's Name for a ".desktop" file, else
// the file's name ("gedit" for "/usr/bin/gedit").
QString displayName(const QString& path);

} // namespace Kestrova::DesktopApplications
