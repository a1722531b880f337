#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"

namespace KestrovaTest {

// The file tree of an in-memory server, shared by the test support's two fakes (one connection
// for the models and windows, a server of many connections for the queue), so that both resolve
// paths, build items and write uploads the same way:
// - paths are resolved as a POSIX server does: a link in the middle of a path is followed, the
//   last piece only when asked, and 40 links in a row are a loop (ELOOP);
// - items are built as a listing or a stat gives them;
// - an upload at an offset writes the way its protocol does.
// Canonical paths are absolute, without links, "." or "..", and without a trailing "/".
class InMemoryTree {
public:
    using Kind = Kestrova::RemoteItem::Kind;

    // Files "<prefix>0" … made up when the folder is listed (cheap for huge folders).
    struct Generated {
        int count = 0;
        std::uint64_t size = 0;
        QString namePrefix;
    };

    struct Node {
        Kind kind = Kind::file;
        QByteArray content;
        QString linkTarget; // absolute
        std::optional<std::uint16_t> permissions;
        QDateTime modified;
        std::vector<QString> children; // names in the order they were made
        Generated generated;
    };

    // What a link's own item tells as its size: nothing, or the length of its target's path
    // (as SFTP's lstat gives it).
    enum class LinkSize { none, targetLength };
    // How an upload at an offset above 0 changes the file:
    // - truncateAtOffset: cut at the offset, then written (REST + STOR);
    // - writeAtOffset: written over from the offset, the rest kept (an SFTP write);
    // - appendToEnd: added to whatever the file holds, whatever the offset (FTP APPE), which is
    //   how a resume onto the wrong file corrupts it.
    enum class ContinuedWrite { truncateAtOffset, writeAtOffset, appendToEnd };
    // The order of a folder's entries in a listing: as they were made, or by name.
    enum class ListingOrder { made, name };

    InMemoryTree();

    // "/a//b/" -> "/a/b".
    static QString tidy(const QString& path);
    static QString parentOf(const QString& canonicalPath);
    static QString nameOf(const QString& canonicalPath);
    static QString joined(const QString& folder, const QString& name);

    // The canonical path that `path` names; nothing when a loop of links is found.
    std::optional<QString> resolve(const QString& path, bool followLast) const;
    const Node* find(const QString& canonicalPath) const;
    Node* find(const QString& canonicalPath);

    // Puts the node at the canonical path; its parent must be a folder. A node already there is
    // replaced and keeps its place among its siblings.
    void add(const QString& canonicalPath, Node node);
    // The folder and its missing parents (no link followed).
    void makeFolders(const QString& canonicalPath);
    // The node and everything below it.
    void remove(const QString& canonicalPath);

    Kestrova::RemoteItem itemFor(const QString& shownPath, const QString& canonicalPath) const;
    // The entries of a folder (not its generated files), under the folder's shown path.
    std::vector<Kestrova::RemoteItem> children(const QString& shownFolder, const QString& canonicalFolder) const;
    // The generated files of a folder as items.
    // Thread-safe: a huge folder's are made on a worker thread.
    static std::vector<Kestrova::RemoteItem> generatedItems(const QString& shownFolder, const Generated& generated);
    // The size of a generated file at the canonical path, if it is one.
    std::optional<std::uint64_t> generatedSize(const QString& canonicalPath) const;

    // Writes an upload's bytes into the file at the canonical path, made when missing. Offset 0
    // replaces the content; a larger one writes as `mode` says.
    void write(const QString& canonicalPath, std::uint64_t offset, const QByteArray& bytes, ContinuedWrite mode);

    std::map<QString, Node>& nodes() { return nodes_; }
    const std::map<QString, Node>& nodes() const { return nodes_; }

    LinkSize linkSize = LinkSize::none;
    ListingOrder listingOrder = ListingOrder::made;
    // As ProFTPD with ShowSymlinks off or pyftpdlib: a link to a folder is listed (and stat'ed)
    // as a folder.
    bool listLinksToFoldersAsFolders = false;

private:
    std::optional<QString> resolve(const QString& path, bool followLast, int depth) const;

    std::map<QString, Node> nodes_;
};

} // namespace KestrovaTest
