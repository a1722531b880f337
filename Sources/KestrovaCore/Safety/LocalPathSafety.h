#pragma once

#include <functional>

#include <QString>

#include "KestrovaCore/Model/Result.h"

// Turns names and relative paths that come from a server (untrusted: a listing can hold any
// text) into local paths guaranteed to lie inside a chosen local folder, names the partial
// file of an unfinished download and finds a free name for "keep both".
//
// Local paths are absolute, "/"-separated QStrings; "standardised" means "." pieces removed
// and ".." folded into their parent, without resolving symbolic links (QDir::cleanPath).
namespace Kestrova::LocalPathSafety {

// What the partial file of a download adds to the destination's name. The mirror planner
// skips local files whose names end with it.
QString partialSuffix();

// The standardised path of `name` directly inside `folder`. Fails with invalidName carrying
// `name` as passed when RemotePath::validateName refuses it, when it holds a control
// character (U+0000 to U+001F, U+007F to U+009F), or when the result would not lie directly
// inside the folder.
Result<QString> destination(const QString& name, const QString& folder);

// The standardised path of a "/"-separated relative path inside `folder`: every piece must
// pass `destination`, so nothing can climb out. An empty piece (a leading, trailing or doubled
// slash, or the empty text) fails with invalidName carrying the empty name; otherwise the
// error carries the first offending piece.
Result<QString> destinationForRelativePath(const QString& relativePath, const QString& folder);

// The file name that receives an unfinished download of `name`: the name followed by
// partialSuffix(). Linux refuses file names longer than 255 bytes, so when that would be
// longer, the name is cut at a character boundary and a hash of the whole name goes before
// the suffix, which keeps two long names that share a beginning from sharing a partial file.
QString partialName(const QString& name);

// The partial file of a destination: partialName of its last component, in the same folder.
QString partialPath(const QString& destination);

// Whether anything is at `path`. A symbolic link counts even when it points nowhere, so a
// free name never lands on top of a link the user made.
bool existsOnDisk(const QString& path);

using ExistenceTest = std::function<bool(const QString& path)>;

// `name` when nothing is at it inside `folder`, else the first free of "base 2.ext",
// "base 3.ext", … (extension after the last dot, none for a dot-file or a trailing dot).
// When a numbered variant would be longer than 255 bytes, the base is cut at a character
// boundary so it fits. Only the name is given back.
QString uniqueName(const QString& name, const QString& folder, const ExistenceTest& exists = existsOnDisk);

} // namespace Kestrova::LocalPathSafety
