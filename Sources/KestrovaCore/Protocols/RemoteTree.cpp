#include "KestrovaCore/Protocols/RemoteTree.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "KestrovaCore/Safety/RemotePath.h"

namespace Kestrova::RemoteTree {

namespace {

// The walk's entries with, for each, the index of the entry of the folder that holds it (-1 for
// the root's own entries).
struct Tree {
    std::vector<Entry> entries;
    std::vector<std::ptrdiff_t> parents;
};

// UTF-16 units moved so that comparing them gives code-point order: surrogates (which encode
// U+10000 and above) after U+E000…U+FFFF.
char16_t inCodePointOrder(char16_t unit)
{
    if (unit >= 0xD800 && unit < 0xE000)
        return static_cast<char16_t>(unit + 0x2000);
    if (unit >= 0xE000)
        return static_cast<char16_t>(unit - 0x800);
    return unit;
}

bool precedes(const QString& left, const QString& right)
{
    const auto length = std::min(left.size(), right.size());
    for (qsizetype index = 0; index < length; ++index) {
        const char16_t leftUnit = left[index].unicode();
        const char16_t rightUnit = right[index].unicode();
        if (leftUnit != rightUnit)
            return inCodePointOrder(leftUnit) < inCodePointOrder(rightUnit);
    }
    return left.size() < right.size();
}

// Code-point order of the canonically composed names: the same order whatever form the server
// sent a name in (case-sensitive, not locale-aware, digits not read as numbers).
void sortByName(std::vector<RemoteItem>& items)
{
    std::vector<QString> keys;
    keys.reserve(items.size());
    for (const auto& item : items)
        keys.push_back(item.name.normalized(QString::NormalizationForm_C));
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&keys](std::size_t left, std::size_t right) { return precedes(keys[left], keys[right]); });
    std::vector<RemoteItem> sorted;
    sorted.reserve(items.size());
    for (const auto index : order)
        sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

struct Folder {
    QString path;
    QString relativePath;
    int depth;
    std::ptrdiff_t entryIndex;
};

// A listing bigger than this is sorted and filed on a worker thread: sorting and copying a
// folder of 200,000 names takes a good part of a second, too long for the UI thread.
constexpr std::size_t itemsWorthAWorker = 2000;

// Files one folder's listing into the tree in name order and puts its subfolders on the stack
// of folders still to list.
Result<void> addListing(Tree& tree, std::vector<Folder>& folders, const Folder& folder,
    std::vector<RemoteItem> listing, int maxEntries, int maxDepth)
{
    sortByName(listing);
    for (auto& item : listing) {
        if (static_cast<std::int64_t>(tree.entries.size()) >= maxEntries) {
            return fail(RemoteError::serverRefused(
                QStringLiteral("More than %1 items: too many to transfer at once.").arg(maxEntries)));
        }
        auto relativePath
            = folder.relativePath.isEmpty() ? item.name : folder.relativePath + QLatin1Char('/') + item.name;
        // A link is never descended, whatever it points to.
        const bool isFolder = item.kind == RemoteItem::Kind::directory;
        const auto path = item.path;
        tree.entries.push_back(Entry{relativePath, std::move(item)});
        tree.parents.push_back(folder.entryIndex);
        if (!isFolder)
            continue;
        if (folder.depth >= maxDepth) {
            return fail(RemoteError::serverRefused(
                QStringLiteral("Folders are nested more than %1 levels deep.").arg(maxDepth)));
        }
        folders.push_back(Folder{path, std::move(relativePath), folder.depth + 1,
            static_cast<std::ptrdiff_t>(tree.entries.size()) - 1});
    }
    return {};
}

QCoro::Task<Result<Tree>> walkTree(std::shared_ptr<RemoteFileSystem> connection, QString root, int maxEntries,
    int maxDepth, std::stop_token stop)
{
    Tree tree;
    std::vector<Folder> folders{{root, QString(), 0, -1}};
    while (!folders.empty()) {
        const auto folder = std::move(folders.back());
        folders.pop_back();
        if (stop.stop_requested())
            co_return fail(RemoteError::cancelled());
        auto listing = co_await connection->list(folder.path, stop);
        if (!listing)
            co_return fail(listing.error());
        Result<void> added;
        if (listing->size() < itemsWorthAWorker) {
            added = addListing(tree, folders, folder, std::move(*listing), maxEntries, maxDepth);
        } else {
            // The tree and the stack stay untouched here until the worker is done.
            // Made first, then awaited: GCC 12 destroys a lambda inside a co_await expression twice.
            auto adding = QtConcurrent::run([&tree, &folders, &folder, &listing, maxEntries, maxDepth] {
                return addListing(tree, folders, folder, std::move(*listing), maxEntries, maxDepth);
            });
            added = co_await adding;
        }
        if (!added)
            co_return fail(added.error());
    }
    co_return tree;
}

// `linkRemoved`: the item is gone (a link, or an empty folder on a server that refuses to
// remove folders as files).
enum class ProbeOutcome { linkRemoved, realFolder };

// Some FTP servers list a link to a folder as a folder (ProFTPD with ShowSymlinks off,
// pyftpdlib), and going down into it would empty the folder it points to. Removing it as a file
// tells the two apart: a server removes a link that way and refuses a real folder.
QCoro::Task<Result<ProbeOutcome>> removeIfLink(
    std::shared_ptr<RemoteFileSystem> connection, QString path, std::stop_token stop)
{
    auto removed = co_await connection->deleteFile(path, stop);
    if (removed)
        co_return ProbeOutcome::linkRemoved;
    const auto& error = removed.error();
    // No answer about the item: stop here rather than guess.
    if (error.isConnectionLevel() || error.kind() == RemoteError::Kind::cancelled)
        co_return fail(error);
    if (error.kind() == RemoteError::Kind::permissionDenied) {
        // Either the folder that holds the item may not be changed, or the server is a BSD or
        // macOS one, whose unlink(2) refuses a real folder with EPERM (SFTP's "permission
        // denied"). Removing it as a folder tells the two apart without harm: it is refused for
        // the same lack of rights (checked before anything else), or goes when empty, or is
        // refused for what it holds.
        auto removedAsFolder = co_await connection->deleteDirectory(path, stop);
        if (removedAsFolder)
            co_return ProbeOutcome::linkRemoved;
        const auto& folderError = removedAsFolder.error();
        if (folderError.isConnectionLevel() || folderError.kind() == RemoteError::Kind::cancelled)
            co_return fail(folderError);
        // No right to take an entry out of the folder: the folder could not be removed either,
        // and emptying what it leads to would only do harm.
        if (folderError.kind() == RemoteError::Kind::permissionDenied)
            co_return fail(error);
    }
    co_return ProbeOutcome::realFolder;
}

} // namespace

QCoro::Task<Result<std::vector<Entry>>> walk(
    std::shared_ptr<RemoteFileSystem> connection, QString root, int maxEntries, int maxDepth, std::stop_token stop)
{
    auto tree = co_await walkTree(std::move(connection), std::move(root), maxEntries, maxDepth, stop);
    if (!tree)
        co_return fail(tree.error());
    co_return std::move(tree->entries);
}

QCoro::Task<Result<void>> deleteItem(RemoteItem item, std::shared_ptr<RemoteFileSystem> connection, std::stop_token stop)
{
    // A file, a link (also one to a folder) or another kind: only the item itself goes.
    if (item.kind != RemoteItem::Kind::directory)
        co_return co_await connection->deleteFile(item.path, stop);

    if (stop.stop_requested())
        co_return fail(RemoteError::cancelled());
    auto rootProbe = co_await removeIfLink(connection, item.path, stop);
    if (!rootProbe)
        co_return fail(rootProbe.error());
    if (*rootProbe == ProbeOutcome::linkRemoved)
        co_return Result<void>();

    // The whole tree is known (and within the limits) before anything more is removed.
    auto tree = co_await walkTree(connection, item.path, defaultMaxEntries, defaultMaxDepth, stop);
    if (!tree)
        co_return fail(tree.error());
    const auto& entries = tree->entries;

    // Folders first, in walk order (each after the folder that holds it): a link among them is
    // removed, and what the walk saw through it is left alone.
    std::vector<bool> handled(entries.size(), false);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto parent = tree->parents[index];
        if (parent >= 0 && handled[static_cast<std::size_t>(parent)]) {
            // Seen through a link that is gone now; `handled` passes down the whole subtree.
            handled[index] = true;
            continue;
        }
        if (entries[index].item.kind != RemoteItem::Kind::directory)
            continue;
        if (stop.stop_requested())
            co_return fail(RemoteError::cancelled());
        auto probe = co_await removeIfLink(connection, entries[index].item.path, stop);
        if (!probe)
            co_return fail(probe.error());
        handled[index] = *probe == ProbeOutcome::linkRemoved;
    }

    // Last to first: every item goes before the folder that holds it, so each folder is empty
    // when it is removed.
    for (auto index = entries.size(); index-- > 0;) {
        if (handled[index])
            continue;
        if (stop.stop_requested())
            co_return fail(RemoteError::cancelled());
        const auto& entry = entries[index].item;
        Result<void> removed;
        if (entry.kind == RemoteItem::Kind::directory)
            removed = co_await connection->deleteDirectory(entry.path, stop);
        else
            removed = co_await connection->deleteFile(entry.path, stop);
        if (!removed)
            co_return fail(removed.error());
    }
    if (stop.stop_requested())
        co_return fail(RemoteError::cancelled());
    co_return co_await connection->deleteDirectory(item.path, stop);
}

QCoro::Task<Result<void>> makeDirectories(QString path, std::shared_ptr<RemoteFileSystem> connection, std::stop_token stop)
{
    const auto normalized = RemotePath::normalize(path);
    auto existing = co_await connection->stat(normalized, stop);
    if (!existing)
        co_return fail(existing.error());
    if (*existing) {
        if ((*existing)->isDirectoryLike())
            co_return Result<void>();
        // A stat does not follow a link (SFTP, and FTP servers that list links as links), so it
        // cannot say what the link leads to: a folder only if it lists as one of the server's
        // folders (the FTP client changes into a folder before it lists, so a link to a file is
        // refused there, as SFTP's opendir refuses it). Web roots are often such links, and
        // refusing them would make every upload into them fail.
        if ((*existing)->kind == RemoteItem::Kind::symlink) {
            auto listed = co_await connection->list(normalized, stop);
            if (listed)
                co_return Result<void>();
            if (listed.error().isConnectionLevel() || listed.error().kind() == RemoteError::Kind::cancelled)
                co_return fail(listed.error());
        }
        co_return fail(RemoteError::alreadyExists(normalized));
    }
    const auto parent = RemotePath::parent(normalized);
    if (parent != normalized) {
        auto madeParent = co_await makeDirectories(parent, connection, stop);
        if (!madeParent)
            co_return fail(madeParent.error());
    }
    co_return co_await connection->makeDirectory(normalized, stop);
}

} // namespace Kestrova::RemoteTree
