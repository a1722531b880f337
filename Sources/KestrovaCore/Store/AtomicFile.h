#pragma once

#include <expected>

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

// The one way the shortcuts file and the known-hosts file reach the disk: written whole to a
// temporary sibling created 0600 and renamed over the old file, so a reader sees the old or
// the new file and nobody else can read it even for a moment.
namespace Kestrova::AtomicFile {

// Creates the folder (and its parents) 0700 when it is missing.
std::expected<void, QString> ensurePrivateFolder(const QString& folderPath);

// The application's folder in the user's data folder ("KestrovaFTP" there), which holds the
// shortcuts and the known hosts; created private when it is missing.
std::expected<QString, QString> applicationDataFolder();

// Replaces the file at `path` with `data` atomically; the file is 0600 from its creation.
std::expected<void, QString> write(const QString& path, const QByteArray& data);

// Pretty-printed JSON with sorted keys, as both stores write it.
QByteArray prettyJson(const QJsonObject& object);

// The name an unreadable file is moved to: its base name + ".unreadable-" + whole Unix
// seconds + ".json", in the same folder.
QString asideName(const QString& path, const QDateTime& now);

// Moves an unreadable file aside; gives the new path, or why it could not be moved.
std::expected<QString, QString> moveAside(const QString& path, const QDateTime& now);

} // namespace Kestrova::AtomicFile
