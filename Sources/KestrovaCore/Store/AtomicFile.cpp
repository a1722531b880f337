#include "KestrovaCore/Store/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUuid>

#include "KestrovaCore/Model/SystemCalls.h"

namespace Kestrova::AtomicFile {

namespace {

// rename() that never replaces what is at `to`; -1 with errno on failure.
int renameWithoutReplacing(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // NFS and many FUSE file systems answer EINVAL to the flag itself. A hard link refuses an
    // existing name in the same way, so link and unlink do the move on those.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (::link(from, to) != 0)
        return -1;
    if (::unlink(from) != 0) {
        const int error = errno;
        ::unlink(to);
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace

std::expected<void, QString> ensurePrivateFolder(const QString& folderPath)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(folderPath));
    QByteArray partial;
    for (const QByteArray& piece : native.split('/')) {
        if (piece.isEmpty()) {
            if (partial.isEmpty())
                partial = "/";
            continue;
        }
        if (!partial.endsWith('/'))
            partial += '/';
        partial += piece;
        if (::mkdir(partial.constData(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(SystemCalls::errorText(errno));
    }
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return std::unexpected(SystemCalls::errorText(errno));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(QStringLiteral("Not a folder."));
    return {};
}

std::expected<QString, QString> applicationDataFolder()
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataFolder.isEmpty())
        return std::unexpected(QStringLiteral("The data folder couldn't be found."));
    const QString folder = dataFolder + QStringLiteral("/KestrovaFTP");
    if (auto made = ensurePrivateFolder(folder); !made)
        return std::unexpected(made.error());
    return folder;
}

std::expected<void, QString> write(const QString& path, const QByteArray& data)
{
    const QFileInfo target(path);
    const QString temporaryPath = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray nativeTemporary = QFile::encodeName(temporaryPath);

    const int descriptor = ::open(nativeTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return std::unexpected(SystemCalls::errorText(errno));

    const auto failAndRemove = [&](int error) -> std::expected<void, QString> {
        ::close(descriptor);
        ::unlink(nativeTemporary.constData());
        return std::unexpected(SystemCalls::errorText(error));
    };

    // The umask may have taken bits away, never added any; make the mode exact.
    if (::fchmod(descriptor, 0600) != 0)
        return failAndRemove(errno);
    if (const int error = SystemCalls::writeAll(descriptor, data.constData(), static_cast<std::size_t>(data.size()));
        error != 0)
        return failAndRemove(error);
    if (::fsync(descriptor) != 0)
        return failAndRemove(errno);
    if (::close(descriptor) != 0) {
        const int error = errno;
        ::unlink(nativeTemporary.constData());
        return std::unexpected(SystemCalls::errorText(error));
    }
    if (::rename(nativeTemporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(nativeTemporary.constData());
        return std::unexpected(SystemCalls::errorText(error));
    }
    return {};
}

QByteArray prettyJson(const QJsonObject& object)
{
    // QJsonObject keeps its keys sorted, so the indented form has sorted keys.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QString asideName(const QString& path, const QDateTime& now)
{
    const QFileInfo info(path);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".unreadable-")
        + QString::number(now.toSecsSinceEpoch()) + QStringLiteral(".json");
}

std::expected<QString, QString> moveAside(const QString& path, const QDateTime& now)
{
    const QString destination = asideName(path, now);
    // Never over an earlier unreadable file moved aside in the same second: that one may be
    // the only copy of the user's data.
    if (renameWithoutReplacing(QFile::encodeName(path).constData(), QFile::encodeName(destination).constData()) != 0)
        return std::unexpected(SystemCalls::errorText(errno));
    return destination;
}

} // namespace Kestrova::AtomicFile
