#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include "KestrovaCore/Model/Result.h"

namespace Kestrova {
class RemoteFileSystem;
}

// What a one-way mirror of a folder has to do: the two sides are scanned into flat lists, and a
// plan compares a source list with a destination list. Planning changes nothing anywhere; the
// mirror sheet carries the plan out through the transfer queue.
//
// Paths are compared after Unicode NFC normalisation: a name stored decomposed on one side
// (as some file systems and clients write "é" as "e" and a combining accent) and composed on the
// other is one file, not a copy plus a stray. What the plan writes at the destination carries
// the destination's own spelling wherever the destination already has the item or its folder,
// so that a copy replaces the item it was compared with instead of adding a second one beside
// it, and a second plan after the run finds nothing left to do.
namespace Kestrova::MirrorPlanner {

enum class Direction {
    upload,   // this computer's folder is copied to the server folder
    download, // the server folder is copied to this computer's folder
};

// "upload", "download".
QString storedName(Direction direction);
std::optional<Direction> directionFromStoredName(const QString& name);

// One file or folder of a scanned tree.
struct Entry {
    // Below the scanned root, pieces joined by "/", no leading or trailing "/".
    QString relativePath;
    bool isDirectory = false;
    // Always absent for folders.
    std::optional<std::uint64_t> size;
    std::optional<QDateTime> modified;

    bool operator==(const Entry&) const = default;
};

enum class Reason {
    newFile,     // the destination has nothing at that path
    sizeDiffers, // both sizes are known and differ
    newer,       // the source file is newer by more than the tolerance
};

// "new", "sizeDiffers", "newer".
QString storedName(Reason reason);

struct Copy {
    Entry entry; // the source's entry
    Reason reason = Reason::newFile;
    // Where the copy is written, below the destination root: the destination's own spelling of
    // the file when it has one; otherwise the source's name inside the destination's spelling
    // of its folder.
    QString destinationPath;

    const QString& id() const { return entry.relativePath; }
    bool operator==(const Copy&) const = default;
};

struct Plan {
    // Source folders the destination lacks, in path order, spelled as they are to be made
    // there (inside the destination's own spelling of their parent).
    std::vector<QString> foldersToCreate;
    // In source path order.
    std::vector<Copy> copies;
    // Destination items absent from the source, in path order, without those inside a listed
    // stray folder or below a type conflict.
    std::vector<Entry> strays;
    // Paths that are a file on one side and a folder on the other, in source path order.
    std::vector<QString> typeConflicts;
    // Files present on both sides that need no copy.
    int unchanged = 0;

    // The sizes of all copies (an unknown size counts 0), saturating instead of overflowing.
    std::uint64_t bytesToCopy() const;
    // Nothing to create, copy or remove; conflicts and unchanged files do not count.
    bool isEmpty() const;

    bool operator==(const Plan&) const = default;
};

// Folder view files (".DS_Store") and unfinished downloads are never mirrored. Only the last piece of the
// path counts.
bool isExcluded(const QString& relativePath);

// Compares the two sides; never fails. `dateTolerance` is in seconds: a source file counts as
// newer only when its date is later than the destination's by more than that (servers round
// dates, FTP ones to the minute).
//
// Path order, used for every list of the plan: ascending by Unicode scalar values of the NFC
// form, stable for equal paths, so a folder comes before everything inside it.
//
// Nothing is planned below a type conflict: when "p" is a folder on the source side and a file
// on the destination, creating "p/…" there can only fail.
//
// A destination that lists one path twice is compared through the entry spelled exactly as the
// source's, otherwise through its first. A source that lists one path twice (both spellings of a name, which a Linux file system can
// hold side by side) is planned through its first entry only: both would be written onto the
// same destination item, each run undoing the other.
Plan plan(const std::vector<Entry>& source, const std::vector<Entry>& destination, double dateTolerance);

// The local folder's folders and regular files with their sizes and dates, in the order the
// file system gives them; links and special files are left out and never followed (lstat).
// Blocking: run it off the UI thread. Fails as LocalTree::list does, with `cancelled` once
// `stop` is requested.
Result<std::vector<Entry>> scanLocal(const QString& rootPath, std::stop_token stop = {});

// The remote folder's files and folders with the listing's sizes and dates, walked with the
// usual limits; links (also to folders) and other items are left out.
QCoro::Task<Result<std::vector<Entry>>> scanRemote(
    std::shared_ptr<RemoteFileSystem> connection, QString root, std::stop_token stop = {});

} // namespace Kestrova::MirrorPlanner
