#pragma once

#include <memory>
#include <stop_token>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"

// Whole-tree work on one connection, the same over FTP, FTPS and SFTP: a walk with fixed
// limits, a recursive delete and the creation of a folder with its missing parents. Stateless;
// the operations await one connection call at a time (the connection orders its own calls).
namespace Kestrova::RemoteTree {

// The limits every caller passes to the walk: a larger tree is refused rather than half done.
inline constexpr int defaultMaxEntries = 200000;
inline constexpr int defaultMaxDepth = 64;

struct Entry {
    // The names on the way down from the walked root joined with "/", no leading "/".
    QString relativePath;
    // As the folder listing gave it, with its full remote path.
    RemoteItem item;

    bool operator==(const Entry&) const = default;
};

// Every item below `root` (not the root itself), depth first: each folder's entries in
// ascending code-point order of their names, each entry after the entry of its folder. Links
// are never followed. Fails with `serverRefused` when the tree holds more than `maxEntries`
// items or folders nested more than `maxDepth` levels below the root, before any further
// listing; a failure gives no partial result.
QCoro::Task<Result<std::vector<Entry>>> walk(std::shared_ptr<RemoteFileSystem> connection, QString root,
    int maxEntries = defaultMaxEntries, int maxDepth = defaultMaxDepth, std::stop_token stop = {});

// Removes the item: a folder with everything in it (the whole tree is walked first, so a tree
// over the walk's limits fails before anything is removed), anything else on its own. What a
// link points to is never touched, also when the server lists the link as a folder. A failure
// part-way leaves what was removed removed.
QCoro::Task<Result<void>> deleteItem(
    RemoteItem item, std::shared_ptr<RemoteFileSystem> connection, std::stop_token stop = {});

// Makes the folder and its missing parents, top down; nothing to do when a folder (or a link
// to one) is there. Fails with `alreadyExists` naming the path in normal form when something
// else stands at it or at one of its parents.
QCoro::Task<Result<void>> makeDirectories(
    QString path, std::shared_ptr<RemoteFileSystem> connection, std::stop_token stop = {});

} // namespace Kestrova::RemoteTree
