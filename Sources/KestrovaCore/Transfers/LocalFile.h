#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include <QDateTime>
#include <QString>

// The local file work of the transfers, on POSIX calls: the queue needs exact control over
// what is opened, cut, flushed and renamed (an atomic rename onto the target, a descriptor
// positioned for the protocol client). Failures come back as the system's description.
namespace Kestrova::LocalFile {

struct Info {
    std::uint64_t size = 0;
    std::optional<QDateTime> modified;
    bool isFolder = false;
};

// What the path leads to (links followed), or nothing when it cannot be read.
std::optional<Info> statFollowingLinks(const QString& path);
// Whether anything, a dangling link included, stands at the path.
bool exists(const QString& path);

// The folder and its missing parents.
std::expected<void, QString> makeFolders(const QString& path);

// An open descriptor, closed with the object.
class Handle {
public:
    explicit Handle(int descriptor) : descriptor_(descriptor) {}
    Handle(Handle&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    int descriptor() const { return descriptor_; }
    std::expected<void, QString> synchronize();
    // Errors of the close are of no use to anyone here.
    void close();

private:
    int descriptor_ = -1;
};

// Cuts an open file to `offset` and positions it there.
std::expected<void, QString> cutAndPosition(int descriptor, std::uint64_t offset);
// For reading, positioned at `offset`.
std::expected<Handle, QString> openForReading(const QString& path, std::uint64_t offset);
// Writes the file's data to the disk and waits for it (0, or the errno of the failure); safe on
// any thread. Enough to put the file in place by a rename afterwards: see the definition.
int writeDataToDisk(int descriptor);
// The size of an open file (0 when it cannot be read).
std::uint64_t sizeOf(int descriptor);

// Of an open file; best effort.
void setModificationDate(int descriptor, const QDateTime& date);
// rename(2): replaces an existing target in one step.
std::expected<void, QString> renameOnto(const QString& from, const QString& to);

} // namespace Kestrova::LocalFile
