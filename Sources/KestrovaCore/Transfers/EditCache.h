#pragma once

#include <chrono>
#include <functional>

#include <QString>

#include "KestrovaCore/Model/Result.h"

// The folders that hold the local copies of files open for editing: a cache root with one
// folder per edit session, each holding the one local copy.
//
// The copies are the user's files from the server, so the folders are the user's alone: they
// live under the user's own cache folder (or runtime folder), never under a fixed name in the
// shared temporary folder, where another user could create the folder first and read or swap
// the copies. Folders are made 0700 and copies 0600, and an existing cache folder that is a
// link, belongs to someone else or can be written by others is refused.
namespace Kestrova::EditCache {

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache; made when missing) followed by the
// application identifier and "Edit". Creates nothing below the user's cache folder. Fails with
// `localFile` when there is no cache folder and it cannot be made.
Result<QString> defaultRoot();

// Where the cache goes when defaultRoot() fails: "KestrovaFTP-Edit" in $XDG_RUNTIME_DIR (a 0700
// folder of the user's own), or, without one, a new folder of a random name in the temporary
// folder made for this run alone.
Result<QString> fallbackRoot();

// defaultRoot(), else fallbackRoot(); fails only when neither can be had.
Result<QString> chooseRoot();

// Makes the cache root, and the folders of ours above it, 0700 where missing, and checks the
// ones that exist. "Ours" are the folders between the user's cache (or runtime) folder and the
// root; for a root elsewhere, the root alone. Fails with `localFile` carrying the reason.
Result<void> preparePrivateRoot(const QString& cacheRoot);

// A new session folder directly inside the prepared root, named by a new UUID in upper case,
// made 0700. Fails with `localFile` "Can't create a folder for editing: " + reason.
Result<QString> makeSessionFolder(const QString& cacheRoot);

// Creates the local copy at `path`, which must not exist, with mode 0600, and gives a descriptor
// open for writing that the caller closes. Fails with `localFile` "Can't create the file to edit."
Result<int> createLocalCopy(const QString& path);

using Clock = std::chrono::system_clock;

// Removes every entry directly inside the root, files as well as folders, whose own modification
// time is more than `limitSeconds` before `now` and for which `isInUse` is false (it is given the
// entry's path). An entry whose time cannot be read counts as infinitely old. Links are removed,
// never followed. Every failure is ignored; a missing root is nothing to do.
void removeStaleEntries(const QString& cacheRoot, double limitSeconds, Clock::time_point now,
    const std::function<bool(const QString& entryPath)>& isInUse);

} // namespace Kestrova::EditCache
