/*
 * Builds the list of launchable applications from ".desktop" entries and turns a chosen path back
 * into a display name. The folder list comes from the environment in order of priority, and
 * installed() relies on that order when two folders hold the same file name. readEntry() decides
 * whether one entry counts, so an unreadable or unsuitable file just drops out of the list.
 * Nothing is kept between calls: each one reads the environment or the disk again.
 */
#include "KestrovaFTP/Views/DesktopApplications.h"

#include <algorithm>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QtConcurrent/QtConcurrentRun>

namespace Kestrova::DesktopApplications {

std::optional<Application> readEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream stream(&file);
    bool inMainGroup = false;
    QString name;
    QString type;
    bool hasExec = false;
    bool hidden = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Another group's header switches this off, so the Name and Exec of a later "[Desktop
            // Action …]" group can't replace those of the main entry.
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips a line without "=" (-1) and one that starts with it (0), whose key would be empty.
        if (equals <= 0)
            continue;
        // Localised keys ("Name[de]") are left out: the untranslated name is the stable one.
        const QString key = line.left(equals).trimmed();
        // Just the first "=" splits the line: "Exec=env A=1 app" gives the key "Exec" and the
        // value "env A=1 app".
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QStringLiteral("Name") && name.isEmpty())
            name = value;
        else if (key == QStringLiteral("Type"))
            type = value;
        else if (key == QStringLiteral("Exec"))
            hasExec = !value.isEmpty();
        else if ((key == QStringLiteral("NoDisplay") || key == QStringLiteral("Hidden")) && value == QStringLiteral("true"))
            hidden = true;
    }
    // Decided after the whole file is read, since the keys may come in any order.
    if (type != QStringLiteral("Application") || !hasExec || hidden)
        return std::nullopt;
    if (name.isEmpty())
        name = QFileInfo(path).completeBaseName();
    return Application{name, QFileInfo(path).absoluteFilePath()};
}

QStringList applicationFolders()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::home().filePath(QStringLiteral(".local/share"));
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    QStringList folders{QDir(dataHome).filePath(QStringLiteral("applications"))};
    for (const QString& dir : dataDirs)
        folders << QDir(dir).filePath(QStringLiteral("applications"));
    return folders;
}

std::vector<Application> installed(const QStringList& folders)
{
    std::vector<Application> applications;
    std::set<QString> seenFileNames;
    for (const QString& folder : folders) {
        const QStringList names = QDir(folder).entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable);
        for (const QString& fileName : names) {
            // The name is claimed before the entry is read, so a user's own copy with
            // "Hidden=true" also takes the system-wide application off the list.
            if (!seenFileNames.insert(fileName).second)
                continue;
            if (auto entry = readEntry(QDir(folder).filePath(fileName)))
                applications.push_back(std::move(*entry));
        }
    }
    // The path settles equal names, so two entries called "Editor" and "editor" keep the same
    // order on each run.
    std::ranges::sort(applications, [](const Application& a, const Application& b) {
        const int order = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.path < b.path;
    });
    return applications;
}

// Applies none of readEntry()'s checks, so an entry that is hidden or lacks Exec still shows its
// Name.
QString displayName(const QString& path)
{
    if (path.endsWith(QStringLiteral(".desktop"))) {
        // A ".desktop" file that can no longer be read still has a readable name.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream stream(&file);
            bool inMainGroup = false;
            while (!stream.atEnd()) {
                const QString line = stream.readLine().trimmed();
                if (line.startsWith(QLatin1Char('[')))
                    inMainGroup = line == QStringLiteral("[Desktop Entry]");
                else if (inMainGroup && line.startsWith(QStringLiteral("Name=")))
                    return line.mid(5).trimmed();
            }
        }
        // Cuts the last suffix only: "org.example.Edit.desktop" gives "org.example.Edit".
        return QFileInfo(path).completeBaseName();
    }
    return QFileInfo(path).fileName();
}

QFuture<std::vector<Application>> installedLater()
{
    // The folders are worked out on the calling thread and moved into the task as its own copy.
    return QtConcurrent::run([folders = applicationFolders()] { return installed(folders); });
}

} // namespace Kestrova::DesktopApplications
