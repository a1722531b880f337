/*
 * Keeps a file tree in one map from canonical path to node, while each folder also lists its
 * children's names. resolve turns a path into the canonical form that the other lookups and
 * changes take as it is. add and remove keep the map and the parent's list in step, and itemFor
 * and children turn nodes into items under the path they are shown by. Generated files have no
 * nodes of their own: they are worked out from their folder's count, prefix and size.
 */
#include "Support/InMemoryTree.h"

#include <algorithm>

using namespace Kestrova;

namespace KestrovaTest {

InMemoryTree::InMemoryTree()
{
    // The root must exist first, since add looks up the parent of whatever it puts in.
    nodes_[QStringLiteral("/")] = Node{Kind::directory};
}

QString InMemoryTree::tidy(const QString& path)
{
    // Only empty pieces go; "." and ".." stay as ordinary names.
    return QLatin1Char('/') + path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QString InMemoryTree::parentOf(const QString& canonicalPath)
{
    const auto slash = canonicalPath.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a"; "/a" has its slash at 0 and gives "/", as does the root itself.
    return slash <= 0 ? QStringLiteral("/") : canonicalPath.left(slash);
}

QString InMemoryTree::nameOf(const QString& canonicalPath)
{
    return canonicalPath.mid(canonicalPath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString InMemoryTree::joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

std::optional<QString> InMemoryTree::resolve(const QString& path, bool followLast) const
{
    return resolve(path, followLast, 0);
}

// `depth` counts links nested through their targets, so separate links along one path do not add
// up.
std::optional<QString> InMemoryTree::resolve(const QString& path, bool followLast, int depth) const
{
    // Linux gives up after 40 links as well (ELOOP).
    if (depth > 40)
        return std::nullopt;
    const auto pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = QStringLiteral("/");
    // With a link "/l" to "/d", "/l/x" first becomes "/d" and then "/d/x".
    for (qsizetype index = 0; index < pieces.size(); ++index) {
        QString next = joined(current, pieces[index]);
        const auto* node = find(next);
        const bool last = index + 1 == pieces.size();
        if (node && node->kind == Kind::symlink && (!last || followLast)) {
            auto target = resolve(node->linkTarget, true, depth + 1);
            if (!target)
                return std::nullopt;
            next = *target;
        }
        // A piece without a node is kept too, so a path still to be created resolves; find tells
        // whether it exists.
        current = next;
    }
    return current;
}

// The pointer survives later additions, because std::map does not move its elements; it ends when
// the node is removed.
const InMemoryTree::Node* InMemoryTree::find(const QString& canonicalPath) const
{
    const auto found = nodes_.find(canonicalPath);
    return found == nodes_.end() ? nullptr : &found->second;
}

InMemoryTree::Node* InMemoryTree::find(const QString& canonicalPath)
{
    const auto found = nodes_.find(canonicalPath);
    return found == nodes_.end() ? nullptr : &found->second;
}

void InMemoryTree::add(const QString& canonicalPath, Node node)
{
    auto parent = nodes_.find(parentOf(canonicalPath));
    Q_ASSERT(parent != nodes_.end() && parent->second.kind == Kind::directory);
    auto& siblings = parent->second.children;
    const auto name = nameOf(canonicalPath);
    // A replaced node is already listed, and a second entry would show it twice.
    if (std::find(siblings.begin(), siblings.end(), name) == siblings.end())
        siblings.push_back(name);
    nodes_[canonicalPath] = std::move(node);
}

void InMemoryTree::makeFolders(const QString& canonicalPath)
{
    QString current;
    for (const auto& piece : canonicalPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Grows from the top ("/a", then "/a/b"), so each parent is there when add needs it.
        current += QLatin1Char('/') + piece;
        if (!find(current))
            add(current, Node{Kind::directory});
    }
}

void InMemoryTree::remove(const QString& canonicalPath)
{
    auto& siblings = nodes_[parentOf(canonicalPath)].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), nameOf(canonicalPath)), siblings.end());
    // The slash keeps "/ab" when "/a" is removed.
    const auto below = canonicalPath + QLatin1Char('/');
    for (auto node = nodes_.begin(); node != nodes_.end();) {
        if (node->first == canonicalPath || node->first.startsWith(below))
            node = nodes_.erase(node);
        else
            ++node;
    }
}

RemoteItem InMemoryTree::itemFor(const QString& shownPath, const QString& canonicalPath) const
{
    // The canonical path must name an existing node; there is no check here.
    const auto& node = *find(canonicalPath);
    RemoteItem item;
    // Tidied first, so that "/a/b/" is named "b" and not an empty string.
    item.name = nameOf(tidy(shownPath));
    item.path = shownPath;
    item.kind = node.kind;
    item.permissions = node.permissions;
    if (node.modified.isValid())
        item.modified = node.modified;
    if (node.kind == Kind::file)
        item.size = static_cast<std::uint64_t>(node.content.size());
    if (node.kind == Kind::symlink) {
        if (linkSize == LinkSize::targetLength)
            item.size = static_cast<std::uint64_t>(node.linkTarget.toUtf8().size());
        // A loop or a missing target leaves the item a link that points to no directory.
        const auto target = resolve(node.linkTarget, true);
        const auto* targetNode = target ? find(*target) : nullptr;
        item.linkPointsToDirectory = targetNode && targetNode->kind == Kind::directory;
        if (item.linkPointsToDirectory && listLinksToFoldersAsFolders) {
            item.kind = Kind::directory;
            item.linkPointsToDirectory = false;
        }
    }
    return item;
}

std::vector<RemoteItem> InMemoryTree::children(const QString& shownFolder, const QString& canonicalFolder) const
{
    const auto* folder = find(canonicalFolder);
    if (!folder)
        return {};
    // Sorting a copy leaves the folder's own order as made.
    auto names = folder->children;
    if (listingOrder == ListingOrder::name)
        std::sort(names.begin(), names.end());
    std::vector<RemoteItem> items;
    items.reserve(names.size());
    // The two paths may differ: a folder listed through a link shows the link's path but is looked
    // up by its real one.
    for (const auto& name : names)
        items.push_back(itemFor(joined(shownFolder, name), joined(canonicalFolder, name)));
    return items;
}

std::vector<RemoteItem> InMemoryTree::generatedItems(const QString& shownFolder, const Generated& generated)
{
    std::vector<RemoteItem> items;
    items.reserve(static_cast<size_t>(generated.count));
    for (int index = 0; index < generated.count; ++index) {
        RemoteItem item;
        item.name = generated.namePrefix + QString::number(index);
        item.path = joined(shownFolder, item.name);
        item.size = generated.size;
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::uint64_t> InMemoryTree::generatedSize(const QString& canonicalPath) const
{
    const auto* folder = find(parentOf(canonicalPath));
    if (!folder || folder->generated.count == 0)
        return std::nullopt;
    const auto& generated = folder->generated;
    const auto name = nameOf(canonicalPath);
    bool number = false;
    const int index = name.mid(generated.namePrefix.size()).toInt(&number);
    // With prefix "f" and count 3, "f2" passes and "f3" does not; a name without a number fails
    // through `number`.
    if (!name.startsWith(generated.namePrefix) || !number || index < 0 || index >= generated.count)
        return std::nullopt;
    return generated.size;
}

void InMemoryTree::write(const QString& canonicalPath, std::uint64_t offset, const QByteArray& bytes, ContinuedWrite mode)
{
    if (!find(canonicalPath))
        add(canonicalPath, Node{Kind::file});
    auto& node = *find(canonicalPath);
    node.kind = Kind::file;
    auto& content = node.content;
    const auto at = static_cast<qsizetype>(offset);
    // Offset 0 replaces the content in every mode, appendToEnd included.
    if (offset == 0) {
        content = bytes;
        return;
    }
    // For "abcdef", offset 2 and bytes "XY", the modes give "abXY", "abXYef" and "abcdefXY" in
    // this order.
    switch (mode) {
    case ContinuedWrite::truncateAtOffset:
        content = content.left(at) + bytes;
        break;
    case ContinuedWrite::writeAtOffset:
        // A gap before the offset is filled with zero bytes: "abc" written at 5 gets two of them
        // first.
        if (content.size() < at)
            content.resize(at, '\0');
        content.replace(at, bytes.size(), bytes);
        break;
    case ContinuedWrite::appendToEnd:
        content += bytes;
        break;
    }
}

} // namespace KestrovaTest
