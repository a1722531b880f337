#pragma once

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

// How the windows write sizes, durations and dates. Every window uses these, so a size reads
// the same in the transfers window, Get Info and the mirror summary.
namespace Kestrova::WindowFormats {

// The file-style byte count the file table also shows (ItemDisplay::byteCount).
QString byteCount(std::uint64_t bytes);

// The count or "--" when it is unknown.
QString byteCountOrUnknown(std::optional<std::uint64_t> bytes);

// The exact number with the locale's digit grouping ("1,234,567").
QString groupedNumber(std::uint64_t value);

// An abbreviated duration: hours and minutes from an hour on ("1h 5m"), minutes and seconds
// below ("3m 20s", "45s"). Zero units are left out; a duration under a second reads "0s".
QString shortDuration(double seconds);

// The one date of every window, the file table's included: the abbreviated date and the
// shortened time, never seconds ("18 Dec 2026, 14:05").
QString dateAndTime(const QDateTime& date);

// The date or "--" when it is unknown.
QString dateAndTimeOrUnknown(const std::optional<QDateTime>& date);

// The time of day with seconds, no date ("14:05:09").
QString timeOfDay(const QDateTime& date);

} // namespace Kestrova::WindowFormats
