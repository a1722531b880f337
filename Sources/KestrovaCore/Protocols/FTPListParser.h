#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "KestrovaCore/Model/RemoteItem.h"

// Turns the bytes of one FTP directory listing into remote items: machine listings (MLSD,
// RFC 3659 facts) and the free-form LIST output in the Unix long layout (ls -l) or the DOS
// layout (month-day-year dates, "<DIR>" for folders). Pure functions, safe on any thread.
//
// A listing is never refused as a whole: each line becomes an item, a refused name, an
// unparsed line, or is skipped silently ("total …", blank lines, "." and "..", the current
// and parent folder entries of MLSD).
//
// FTP sends names as raw bytes, and nothing guarantees that every name of one folder shares
// an encoding. The listing is therefore split into lines on the byte level and each line is
// decoded on its own as UTF-8: one name in another encoding never garbles its neighbours. An
// item's name is always the exact bytes the server sent, so that it can be sent back to name
// the same file; a name whose bytes are not valid UTF-8 could not be, and goes to
// `rejectedNames` (shown with replacement characters) instead of being listed mangled.
//
// Every date is computed in UTC; no listing date is ever read in the local time zone.
namespace Kestrova::FTPListParser {

struct Result {
    // The entries, in the order of their lines.
    std::vector<RemoteItem> items;
    // Names the remote name rules refuse (or that are not UTF-8), in line order.
    QStringList rejectedNames;
    // Whole lines that match no known layout, in line order, untrimmed.
    QStringList unparsedLines;

    bool operator==(const Result&) const = default;
};

// An MLSD listing of `directory` (a path in normal form).
Result parseMLSD(QByteArrayView listing, const QString& directory);

// The reply to "MLST <path>" (RFC 3659 7.2), reply lines included: the item its one fact line
// describes, named and placed as `path` (a path in normal form, not the root). The name the
// server prints after the facts is not read back: servers print the path as sent, as resolved
// or relative to their root, and the facts are the answer for exactly the path that was sent.
// None when the reply holds no fact line, or only the facts of a current or parent folder.
std::optional<RemoteItem> parseMLST(QByteArrayView reply, const QString& path);

// A "LIST -a" or "LIST" listing of `directory`; `now` dates the Unix lines that show a time
// instead of a year.
Result parseLIST(QByteArrayView listing, const QString& directory, const QDateTime& now);

// The date of an MLSD "modify" fact: its first 14 characters must be the digits of year,
// month, day, hour, minute and second in UTC; anything after them (fractions) is ignored.
std::optional<QDateTime> parseMLSDTime(QStringView value);

// The date of a Unix listing's month, day and year-or-time columns. A time means the most
// recent such date that is not more than one day after `now`.
std::optional<QDateTime> unixDate(QStringView month, QStringView day, QStringView yearOrTime, const QDateTime& now);

// The permission bits of an MLSD "unix.mode" fact (octal, optionally "0o"-prefixed); file-type
// bits are dropped.
std::optional<std::uint16_t> parseOctalFact(QStringView value);

} // namespace Kestrova::FTPListParser
