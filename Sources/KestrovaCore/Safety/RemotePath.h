#pragma once

#include <QString>
#include <QStringList>

#include "KestrovaCore/Model/Result.h"

// How a path on a server is spelled: "/" is the only separator, there is no escaping and no
// current folder (callers of `resolve` pass one). Pure functions, safe on any thread.
//
// Normal form: begins with "/", single slashes, no empty, "." or ".." piece, and no trailing
// "/" except for the root itself.
namespace Kestrova::RemotePath {

// The path in normal form. ".." never climbs above the root; a relative path is taken from
// the root ("a/b" gives "/a/b"); the empty text gives "/".
QString normalize(const QString& path);

// The normal form of the parent folder; the root's parent is the root.
QString parent(const QString& path);

// The last piece of the normal form; "/" for the root.
QString lastComponent(const QString& path);

// `folder` and `name` joined by one slash; neither is validated or normalised.
QString join(const QString& folder, const QString& name);

// A typed path taken relative to `currentFolder`, in normal form. Horizontal white space is
// trimmed first; when nothing is left, `currentFolder` comes back exactly as passed.
QString resolve(const QString& typedPath, const QString& currentFolder);

// "/" and every leading part of the normal form, root first ("/a/b" gives "/", "/a", "/a/b").
QStringList ancestors(const QString& path);

// Whether `path` is `root` or lies below it, both normalised ("/ab" is not inside "/a").
bool isInside(const QString& path, const QString& root);

// Refuses, with invalidName carrying `name` exactly as passed: the empty text, "." and "..";
// any "/", NUL, carriage return or line feed code point; more than 255 bytes of UTF-8.
Result<void> validateName(const QString& name);

// The longest name `validateName` lets through, in bytes of UTF-8 (Linux's NAME_MAX too).
inline constexpr qsizetype maximumNameBytes = 255;

} // namespace Kestrova::RemotePath
