#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include "KestrovaCore/Transfers/LocalFile.h"

// The partial file of a download and the record of which remote file it holds the start of.
//
// A partial file sits in a folder the user chose, where other programs, other users of a
// shared folder or the server's own files (a file really named "a.kestrova-partial") can put
// files under the same name. Only a file that carries the queue's record is ever continued,
// cut, renamed or deleted as a partial; any other file at the name is left alone and the
// download takes the next name ("a-2.kestrova-partial", …). The record is an extended
// attribute of the file, or a small file beside it where the file system takes none.
//
// Every call here touches the disk: run them off the UI thread. Nothing is opened through a
// link and nothing waits on a named pipe.
namespace Kestrova::PartialFile {

// The remote file whose bytes a partial file holds, as the download first saw it.
struct Origin {
    QUuid server;
    QString remotePath;
    std::optional<std::uint64_t> size;
    std::optional<QDateTime> modified;
    bool operator==(const Origin&) const = default;
};

// What a partial file's record says of the remote file it holds the start of: the whole
// origin (a record file, or an attribute an earlier version wrote) or a digest of it. An
// attribute holds the digest: small enough to stay inside the file's inode on the usual file
// systems, where the whole origin took a disk block of its own to write, flush and free again
// for every downloaded file.
class Record {
public:
    static Record whole(Origin origin);
    // Reads an attribute's value; nothing when it is not a record.
    static std::optional<Record> fromAttribute(const QByteArray& value);
    // The attribute's value for a partial file of `origin`: its digest.
    static QByteArray attributeValue(const Origin& origin);
    bool matches(const Origin& origin) const;

private:
    std::optional<Origin> origin_;
    QByteArray digest_;
};

// Where the record is kept (tests choose; the queue always tries the attribute first).
enum class RecordStore { attribute, besideFile };

// How many candidate names a download looks at, at most: far more than any folder needs; it
// only keeps a folder full of strangers' files from sending the look on for ever.
constexpr int maximumCandidates = 1000;

// The candidate partial names of a target in their order: 1 is the plain partial name
// ("a.kestrova-partial"), n ≥ 2 "a-n.kestrova-partial". Every one ends with the partial
// suffix, so the mirror planner passes over them all.
QString candidatePath(const QString& target, int number);

// Whether another running download writes this path: such a candidate is passed over.
using HeldByOther = std::function<bool(const QString& path)>;

// A partial file the queue made, found under one of the target's candidate names.
struct Found {
    QString path;
    std::uint64_t size = 0;
    Record origin;
};

// The first candidate that is not held by another download and carries a record, stopping at
// the first free name; nothing when a free name comes first. Changes nothing on disk.
std::optional<Found> find(const QString& target, const HeldByOther& heldByOther);

// An open partial file, positioned nowhere in particular.
struct Opened {
    LocalFile::Handle file;
    QString path;
    std::uint64_t size = 0;
    // The record it carries; none for a file created just now.
    std::optional<Record> origin;
};

// Opens the first of the first `candidates` candidates, passing over those held by another
// download, that is either the queue's own (it carries a record) or free (then created empty,
// exclusively). Nothing when every one of them is held or someone else's; fails with the
// system's description when a free one could not be created.
std::expected<std::optional<Opened>, QString> open(const QString& target, int candidates, const HeldByOther& heldByOther);

// Stores the record on the open partial file. Where the file system takes no extended
// attribute, a record file beside it is written instead, tied to the partial file's inode.
std::expected<void, QString> writeOrigin(
    int descriptor, const QString& path, const Origin& origin, RecordStore store = RecordStore::attribute);
// The record of the open partial file at `path`, if it carries one.
std::optional<Record> readOrigin(int descriptor, const QString& path);

// The record file kept beside a partial file where attributes are refused.
QString recordFilePath(const QString& partialPath);
// Removes the partial file and its record file, if any; errors are ignored.
void remove(const QString& partialPath);
// The same, only when the partial file is an empty regular file: it holds nothing to continue.
void removeIfEmpty(const QString& partialPath);
// Takes the record off a file that is no longer partial (it has become the target): the
// user's file keeps no trace of the download. Best effort.
void clearOrigin(int descriptor, const QString& partialPath);

} // namespace Kestrova::PartialFile
