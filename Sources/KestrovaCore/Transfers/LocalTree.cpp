/*
 * Walks a local folder tree depth first and turns it into a flat list of entries. The root is
 * opened once, and each folder below it is opened by its path relative to that descriptor. A
 * folder is read completely into a vector and closed before its subfolders are visited, so memory
 * rather than descriptors holds the pending work. Errors and cancellation travel up through each
 * level as a failed result, and the entries gathered so far are then dropped with the lister.
 */
#include "KestrovaCore/Transfers/LocalTree.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "KestrovaCore/Model/SystemCalls.h"
#include "KestrovaCore/Safety/RemotePath.h"

namespace Kestrova::LocalTree {
namespace {

enum class Kind { folder, file, leftOut };

// Expects a mode taken without following links: a link's own mode is neither folder nor file, so
// it ends as leftOut.
Kind kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return Kind::folder;
    if (S_ISREG(mode))
        return Kind::file;
    return Kind::leftOut;
}

QString quoted(const QString& path)
{
    return QStringLiteral("“") + path + QStringLiteral("”");
}

RemoteError unreadableFolder(const QString& path)
{
    return RemoteError::localFile(QStringLiteral("Can't read ") + quoted(path) + QStringLiteral("."));
}

// Drops what is finer than a millisecond: 5 s and 1,999,999 ns give 5001. Times before 1970 work
// too, since the nanoseconds count forward: -1 s and 500,000,000 ns give -500.
QDateTime dateOf(const struct timespec& time)
{
    const qint64 milliseconds = qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

// A file descriptor closed when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    // Two owners would close the same number twice, and the second close could hit a descriptor
    // opened in the meantime.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }
    bool isOpen() const { return descriptor_ >= 0; }
    // Hands the descriptor to an owner that closes it (fdopendir).
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
};

struct Child {
    // The name's raw bytes as the file system gave them, used to open a subfolder; relativePath is
    // the decoded text for entries and messages.
    std::string name;
    QString relativePath;
    Kind kind;
    std::optional<std::uint64_t> size;
    std::optional<QDateTime> modified;
};

class Lister {
public:
    // Borrows the root descriptor without closing it, so the caller must keep it open while the
    // lister works.
    Lister(QString rootPath, int rootDescriptor, Attributes attributes, std::stop_token stop)
        : rootPath_(std::move(rootPath)), root_(rootDescriptor), attributes_(attributes), stop_(std::move(stop)) {}

    // Lists the folder at `relative` (empty for the root) and, after each subfolder's entry,
    // that subfolder. Only one folder is open at a time, so a deep tree cannot run out of
    // descriptors.
    Result<void> listFolder(const std::string& relative, const QString& relativeText)
    {
        auto children = readFolder(relative, relativeText);
        if (!children)
            return fail(children.error());
        for (auto& child : *children) {
            const bool isFolder = child.kind == Kind::folder;
            // The date is moved but the path is copied, because the recursion below still needs
            // it.
            entries_.push_back(LocalTreeEntry{child.relativePath, isFolder,
                isFolder ? std::nullopt : child.size, std::move(child.modified)});
            if (isFolder) {
                // The byte path and the text path grow in step: "a" and child "b" give "a/b".
                // Directly below the root no slash is put in front, since openat would take "/a"
                // as absolute and ignore the root descriptor.
                auto listed = listFolder(relative.empty() ? child.name : relative + '/' + child.name,
                    child.relativePath);
                if (!listed)
                    return listed;
            }
        }
        return {};
    }

    std::vector<LocalTreeEntry> takeEntries() { return std::move(entries_); }

private:
    QString displayPath(const QString& relativeText) const
    {
        if (relativeText.isEmpty())
            return rootPath_;
        // A root of "/" already ends in a slash, so "etc" gives "/etc" and not "//etc".
        return rootPath_.endsWith(QLatin1Char('/')) ? rootPath_ + relativeText
                                                     : rootPath_ + QLatin1Char('/') + relativeText;
    }

    Result<std::vector<Child>> readFolder(const std::string& relative, const QString& relativeText)
    {
        // O_NOFOLLOW: a folder that was swapped for a link after it was seen is not entered.
        FileDescriptor folder(relative.empty()
                ? ::openat(root_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                : ::openat(root_, relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isOpen())
            return fail(unreadableFolder(displayPath(relativeText)));
        // Kept because release() clears the owner, while readChild still needs the number for as
        // long as the stream is open.
        const int descriptor = folder.get();
        DIR* stream = ::fdopendir(folder.release());
        // fdopendir takes the descriptor over only when it succeeds; after a failure it has to be
        // closed here.
        if (!stream) {
            ::close(descriptor);
            return fail(unreadableFolder(displayPath(relativeText)));
        }

        std::vector<Child> children;
        Result<void> outcome;
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be zero before each call.
        errno = 0;
        while (const dirent* item = ::readdir(stream)) {
            if (stop_.stop_requested()) {
                outcome = fail(RemoteError::cancelled());
                break;
            }
            const char* name = item->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            auto child = readChild(descriptor, item, relativeText);
            if (!child) {
                outcome = fail(child.error());
                break;
            }
            if (child->kind != Kind::leftOut)
                children.push_back(std::move(*child));
            // readChild may have left a value in errno that would pass for a read error at the end
            // of the folder.
            errno = 0;
        }
        // Saved before closedir can overwrite it.
        const int readError = errno;
        ::closedir(stream);
        // Checked before the read error: after an early break errno may be left over from
        // something else.
        if (!outcome)
            return fail(outcome.error());
        if (readError != 0)
            return fail(unreadableFolder(displayPath(relativeText)));
        return children;
    }

    Result<Child> readChild(int folder, const dirent* item, const QString& folderRelativeText)
    {
        Child child{item->d_name, {}, Kind::leftOut, std::nullopt, std::nullopt};
        const bool wantsAttributes = attributes_ == Attributes::sizeAndDate;
        // Without attributes the type in the directory entry usually settles the kind and saves a
        // stat for each item. Some file systems report DT_UNKNOWN, and those items go on to
        // fstatat.
        if (!wantsAttributes) {
            switch (item->d_type) {
            case DT_DIR: child.kind = Kind::folder; break;
            case DT_REG: child.kind = Kind::file; break;
            case DT_UNKNOWN: break;
            default: return child; // links, sockets, pipes, devices
            }
        }
        const QString name = QFile::decodeName(item->d_name);
        const QString relativePath = folderRelativeText.isEmpty() ? name : folderRelativeText + QLatin1Char('/') + name;

        if (wantsAttributes || item->d_type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(folder, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                // Building the message may change errno, so it is saved first.
                const int error = errno;
                return fail(RemoteError::localFile(QStringLiteral("Can't read ") + quoted(displayPath(relativePath))
                    + QStringLiteral(": ") + SystemCalls::errorText(error) + QStringLiteral(".")));
            }
            child.kind = kindOf(status.st_mode);
            // Returns before the name is checked, so a link or socket with an unacceptable name
            // doesn't fail the listing.
            if (child.kind == Kind::leftOut)
                return child;
            if (wantsAttributes) {
                if (child.kind == Kind::file)
                    child.size = std::uint64_t(status.st_size);
                child.modified = dateOf(status.st_mtim);
            }
        }

        if (auto valid = RemotePath::validateName(name); !valid)
            return fail(valid.error());
        // Bytes that are not UTF-8 decode to replacement characters, and the name made from
        // them would name no file here or on a server.
        if (QFile::encodeName(name) != item->d_name)
            return fail(RemoteError::invalidName(name));
        child.relativePath = relativePath;
        return child;
    }

    const QString rootPath_;
    const int root_;
    const Attributes attributes_;
    const std::stop_token stop_;
    std::vector<LocalTreeEntry> entries_;
};

} // namespace

Result<std::vector<LocalTreeEntry>> list(const QString& rootPath, Attributes attributes, std::stop_token stop)
{
    // "/a/b/../c/" becomes "/a/c", by text alone and without looking at the disk.
    const QString standardised = QDir::cleanPath(rootPath);
    // The root itself may be a link to a folder: it is the folder the user chose.
    FileDescriptor root(::open(QFile::encodeName(standardised).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.isOpen())
        return fail(unreadableFolder(rootPath));
    // Declared after root and so destroyed before it, which keeps the borrowed descriptor valid
    // throughout.
    Lister lister(standardised, root.get(), attributes, std::move(stop));
    if (auto listed = lister.listFolder({}, {}); !listed)
        return fail(listed.error());
    return lister.takeEntries();
}

} // namespace Kestrova::LocalTree
