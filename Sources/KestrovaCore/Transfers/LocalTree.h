#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include <QDateTime>
#include <QString>

#include "KestrovaCore/Model/Result.h"

namespace Kestrova {

// One folder or regular file below a listed local folder.
struct LocalTreeEntry {
    // The names on the way down from the listed folder joined with "/", no leading "/".
    QString relativePath;
    bool isFolder = false;
    // Filled only when the listing is asked for them: the item's own size (files only) and
    // modification time as lstat(2) gave them while listing. Absent when they could not be read.
    std::optional<std::uint64_t> size;
    std::optional<QDateTime> modified;

    bool operator==(const LocalTreeEntry&) const = default;
};

// The local side of folder uploads and mirroring: everything below a local folder, hidden items
// included. Symbolic links are left out and never followed (a link to "/" inside an uploaded
// folder must not upload the whole disk), and so are sockets, pipes and devices, which cannot be
// sent. Blocking: callers run it off the UI thread.
namespace LocalTree {

enum class Attributes { none, sizeAndDate };

// Depth first, each folder before its contents, the entries of a folder in the order the file
// system gives them (not sorted). Creates, changes and removes nothing.
//
// Fails, with nothing partial given back:
// - with `localFile` "Can't read “<path>”." when the root or any folder below it cannot be
//   opened: a listing that silently missed a folder would make a mirror take its files for
//   strays on the other side;
// - with `invalidName` for the first name that RemotePath::validateName refuses, or that is
//   not valid UTF-8 (such a name could not be turned back into the file's real name);
// - with `localFile` carrying the system's reason when the kind of an entry cannot be read;
// - with `cancelled` once `stop` is requested: a huge or slow tree must not hold a cancelled
//   transfer, a closed mirror sheet or the application's quit. Checked before every entry.
Result<std::vector<LocalTreeEntry>> list(
    const QString& rootPath, Attributes attributes = Attributes::none, std::stop_token stop = {});

} // namespace LocalTree

} // namespace Kestrova
