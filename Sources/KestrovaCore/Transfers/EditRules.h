#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaCore/Model/Result.h"

// The decisions of editing a remote file in a local editor, as pure functions: what a save
// looks like on disk, whether the server's copy may be overwritten, and the texts shown.
namespace Kestrova::EditRules {

// What tells one save of the local copy from the next: stat(2)'s modification time to the
// nanosecond and the size. Editors save by writing a new file and renaming it over the old one,
// so the path is looked at anew on every pass (no watch on the file itself would see that).
struct LocalSignature {
    std::optional<std::chrono::nanoseconds> modified; // since the epoch
    std::optional<std::uint64_t> size;

    bool operator==(const LocalSignature&) const = default;
};

// Both values absent when the file cannot be read (missing for a moment while an editor
// replaces it, or no permission).
LocalSignature localSignature(const QString& path);

enum class SaveCheck {
    upload,   // nothing on the server changed since the copy was taken (or nothing to compare)
    conflict, // the server's copy changed meanwhile; the user decides
};

// Before a save is sent: `serverItem` is the lookup of the remote path (none: nothing there),
// the baseline is the server's date and size of the version the local copy is based on. Dates
// are compared exactly; an absent server value counts as different from a known baseline.
SaveCheck checkSave(const std::optional<RemoteItem>& serverItem, const std::optional<QDateTime>& baselineModified,
    const std::optional<std::uint64_t>& baselineSize);

// A link on the server cannot be edited through its own path: over SFTP a listing shows the
// link with the size of the file it leads to while a lookup shows the link itself, so every
// save would look like a conflict. Refused with this error before anything is downloaded.
std::optional<RemoteError> refusalToEdit(const RemoteItem& item);

// The failure texts of a re-upload.
QString uploadCancelledText();
QString uploadFailedText();

} // namespace Kestrova::EditRules
