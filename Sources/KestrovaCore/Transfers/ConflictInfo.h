#pragma once

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

namespace Kestrova {

// What the conflict prompt shows when a transfer's destination already holds a file.
struct ConflictInfo {
    // The name of the file in conflict.
    QString name;
    // The file already at the destination.
    std::optional<std::uint64_t> existingSize;
    std::optional<QDateTime> existingDate;
    // The file being transferred.
    std::optional<std::uint64_t> incomingSize;
    std::optional<QDateTime> incomingDate;
    // Whether a resume answer can be carried out; the prompt offers it only then.
    bool canResume = false;

    bool operator==(const ConflictInfo&) const = default;
};

} // namespace Kestrova
