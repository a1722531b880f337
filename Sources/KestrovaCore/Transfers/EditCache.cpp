/*
 * Chooses a root folder for files being edited, makes it private, and creates session folders and
 * copies inside it. chooseRoot only settles on a path; makeSessionFolder runs preparePrivateRoot
 * on that path before every new session, so the checks are repeated each time. createLocalCopy
 * then opens a file at the path it is given, and removeStaleEntries clears out old entries of a
 * root. No state is kept between calls: everything is read afresh from the file system and the
 * environment.
 */
#include "KestrovaCore/Transfers/EditCache.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include "KestrovaCore/Model/AppIdentifier.h"

namespace Kestrova::EditCache {
namespace {

QString quoted(const QString& path)
{
    return QStringLiteral("“") + path + QStringLiteral("”");
}

QString systemErrorText(int error)
{
    char buffer[256];
    // This is the GNU form of strerror_r, which returns the text and may leave the buffer
    // untouched, so the returned pointer has to be used and not the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString userCacheFolder()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}

QString userRuntimeFolder()
{
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The XDG rules ask for an absolute path here; an unset or relative value gives an empty
    // string, which callers take as no runtime folder.
    return folder.startsWith(QLatin1Char('/')) ? QDir::cleanPath(folder) : QString();
}

// The root and the folders above it up to, not including, the user's cache or runtime folder
// that holds it; top down. Only these are ours to make and to vouch for.
std::vector<QString> foldersOfOurs(const QString& root)
{
    for (const QString& base : {userCacheFolder(), userRuntimeFolder()}) {
        // The added slash keeps a sibling such as "/home/u/.cache2" from passing as a folder
        // inside "/home/u/.cache".
        if (base.isEmpty() || base == QStringLiteral("/") || !root.startsWith(base + QLatin1Char('/')))
            continue;
        std::vector<QString> chain;
        // With the base "/home/u/.cache" and the root "/home/u/.cache/app/Edit" this gives
        // ".cache/app", then ".cache/app/Edit". The loop ends only because the root is a cleaned
        // path strictly below the base, so callers must clean it first.
        for (QString folder = root; folder != base; folder = QFileInfo(folder).path())
            chain.insert(chain.begin(), folder);
        return chain;
    }
    return {root};
}

// Makes the folder 0700 when nothing is there, then checks that it is a private folder of this
// user. Gives the reason it is not, or nothing.
std::optional<QString> makeOrCheckPrivateFolder(const QString& folder)
{
    const QByteArray path = encoded(folder);
    struct stat status {};
    // lstat describes a link itself; stat would report the folder behind it and the link test
    // below could never match.
    if (::lstat(path.constData(), &status) != 0) {
        if (errno != ENOENT)
            return quoted(folder) + QStringLiteral(" can't be read: ") + systemErrorText(errno) + QStringLiteral(".");
        // EEXIST is let through because something else may have made the folder since the lstat.
        // The second lstat then puts whatever is there through the same checks.
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return quoted(folder) + QStringLiteral(" can't be created: ") + systemErrorText(errno) + QStringLiteral(".");
        if (::lstat(path.constData(), &status) != 0)
            return quoted(folder) + QStringLiteral(" can't be read: ") + systemErrorText(errno) + QStringLiteral(".");
    }
    if (S_ISLNK(status.st_mode))
        return quoted(folder) + QStringLiteral(" is a link, not a folder of your own.");
    if (!S_ISDIR(status.st_mode))
        return quoted(folder) + QStringLiteral(" is not a folder.");
    if (status.st_uid != ::geteuid())
        return quoted(folder) + QStringLiteral(" belongs to another user.");
    // Only the write bits count: 0755 passes, while 0775 is refused for its group write bit.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return quoted(folder) + QStringLiteral(" can be changed by other users.");
    return std::nullopt;
}

} // namespace

Result<QString> defaultRoot()
{
    const QString base = userCacheFolder();
    if (base.isEmpty() || base == QStringLiteral("."))
        return fail(RemoteError::localFile(QStringLiteral("The cache folder can't be found.")));
    if (!QFileInfo(base).isDir()) {
        // Made private, as the cache folder of the XDG base directory rules should be.
        if (!QDir().mkpath(base))
            return fail(RemoteError::localFile(QStringLiteral("The cache folder ") + quoted(base)
                + QStringLiteral(" can't be created.")));
        ::chmod(encoded(base).constData(), 0700);
    }
    return base + QLatin1Char('/') + QLatin1String(AppIdentifier) + QStringLiteral("/Edit");
}

Result<QString> fallbackRoot()
{
    // This branch returns a path without creating it, leaving that to preparePrivateRoot; the
    // branch below creates its folder at once, a new one on each call.
    if (const QString runtime = userRuntimeFolder(); !runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/KestrovaFTP-Edit");
    // mkdtemp makes the folder 0700 under a name nobody can guess or claim before us.
    QByteArray pattern = encoded(QDir::tempPath() + QStringLiteral("/KestrovaFTP-Edit-XXXXXX"));
    // mkdtemp replaces the X characters in place, so the pattern holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(RemoteError::localFile(QStringLiteral("A folder for editing can't be created: ")
            + systemErrorText(errno) + QStringLiteral(".")));
    return QFile::decodeName(pattern);
}

Result<QString> chooseRoot()
{
    if (auto root = defaultRoot())
        return root;
    return fallbackRoot();
}

Result<void> preparePrivateRoot(const QString& cacheRoot)
{
    const QString root = QDir::cleanPath(cacheRoot);
    // The chain always holds at least the root, so front() is valid.
    const auto chain = foldersOfOurs(root);
    // Folders above ours are the user's to arrange (a cache folder that is a link to another disk
    // is fine); they are only made when missing.
    const QString above = QFileInfo(chain.front()).path();
    if (!QFileInfo(above).isDir() && !QDir().mkpath(above))
        return fail(RemoteError::localFile(quoted(above) + QStringLiteral(" can't be created.")));
    // Going top down matters twice: mkdir needs the parent to exist, and a parent already known to
    // be closed to other users' writes keeps them from swapping the child.
    for (const QString& folder : chain) {
        if (auto problem = makeOrCheckPrivateFolder(folder))
            return fail(RemoteError::localFile(*problem));
    }
    return {};
}

Result<QString> makeSessionFolder(const QString& cacheRoot)
{
    const QString prefix = QStringLiteral("Can't create a folder for editing: ");
    if (auto prepared = preparePrivateRoot(cacheRoot); !prepared)
        return fail(RemoteError::localFile(prefix + prepared.error().errorDescription()));
    const QString folder = QDir::cleanPath(cacheRoot) + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Unlike for the root, an existing folder is an error here, so a session never takes over one
    // it did not make.
    if (::mkdir(encoded(folder).constData(), 0700) != 0)
        return fail(RemoteError::localFile(prefix + systemErrorText(errno) + QStringLiteral(".")));
    return folder;
}

Result<int> createLocalCopy(const QString& path)
{
    // O_EXCL makes the open fail if anything, even a dangling link, has the name, and O_CLOEXEC
    // keeps the descriptor from programs started later.
    const int descriptor = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return fail(RemoteError::localFile(QStringLiteral("Can't create the file to edit.")));
    return descriptor;
}

void removeStaleEntries(const QString& cacheRoot, double limitSeconds, Clock::time_point now,
    const std::function<bool(const QString& entryPath)>& isInUse)
{
    const QString root = QDir::cleanPath(cacheRoot);
    DIR* folder = ::opendir(encoded(root).constData());
    if (!folder)
        return;
    // Names are gathered first so that nothing is removed while the folder is still being read.
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(folder);

    const auto limit = std::chrono::duration<double>(limitSeconds);
    for (const QByteArray& name : names) {
        const QString path = root + QLatin1Char('/') + QFile::decodeName(name);
        // Asked before the age test, so an entry in use stays however old it is; an empty function
        // means nothing is in use.
        if (isInUse && isInUse(path))
            continue;
        const QByteArray bytes = encoded(root) + '/' + name;
        struct stat status {};
        const bool readable = ::lstat(bytes.constData(), &status) == 0;
        if (readable) {
            const auto modified = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
            // With a limit of 3600, an entry exactly 3600 seconds old stays and one of 3601 goes.
            // A date in the future gives a negative age and stays too.
            if (now - modified <= limit)
                continue;
        }
        // The status comes from lstat, so a link to a folder is not a folder here and only the
        // link is unlinked.
        if (readable && S_ISDIR(status.st_mode))
            QDir(QFile::decodeName(bytes)).removeRecursively();
        else
            ::unlink(bytes.constData());
    }
}

} // namespace Kestrova::EditCache
