#include "KestrovaFTP/LaunchCleanup.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>

#include "KestrovaCore/Model/AppIdentifier.h"

namespace Kestrova {

namespace {

const QString movedAsideMarker = QStringLiteral(".removing-");

// Moves the folder aside; answers the new name, or the folder itself when it cannot move.
QString moveAside(const QString& previewFolder)
{
    const QFileInfo info(previewFolder);
    if (!info.exists())
        return {};
    const QString aside = info.absolutePath() + QLatin1Char('/') + info.fileName() + movedAsideMarker
                          + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return QDir().rename(previewFolder, aside) ? aside : previewFolder;
}

void removeFolders(const QString& previewFolder, const QString& movedAside)
{
    if (!movedAside.isEmpty())
        QDir(movedAside).removeRecursively();
    const QFileInfo info(previewFolder);
    QDir parent(info.absolutePath());
    const QStringList leftovers =
        parent.entryList({info.fileName() + movedAsideMarker + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& leftover : leftovers)
        QDir(parent.filePath(leftover)).removeRecursively();
}

} // namespace

QString previewCacheFolder()
{
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        return {};
    return caches + QLatin1Char('/') + QLatin1String(AppIdentifier) + QStringLiteral("/Preview");
}

void removePreviewCache(const QString& previewFolder)
{
    if (previewFolder.isEmpty())
        return;
    removeFolders(previewFolder, moveAside(previewFolder));
}

void removePreviewCacheInBackground(const QString& previewFolder)
{
    if (previewFolder.isEmpty())
        return;
    const QString movedAside = moveAside(previewFolder);
    // Only a folder that was really moved aside is removed off the UI thread; one that could
    // not be moved is removed here, so no copy made later by this run is caught by it.
    if (movedAside == previewFolder) {
        QDir(previewFolder).removeRecursively();
        return;
    }
    QThreadPool::globalInstance()->start([previewFolder, movedAside] { removeFolders(previewFolder, movedAside); });
}

} // namespace Kestrova
