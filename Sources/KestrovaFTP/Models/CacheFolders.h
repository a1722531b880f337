#pragma once

#include <expected>

#include <QString>

// The preview cache under the user's cache folder: "Preview" (one folder per quick-look or
// drag-out copy). The edit sessions' folders follow the same rules (EditCache). Every folder made here
// is the user's own and 0700, since the copies in it are server files that other users of the
// machine have no business reading; a folder found in place that is a link, belongs to
// someone else or is writable by others is refused rather than used.
namespace Kestrova::CacheFolders {

// "<user cache folder>/<AppIdentifier>/Preview", created 0700 when missing.
std::expected<QString, QString> previewRoot();

// Makes `path` and its missing parents (new ones 0700) and checks that `path` itself is a
// real folder (no link) of this user that nobody else may write; takes group and other rights
// off it. Gives why not, as a sentence.
std::expected<void, QString> ensurePrivateFolder(const QString& path);

// A new folder named by a fresh upper-case UUID inside `root` (made as ensurePrivateFolder
// does), 0700.
std::expected<QString, QString> makeUniqueFolder(const QString& root);

} // namespace Kestrova::CacheFolders
