#pragma once

#include <cstdint>

#include <QDateTime>
#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"

// What the file table and Get Info show of a listing entry: the sort keys of the Size and Date
// Modified columns and the texts of the Kind and Permissions columns. Pure functions of the
// item, computed on every call.
namespace Kestrova::ItemDisplay {

// 0 for a folder or a link to one (whatever size the server reported) and for an unknown size.
std::uint64_t sortSize(const RemoteItem& item);

// The modification date, or distantPast() when the server gave none, so such items sort first.
QDateTime sortDate(const RemoteItem& item);

// "Folder", "Link to folder", "Link", "Other", "<EXT> file" or "Document".
QString kindLabel(const RemoteItem& item);

// The nine permission letters, or the empty text when the mode is unknown.
QString permissionsLabel(const RemoteItem& item);

// The one file-style byte count of every window: decimal units (1 KB = 1000 bytes) as file
// managers show them, "999 bytes", "4 KB", "1.5 MB", "2.25 GB". Counts above the largest signed
// 64-bit number are shown as that number, so a saturated total still reads as a size.
QString byteCount(std::uint64_t bytes);

// Earlier than any date a server can report.
QDateTime distantPast();

} // namespace Kestrova::ItemDisplay
