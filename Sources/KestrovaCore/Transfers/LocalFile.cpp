/*
 * Wraps the POSIX file calls of the transfers and turns most failures into the system's error
 * text. Paths are encoded by native() just before a call, and the functions on an open file take a
 * bare descriptor without owning it. Handle is the owner: moving it leaves -1 behind, so exactly
 * one object closes the descriptor.
 */
#include "KestrovaCore/Transfers/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <QFile>

#include "KestrovaCore/Model/SystemCalls.h"

namespace Kestrova::LocalFile {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

std::optional<Info> statFollowingLinks(const QString& path)
{
    struct stat status {};
    if (::stat(native(path).constData(), &status) != 0)
        return std::nullopt;
    Info info;
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.isFolder = S_ISDIR(status.st_mode);
    // Whole milliseconds: 5 s and 250000000 ns give 5250. Finer digits are dropped.
    const auto milliseconds = static_cast<qint64>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    info.modified = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
    return info;
}

bool exists(const QString& path)
{
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0;
}

std::expected<void, QString> makeFolders(const QString& path)
{
    std::error_code error;
    // A folder that already exists is no error, though the call then returns false; hence the test
    // of the error code.
    std::filesystem::create_directories(std::filesystem::path(native(path).toStdString()), error);
    if (error)
        return std::unexpected(QString::fromLocal8Bit(error.message().c_str()));
    return {};
}

Handle& Handle::operator=(Handle&& other) noexcept
{
    // Without this test, a move onto itself would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

std::expected<void, QString> Handle::synchronize()
{
    if (::fsync(descriptor_) != 0)
        return std::unexpected(SystemCalls::errorText(errno));
    return {};
}

int writeDataToDisk(int descriptor)
{
    // fsync(2), not sync_file_range(2): the latter writes no metadata and flushes no drive
    // cache, so after a crash the rename that follows could survive with the data lost. The
    // clients start writing the pages back while they receive (SystemCalls::startWritingBack),
    // which leaves this wait little to do on a quiet disk.
    return ::fsync(descriptor) == 0 ? 0 : errno;
}

void Handle::close()
{
    // Set to -1 as it is closed, so a repeated close or the destructor cannot hit a number the
    // system has since given to another file.
    if (descriptor_ >= 0)
        ::close(std::exchange(descriptor_, -1));
}

std::expected<void, QString> cutAndPosition(int descriptor, std::uint64_t offset)
{
    // ftruncate does not move the file position, so the seek is needed as well. An offset beyond
    // the end lengthens the file with zeros.
    if (::ftruncate(descriptor, static_cast<off_t>(offset)) != 0
        || ::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected(SystemCalls::errorText(errno));
    return {};
}

std::expected<Handle, QString> openForReading(const QString& path, std::uint64_t offset)
{
    // Owned from here on, so a failed seek closes it on return; the error text is built before
    // that close can change errno.
    Handle handle(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (handle.descriptor() < 0)
        return std::unexpected(SystemCalls::errorText(errno));
    if (::lseek(handle.descriptor(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected(SystemCalls::errorText(errno));
    return handle;
}

std::uint64_t sizeOf(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

void setModificationDate(int descriptor, const QDateTime& date)
{
    const auto milliseconds = date.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(milliseconds / 1000);
    times[1].tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
    // Dates before 1970 give a negative remainder, which futimens rejects. For -250 ms the
    // division gives 0 s and -250000000 ns, corrected here to -1 s and 750000000 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    ::futimens(descriptor, times);
}

std::expected<void, QString> renameOnto(const QString& from, const QString& to)
{
    // Both paths must be on the same file system; otherwise the call fails and nothing is moved.
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return std::unexpected(SystemCalls::errorText(errno));
    return {};
}

} // namespace Kestrova::LocalFile
