#pragma once

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

namespace Kestrova {

// One entry of a remote listing. Its identity is `path`; equality compares every field.
struct RemoteItem {
    enum class Kind { file, directory, symlink, other };

    QString name;
    QString path;
    Kind kind = Kind::file;
    std::optional<std::uint64_t> size;
    std::optional<QDateTime> modified;
    // The low twelve mode bits (permissions plus setuid, setgid and sticky).
    std::optional<std::uint16_t> permissions;
    std::optional<QString> owner;
    std::optional<QString> group;
    // For a symlink: its target is a folder.
    bool linkPointsToDirectory = false;

    bool operator==(const RemoteItem&) const = default;

    const QString& id() const { return path; }
    // A folder, or a link to one: every place that descends into or opens a folder uses this.
    bool isDirectoryLike() const;
    bool isHidden() const;
};

QString storedName(RemoteItem::Kind kind);

size_t qHash(const RemoteItem& item, size_t seed = 0);

} // namespace Kestrova
