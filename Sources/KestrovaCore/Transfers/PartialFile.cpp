#include "KestrovaCore/Transfers/PartialFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "KestrovaCore/Model/SystemCalls.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"

namespace Kestrova::PartialFile {

namespace {

constexpr const char* attributeName = "user.kestrova.partial-origin";

// A record is a few hundred bytes; anything much larger at the name is not one.
constexpr qsizetype maximumRecordBytes = 64 * 1024;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString numberText(std::uint64_t value)
{
    return QString::number(value);
}

std::optional<std::uint64_t> numberFrom(const QJsonValue& value)
{
    bool ok = false;
    const auto number = value.toString().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(number) : std::nullopt;
}

QByteArray encode(const Origin& origin, const struct stat* tiedTo)
{
    QJsonObject object;
    object[QStringLiteral("server")] = origin.server.toString(QUuid::WithoutBraces);
    object[QStringLiteral("path")] = origin.remotePath;
    if (origin.size)
        object[QStringLiteral("size")] = numberText(*origin.size);
    if (origin.modified)
        object[QStringLiteral("modified")] = QString::number(origin.modified->toMSecsSinceEpoch());
    if (tiedTo) {
        object[QStringLiteral("device")] = numberText(static_cast<std::uint64_t>(tiedTo->st_dev));
        object[QStringLiteral("inode")] = numberText(static_cast<std::uint64_t>(tiedTo->st_ino));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Origin> decode(const QByteArray& bytes, const struct stat* tiedTo)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const auto object = document.object();
    Origin origin;
    origin.server = QUuid::fromString(object.value(QStringLiteral("server")).toString());
    origin.remotePath = object.value(QStringLiteral("path")).toString();
    if (origin.server.isNull() || origin.remotePath.isEmpty())
        return std::nullopt;
    if (object.contains(QStringLiteral("size"))) {
        origin.size = numberFrom(object.value(QStringLiteral("size")));
        if (!origin.size)
            return std::nullopt;
    }
    if (object.contains(QStringLiteral("modified"))) {
        bool ok = false;
        const auto milliseconds = object.value(QStringLiteral("modified")).toString().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        origin.modified = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
    }
    if (tiedTo) {
        // A record file speaks only for the inode it was written for: a file put at the
        // partial name later is not the queue's.
        if (numberFrom(object.value(QStringLiteral("device"))) != static_cast<std::uint64_t>(tiedTo->st_dev)
            || numberFrom(object.value(QStringLiteral("inode"))) != static_cast<std::uint64_t>(tiedTo->st_ino))
            return std::nullopt;
    }
    return origin;
}

// An attribute that holds a digest: this mark, then the digest's bytes.
constexpr char digestMark[] = {'K', '\x01'};
constexpr qsizetype digestBytes = 16;

QByteArray digestOf(const Origin& origin)
{
    return QCryptographicHash::hash(encode(origin, nullptr), QCryptographicHash::Sha256).left(digestBytes);
}

bool attributesRefused(int error)
{
    // ENOTSUP: the file system has no extended attributes (or none in the user namespace);
    // EPERM: the file system forbids user attributes on this kind of file.
    return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

std::optional<Record> readRecordFile(const QString& partialPath, const struct stat& partial)
{
    const int descriptor = ::open(native(recordFilePath(partialPath)).constData(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    LocalFile::Handle record(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumRecordBytes)
        return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const auto count = SystemCalls::readRetrying(descriptor, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (count <= 0)
            break;
        got += count;
    }
    bytes.truncate(got);
    auto origin = decode(bytes, &partial);
    if (!origin)
        return std::nullopt;
    return Record::whole(std::move(*origin));
}

std::expected<void, QString> writeRecordFile(const QString& partialPath, const QByteArray& bytes)
{
    // Made exclusively; a record file left by an earlier partial file under this name is the
    // queue's own and is replaced, anything else at the name is left alone.
    const QByteArray path = native(recordFilePath(partialPath));
    int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0 && errno == EEXIST) {
        descriptor = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            return std::unexpected(SystemCalls::errorText(errno));
        LocalFile::Handle existing(descriptor);
        struct stat status {};
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumRecordBytes)
            return std::unexpected(SystemCalls::errorText(EEXIST));
        QByteArray old(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
        const auto got = SystemCalls::readRetrying(descriptor, old.data(), static_cast<std::size_t>(old.size()));
        old.truncate(std::max<qsizetype>(got, 0));
        if (!decode(old, nullptr))
            return std::unexpected(SystemCalls::errorText(EEXIST));
        if (::ftruncate(descriptor, 0) != 0 || ::lseek(descriptor, 0, SEEK_SET) < 0)
            return std::unexpected(SystemCalls::errorText(errno));
        if (const int error = SystemCalls::writeAll(descriptor, bytes.constData(), static_cast<std::size_t>(bytes.size())))
            return std::unexpected(SystemCalls::errorText(error));
        return {};
    }
    if (descriptor < 0)
        return std::unexpected(SystemCalls::errorText(errno));
    LocalFile::Handle created(descriptor);
    if (const int error = SystemCalls::writeAll(descriptor, bytes.constData(), static_cast<std::size_t>(bytes.size())))
        return std::unexpected(SystemCalls::errorText(error));
    return {};
}

// Opens what stands at a candidate name without following a link and without waiting on a
// named pipe (O_NONBLOCK), and keeps it only when it is a regular file.
std::optional<LocalFile::Handle> openRegular(const QString& path, int access, int* error)
{
    const int descriptor = ::open(native(path).constData(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *error = errno;
        return std::nullopt;
    }
    LocalFile::Handle handle(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = EEXIST;
        return std::nullopt;
    }
    // Back to blocking writes for the transfer itself.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    *error = 0;
    return handle;
}

} // namespace

Record Record::whole(Origin origin)
{
    Record record;
    record.origin_ = std::move(origin);
    return record;
}

std::optional<Record> Record::fromAttribute(const QByteArray& value)
{
    const QByteArray mark(digestMark, sizeof digestMark);
    if (value.size() == mark.size() + digestBytes && value.startsWith(mark)) {
        Record record;
        record.digest_ = value.mid(mark.size());
        return record;
    }
    auto origin = decode(value, nullptr);
    if (!origin)
        return std::nullopt;
    return whole(std::move(*origin));
}

QByteArray Record::attributeValue(const Origin& origin)
{
    return QByteArray(digestMark, sizeof digestMark) + digestOf(origin);
}

bool Record::matches(const Origin& origin) const
{
    if (origin_)
        return *origin_ == origin;
    return digest_ == digestOf(origin);
}

QString candidatePath(const QString& target, int number)
{
    if (number <= 1)
        return LocalPathSafety::partialPath(target);
    return LocalPathSafety::partialPath(target + QLatin1Char('-') + QString::number(number));
}

QString recordFilePath(const QString& partialPath)
{
    // Ends with the partial suffix too: the mirror planner passes over it, and no download
    // takes it for its own partial file (it carries no record of its own).
    return LocalPathSafety::partialPath(partialPath + QStringLiteral(".origin"));
}

std::optional<Record> readOrigin(int descriptor, const QString& path)
{
    char buffer[4096];
    const auto length = ::fgetxattr(descriptor, attributeName, buffer, sizeof buffer);
    if (length >= 0)
        return Record::fromAttribute(QByteArray(buffer, static_cast<qsizetype>(length)));
    // No attribute: the record may be the file beside it, written where attributes were
    // refused.
    if (errno != ENODATA && !attributesRefused(errno))
        return std::nullopt;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return std::nullopt;
    return readRecordFile(path, status);
}

std::expected<void, QString> writeOrigin(int descriptor, const QString& path, const Origin& origin, RecordStore store)
{
    if (store == RecordStore::attribute) {
        const QByteArray bytes = Record::attributeValue(origin);
        if (::fsetxattr(descriptor, attributeName, bytes.constData(), static_cast<size_t>(bytes.size()), 0) == 0)
            return {};
        if (!attributesRefused(errno))
            return std::unexpected(SystemCalls::errorText(errno));
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return std::unexpected(SystemCalls::errorText(errno));
    return writeRecordFile(path, encode(origin, &status));
}

std::optional<Found> find(const QString& target, const HeldByOther& heldByOther)
{
    for (int number = 1; number <= maximumCandidates; ++number) {
        const QString path = candidatePath(target, number);
        if (heldByOther && heldByOther(path))
            continue;
        int error = 0;
        auto file = openRegular(path, O_RDONLY, &error);
        if (!file) {
            if (error == ENOENT)
                return std::nullopt;
            continue;
        }
        if (auto origin = readOrigin(file->descriptor(), path))
            return Found{path, LocalFile::sizeOf(file->descriptor()), *origin};
    }
    return std::nullopt;
}

std::expected<std::optional<Opened>, QString> open(const QString& target, int candidates, const HeldByOther& heldByOther)
{
    for (int number = 1; number <= candidates; ++number) {
        const QString path = candidatePath(target, number);
        if (heldByOther && heldByOther(path))
            continue;
        int error = 0;
        auto file = openRegular(path, O_WRONLY, &error);
        if (file) {
            auto origin = readOrigin(file->descriptor(), path);
            if (!origin)
                continue; // Not the queue's: someone else's file under the name.
            const auto size = LocalFile::sizeOf(file->descriptor());
            return Opened{std::move(*file), path, size, std::move(origin)};
        }
        if (error != ENOENT)
            continue; // A link, a folder, a pipe or an unwritable file: not ours to touch.
        // Free: made here and now, and only if still free (O_EXCL does not follow a link
        // planted in between either).
        const int descriptor = ::open(
            native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (descriptor >= 0)
            return Opened{LocalFile::Handle(descriptor), path, 0, std::nullopt};
        if (errno != EEXIST)
            return std::unexpected(SystemCalls::errorText(errno));
    }
    return std::optional<Opened>();
}

void remove(const QString& partialPath)
{
    ::unlink(native(partialPath).constData());
    ::unlink(native(recordFilePath(partialPath)).constData());
}

void removeIfEmpty(const QString& partialPath)
{
    struct stat status {};
    if (::lstat(native(partialPath).constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0)
        remove(partialPath);
}

void clearOrigin(int descriptor, const QString& partialPath)
{
    ::fremovexattr(descriptor, attributeName);
    ::unlink(native(recordFilePath(partialPath)).constData());
}

} // namespace Kestrova::PartialFile
