/*
 * Makes folders for cached copies that carry no rights for group or others, and gives failures
 * back as sentences for the caller to show. A path grows from the user's cache folder to the
 * application's folder and then to a named subfolder; the last two each pass the same check of
 * type, owner and mode before anything is built on them. Folders with unique names are made only
 * below a root that has passed that check. Nothing is remembered between calls, so each call
 * checks again.
 */
#include "KestrovaFTP/Models/CacheFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include "KestrovaCore/Model/AppIdentifier.h"
#include "KestrovaCore/Model/SystemCalls.h"

namespace Kestrova::CacheFolders {

namespace {

QString quoted(const QString& path)
{
    return QStringLiteral("“") + path + QStringLiteral("”");
}

std::expected<QString, QString> applicationCacheFolder()
{
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        return std::unexpected(QStringLiteral("The cache folder could not be found."));
    const QString folder = caches + QLatin1Char('/') + QString::fromLatin1(AppIdentifier);
    if (auto made = ensurePrivateFolder(folder); !made)
        return std::unexpected(made.error());
    return folder;
}

std::expected<QString, QString> privateSubfolder(const QString& name)
{
    auto application = applicationCacheFolder();
    if (!application)
        return application;
    const QString folder = *application + QLatin1Char('/') + name;
    if (auto made = ensurePrivateFolder(folder); !made)
        return std::unexpected(made.error());
    return folder;
}

} // namespace

std::expected<void, QString> ensurePrivateFolder(const QString& path)
{
    // Cleaning also drops a trailing slash, with which the lstat below would follow a link instead
    // of reporting it.
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QLatin1Char('/')))
        return std::unexpected(QStringLiteral("%1 is not an absolute path.").arg(quoted(path)));

    // Missing folders are made 0700 one level at a time; folders already there above the last
    // one (the home folder, the cache folder) are left as they are.
    const auto pieces = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const auto& piece : pieces) {
        prefix += QLatin1Char('/') + piece;
        const QByteArray native = QFile::encodeName(prefix);
        // EEXIST passes whatever stands there, even a file or a link; only the last piece is
        // examined below. For "/home/u/.cache" the calls are for "/home", "/home/u" and
        // "/home/u/.cache".
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(QStringLiteral("%1 couldn't be created: %2").arg(quoted(prefix), SystemCalls::errorText(errno)));
    }

    const QByteArray native = QFile::encodeName(clean);
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0)
        return std::unexpected(QStringLiteral("%1 can't be read: %2").arg(quoted(clean), SystemCalls::errorText(errno)));
    if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode))
        return std::unexpected(QStringLiteral("%1 is not a folder.").arg(quoted(clean)));
    if (status.st_uid != ::geteuid())
        return std::unexpected(QStringLiteral("%1 belongs to another user.").arg(quoted(clean)));
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset just as 0755 is; a
    // folder already at 0700 needs no call.
    if ((status.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return std::unexpected(QStringLiteral("%1 couldn't be made private: %2").arg(quoted(clean), SystemCalls::errorText(errno)));
    return {};
}

std::expected<QString, QString> makeUniqueFolder(const QString& root)
{
    if (auto made = ensurePrivateFolder(root); !made)
        return std::unexpected(made.error());
    const QString folder = QDir::cleanPath(root) + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // A fresh name, made here and nowhere else: mkdir fails rather than reuse a folder someone
    // else put there.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return std::unexpected(QStringLiteral("%1 couldn't be created: %2").arg(quoted(folder), SystemCalls::errorText(errno)));
    return folder;
}

std::expected<QString, QString> previewRoot()
{
    return privateSubfolder(QStringLiteral("Preview"));
}

} // namespace Kestrova::CacheFolders
