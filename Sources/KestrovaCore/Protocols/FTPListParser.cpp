#include "KestrovaCore/Protocols/FTPListParser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <type_traits>
#include <string_view>

#include <QByteArray>
#include <QChar>

#include "KestrovaCore/Model/Permissions.h"
#include "KestrovaCore/Model/Text.h"
#include "KestrovaCore/Safety/RemotePathRules.h"

// Both LIST layouts are matched by hand-written scanners instead of regular expressions. They
// accept exactly the lines of these two expressions (Unicode classes: \s any white space, \d
// any decimal digit, \S anything else), with the same choice of groups:
//
//   Unix: ^([-dlcbps])([-rwxsStT]{9})[+@.]?\s+\d+\s+(\S+)\s+(?:(\S+)\s+)?(\d+)\s+
//         ([A-Za-z]{3})\s+(\d{1,2})\s+(\d{1,2}:\d{2}|\d{4})\s(.*)$
//   DOS:  ^(\d{2})-(\d{2})-(\d{2,4})\s+(\d{1,2}):(\d{2})\s*([AaPp][Mm])?\s+(<DIR>|\d+)\s+(.+)$
//
// A scanner reads each line once (the Unix one at most twice from the optional group on), works
// on the raw bytes, and cannot backtrack into the quadratic corners a regex engine can reach on
// long runs of blanks; a listing of a large folder is parsed in time linear in its length.

namespace Kestrova::FTPListParser {

namespace {

using Bytes = std::string_view;

// ---------------------------------------------------------------------------------------------
// UTF-8

struct CodePoint {
    char32_t value;
    // Bytes taken: the whole sequence, or for an invalid one its longest valid-looking prefix
    // (at least one byte), as the Unicode standard recommends for replacement characters.
    int length;
    bool valid;
};

constexpr char32_t replacementCharacter = 0xFFFD;

// Strict decoding (Unicode table 3-7): no overlong forms, no surrogates, nothing above U+10FFFF.
CodePoint decodeMultiByte(Bytes text, size_t offset)
{
    const auto byteAt = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byteAt(offset);
    int length = 0;
    char32_t value = 0;
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            lowest = 0xA0;
        else if (lead == 0xED)
            highest = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            lowest = 0x90;
        else if (lead == 0xF4)
            highest = 0x8F;
    } else {
        return {replacementCharacter, 1, false};
    }
    for (int index = 1; index < length; ++index) {
        if (offset + index >= text.size())
            return {replacementCharacter, index, false};
        const unsigned char next = byteAt(offset + index);
        if (next < lowest || next > highest)
            return {replacementCharacter, index, false};
        lowest = 0x80;
        highest = 0xBF;
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, true};
}

// Most of a listing is ASCII: that case stays inline in the scanners' loops.
inline CodePoint decodeAt(Bytes text, size_t offset)
{
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80)
        return {lead, 1, true};
    return decodeMultiByte(text, offset);
}

enum class Decoding { strict, lossy };

// The text of `bytes` as UTF-8. Strict decoding gives nothing for bytes that are not UTF-8;
// lossy decoding puts U+FFFD in place of each invalid sequence (for text that is only shown).
// A leading byte order mark is kept (QString::fromUtf8 would drop it, and with it the name's
// first three bytes).
std::optional<QString> decodeUtf8(Bytes bytes, Decoding decoding)
{
    size_t asciiPrefix = 0;
    while (asciiPrefix < bytes.size() && static_cast<unsigned char>(bytes[asciiPrefix]) < 0x80)
        ++asciiPrefix;
    if (asciiPrefix == bytes.size())
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));

    // UTF-16 never needs more code units than UTF-8 has bytes.
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    char16_t* units = reinterpret_cast<char16_t*>(text.data());
    qsizetype written = 0;
    for (; written < qsizetype(asciiPrefix); ++written)
        units[written] = char16_t(bytes[written]);
    size_t offset = asciiPrefix;
    while (offset < bytes.size()) {
        const CodePoint codePoint = decodeAt(bytes, offset);
        if (!codePoint.valid && decoding == Decoding::strict)
            return std::nullopt;
        if (codePoint.value >= 0x10000) {
            units[written++] = QChar::highSurrogate(codePoint.value);
            units[written++] = QChar::lowSurrogate(codePoint.value);
        } else {
            units[written++] = char16_t(codePoint.value);
        }
        offset += size_t(codePoint.length);
    }
    text.resize(written);
    return text;
}

QString shownText(Bytes bytes)
{
    return *decodeUtf8(bytes, Decoding::lossy);
}

// The name exactly as the server sent it, when the remote name rules accept it and its bytes
// are UTF-8 (so that sending the name back reproduces them byte for byte).
std::optional<QString> acceptedName(Bytes bytes)
{
    std::optional<QString> name = decodeUtf8(bytes, Decoding::strict);
    if (!name || !RemotePathRules::isValidName(*name))
        return std::nullopt;
    return name;
}

bool isDotOrDotDot(Bytes name)
{
    return name == "." || name == "..";
}

// Owner and group columns repeat the same few values on line after line: handing out the one
// decoded text again (Qt shares it) instead of decoding each spares two allocations per item.
class RepeatedText {
public:
    QString text(Bytes bytes)
    {
        if (!decoded_ || bytes != bytes_) {
            bytes_ = bytes;
            text_ = shownText(bytes);
            decoded_ = true;
        }
        return text_;
    }

private:
    bool decoded_ = false;
    Bytes bytes_;
    QString text_;
};

// What one parse builds up, line by line.
struct Listing {
    explicit Listing(const QString& folder, Bytes bytes) : directory(folder)
    {
        // One item per line at most: reserving for every line feed spares the copies of a
        // growing array (CR-only listings simply grow). No real entry line is shorter than 16
        // bytes, and the cap keeps a listing of blank lines from reserving ten times its size.
        size_t lineFeeds = 0;
        for (size_t offset = 0; offset < bytes.size(); ++offset, ++lineFeeds) {
            const void* found = std::memchr(bytes.data() + offset, '\n', bytes.size() - offset);
            if (!found)
                break;
            offset = size_t(static_cast<const char*>(found) - bytes.data());
        }
        result.items.reserve(std::min(lineFeeds + 1, bytes.size() / 16 + 1));
    }

    const QString& directory;
    Result result;
    RepeatedText owners;
    RepeatedText groups;
};

// ---------------------------------------------------------------------------------------------
// Lines

// Calls `visit` with every non-empty line of `text`. The breaks are line feed, vertical tab,
// form feed and carriage return (so CR LF too), and the UTF-8 forms of next line (U+0085), line
// separator (U+2028) and paragraph separator (U+2029). Their lead bytes never occur inside
// another UTF-8 sequence, so splitting the bytes first cuts where decoding first would.
constexpr std::array<bool, 256> mayBreakLine = [] {
    std::array<bool, 256> table{};
    for (const unsigned char byte : {0x0A, 0x0B, 0x0C, 0x0D, 0xC2, 0xE2})
        table[byte] = true;
    return table;
}();

template <typename Visit>
void forEachLine(Bytes text, Visit&& visit)
{
    const auto byteAt = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    size_t lineStart = 0;
    size_t offset = 0;
    while (offset < text.size()) {
        const unsigned char byte = byteAt(offset);
        if (!mayBreakLine[byte]) {
            ++offset;
            continue;
        }
        size_t breakLength = 0;
        if (byte >= 0x0A && byte <= 0x0D)
            breakLength = 1;
        else if (byte == 0xC2 && offset + 1 < text.size() && byteAt(offset + 1) == 0x85)
            breakLength = 2;
        else if (byte == 0xE2 && offset + 2 < text.size() && byteAt(offset + 1) == 0x80
            && (byteAt(offset + 2) == 0xA8 || byteAt(offset + 2) == 0xA9))
            breakLength = 3;
        if (breakLength == 0) {
            ++offset;
            continue;
        }
        if (offset > lineStart)
            visit(text.substr(lineStart, offset - lineStart));
        offset += breakLength;
        lineStart = offset;
    }
    if (text.size() > lineStart)
        visit(text.substr(lineStart));
}

bool isWhitespace(char32_t codePoint)
{
    if (codePoint < 0x80)
        return codePoint == U' ' || (codePoint >= U'\t' && codePoint <= U'\r');
    return QChar::isSpace(codePoint);
}

bool isDigit(char32_t codePoint)
{
    if (codePoint < 0x80)
        return codePoint >= U'0' && codePoint <= U'9';
    return QChar::isDigit(codePoint);
}

bool isAsciiLetter(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

char asciiLower(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? char(byte - 'A' + 'a') : byte;
}

bool equalsIgnoringAsciiCase(Bytes text, Bytes lowerCase)
{
    if (text.size() != lowerCase.size())
        return false;
    for (size_t index = 0; index < text.size(); ++index) {
        if (asciiLower(text[index]) != lowerCase[index])
            return false;
    }
    return true;
}

bool startsWithIgnoringAsciiCase(Bytes text, Bytes lowerCase)
{
    return text.size() >= lowerCase.size() && equalsIgnoringAsciiCase(text.substr(0, lowerCase.size()), lowerCase);
}

// A line after the spaces and tabs (and other Unicode space separators) are trimmed is empty.
bool isBlank(Bytes line)
{
    size_t offset = 0;
    while (offset < line.size()) {
        const CodePoint codePoint = decodeAt(line, offset);
        if (!codePoint.valid || !Text::isHorizontalWhitespace(codePoint.value))
            return false;
        offset += size_t(codePoint.length);
    }
    return true;
}

struct Span {
    size_t begin = 0;
    size_t end = 0;
};

// Reads one line code point by code point; offsets are byte offsets.
class LineScanner {
public:
    explicit LineScanner(Bytes line) : line_(line) {}

    size_t size() const { return line_.size(); }
    Bytes text(Span span) const { return line_.substr(span.begin, span.end - span.begin); }
    // The byte at `offset`, or NUL past the end.
    char byte(size_t offset) const { return offset < line_.size() ? line_[offset] : '\0'; }

    // Where the run of white space from `offset` ends; `lastStart` is where its last code point
    // begins, `count` how many code points it has.
    size_t skipWhitespace(size_t offset, size_t* lastStart = nullptr, int* count = nullptr) const
    {
        int seen = 0;
        while (offset < line_.size()) {
            const CodePoint codePoint = decodeAt(line_, offset);
            if (!isWhitespace(codePoint.value))
                break;
            if (lastStart)
                *lastStart = offset;
            ++seen;
            offset += size_t(codePoint.length);
        }
        if (count)
            *count = seen;
        return offset;
    }

    size_t skipNonWhitespace(size_t offset) const
    {
        while (offset < line_.size()) {
            const CodePoint codePoint = decodeAt(line_, offset);
            if (isWhitespace(codePoint.value))
                break;
            offset += size_t(codePoint.length);
        }
        return offset;
    }

    // Where the run of decimal digits from `offset` ends; `count` is how many it has.
    size_t skipDigits(size_t offset, int& count) const
    {
        count = 0;
        while (offset < line_.size()) {
            const CodePoint codePoint = decodeAt(line_, offset);
            if (!isDigit(codePoint.value))
                break;
            ++count;
            offset += size_t(codePoint.length);
        }
        return offset;
    }

    // Exactly `count` digits from `offset`: where they end, or nothing.
    std::optional<size_t> digits(size_t offset, int count) const
    {
        for (int index = 0; index < count; ++index) {
            if (offset >= line_.size())
                return std::nullopt;
            const CodePoint codePoint = decodeAt(line_, offset);
            if (!isDigit(codePoint.value))
                return std::nullopt;
            offset += size_t(codePoint.length);
        }
        return offset;
    }

    // The length of the white-space code point at `offset`, or 0 when there is none.
    size_t whitespaceLength(size_t offset) const
    {
        if (offset >= line_.size())
            return 0;
        const CodePoint codePoint = decodeAt(line_, offset);
        return isWhitespace(codePoint.value) ? size_t(codePoint.length) : 0;
    }

private:
    Bytes line_;
};

// ---------------------------------------------------------------------------------------------
// Numbers and dates

// The character as ASCII, or -1 for anything else (a byte of a multi-byte sequence, say).
template <typename Char>
int asciiValue(Char character)
{
    const auto unit = std::make_unsigned_t<Char>(character);
    return unit < 0x80 ? int(unit) : -1;
}

template <typename Char>
bool isAsciiDigit(Char character)
{
    const int value = asciiValue(character);
    return value >= '0' && value <= '9';
}

// An unsigned 64-bit decimal number of ASCII digits only (a digit of another script, a sign or
// a blank make the text unreadable).
template <typename Char>
std::optional<std::uint64_t> readDecimal(std::basic_string_view<Char> text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const Char character : text) {
        if (!isAsciiDigit(character))
            return std::nullopt;
        const auto digit = std::uint64_t(asciiValue(character) - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::u16string_view utf16(QStringView text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())};
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (month 1 to 12).
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::int64_t yearOfDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t floorDivide(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

// A component no listing can hold; larger values (from the public functions' free text) give
// no date instead of overflowing the arithmetic.
constexpr std::uint64_t largestComponent = 1'000'000;

// A component that the columns admit but an ASCII number cannot hold (a digit of another
// script) keeps its value here: 1970 for the year, 1 for month and day, 0 for the time.
struct DateComponents {
    std::uint64_t year = 1970;
    std::uint64_t month = 1;
    std::uint64_t day = 1;
    std::uint64_t hour = 0;
    std::uint64_t minute = 0;
    std::uint64_t second = 0;
};

bool isLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int64_t daysInMonth(std::int64_t year, std::int64_t month)
{
    static constexpr std::array<std::int64_t, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[size_t(month - 1)];
}

// The moment of the components in UTC; none when a component is out of its range (month 13,
// 31 April, hour 24, minute 60): a server's garbled date must not turn into a plausible wrong
// one. Second 60 is a leap second and counts as the next minute's first. Every component is
// bounded here, before any is read as a signed number: a day of twenty digits would otherwise
// turn negative and pass the month's check.
std::optional<std::int64_t> utcMilliseconds(const DateComponents& components)
{
    if (components.year > largestComponent || components.month < 1 || components.month > 12 || components.day < 1
        || components.day > 31 || components.hour > 23 || components.minute > 59 || components.second > 60)
        return std::nullopt;
    const auto year = std::int64_t(components.year);
    const auto month = std::int64_t(components.month);
    if (std::int64_t(components.day) > daysInMonth(year, month))
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, month, 1) + std::int64_t(components.day) - 1;
    const std::int64_t seconds = days * 86400 + std::int64_t(components.hour) * 3600
        + std::int64_t(components.minute) * 60 + std::int64_t(components.second);
    return seconds * 1000;
}

std::optional<QDateTime> utcDate(const DateComponents& components)
{
    const std::optional<std::int64_t> milliseconds = utcMilliseconds(components);
    if (!milliseconds)
        return std::nullopt;
    QDateTime date = QDateTime::fromMSecsSinceEpoch(*milliseconds, Qt::UTC);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// A digit followed by a combining mark is one character, and not a digit: the mark after the
// fourteenth digit must not join it. Only reached when a non-ASCII code unit follows the digits.
bool fourteenthCharacterEndsAtFourteen(const QString& value)
{
    return Text::leadingCharacters(value, 14).size() == 14;
}

template <typename Char>
std::optional<QDateTime> mlsdTime(std::basic_string_view<Char> value)
{
    if (value.size() < 14)
        return std::nullopt;
    for (size_t index = 0; index < 14; ++index) {
        if (!isAsciiDigit(value[index]))
            return std::nullopt;
    }
    if (value.size() > 14 && asciiValue(value[14]) < 0) {
        QString text;
        if constexpr (sizeof(Char) == 1)
            text = shownText(value);
        else
            text = QString::fromUtf16(value.data(), qsizetype(value.size()));
        if (!fourteenthCharacterEndsAtFourteen(text))
            return std::nullopt;
    }
    const auto number = [&](size_t begin, size_t length) { return *readDecimal(value.substr(begin, length)); };
    return utcDate({number(0, 4), number(4, 2), number(6, 2), number(8, 2), number(10, 2), number(12, 2)});
}

template <typename Char>
std::optional<std::uint16_t> octalFact(std::basic_string_view<Char> value)
{
    if (value.size() >= 2 && value[0] == Char('0') && (value[1] == Char('o') || value[1] == Char('O')))
        value.remove_prefix(2);
    if (value.empty())
        return std::nullopt;
    std::uint32_t mode = 0;
    for (const Char character : value) {
        const int digit = asciiValue(character) - '0';
        if (digit < 0 || digit > 7)
            return std::nullopt;
        mode = mode * 8 + std::uint32_t(digit);
        if (mode > 0xFFFF)
            return std::nullopt;
    }
    return std::uint16_t(mode & 07777);
}

constexpr std::array<std::string_view, 12> monthNames{
    "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

template <typename Char>
std::optional<QDateTime> unixDateOf(std::basic_string_view<Char> month, std::basic_string_view<Char> day,
    std::basic_string_view<Char> yearOrTime, std::int64_t nowMilliseconds)
{
    // Only ASCII letters lower-case into these names, so other characters need no case mapping.
    if (month.size() != 3)
        return std::nullopt;
    std::array<char, 3> lowered{};
    for (size_t index = 0; index < 3; ++index) {
        const int character = asciiValue(month[index]);
        if (character < 0 || !isAsciiLetter(char(character)))
            return std::nullopt;
        lowered[index] = asciiLower(char(character));
    }
    DateComponents components;
    std::uint64_t monthNumber = 0;
    for (size_t index = 0; index < monthNames.size(); ++index) {
        if (monthNames[index] == std::string_view(lowered.data(), lowered.size()))
            monthNumber = index + 1;
    }
    if (monthNumber == 0)
        return std::nullopt;
    components.month = monthNumber;
    const std::optional<std::uint64_t> dayNumber = readDecimal(day);
    if (!dayNumber)
        return std::nullopt;
    components.day = *dayNumber;

    if (yearOrTime.find(Char(':')) == std::basic_string_view<Char>::npos) {
        if (const std::optional<std::uint64_t> year = readDecimal(yearOrTime))
            components.year = *year;
        return utcDate(components);
    }

    // A time: the date lies in the last twelve months, so it is this year's unless that would
    // put it more than a day into the future (a day of slack for servers in other time zones).
    std::array<std::basic_string_view<Char>, 2> pieces;
    size_t pieceCount = 0;
    size_t start = 0;
    while (start <= yearOrTime.size() && pieceCount < pieces.size()) {
        size_t end = yearOrTime.find(Char(':'), start);
        if (end == std::basic_string_view<Char>::npos)
            end = yearOrTime.size();
        if (end > start)
            pieces[pieceCount++] = yearOrTime.substr(start, end - start);
        start = end + 1;
    }
    if (pieceCount > 0)
        components.hour = readDecimal(pieces[0]).value_or(0);
    if (pieceCount > 1)
        components.minute = readDecimal(pieces[1]).value_or(0);
    const std::int64_t nowDays = floorDivide(nowMilliseconds, 86'400'000);
    const std::int64_t currentYear = yearOfDays(nowDays);
    if (currentYear < 1)
        return std::nullopt;
    components.year = std::uint64_t(currentYear);
    // Last year's also when the day does not exist this year (29 February): a date with a time
    // lies in the last twelve months.
    const std::optional<std::int64_t> thisYear = utcMilliseconds(components);
    if (!thisYear || *thisYear > nowMilliseconds + 86'400'000)
        components.year -= 1;
    return utcDate(components);
}

// ---------------------------------------------------------------------------------------------
// MLSD

struct MachineFacts {
    std::optional<Bytes> type;
    std::optional<Bytes> size;
    std::optional<Bytes> modify;
    std::optional<Bytes> mode;
    std::optional<Bytes> owner;
    std::optional<Bytes> ownerNumber;
    std::optional<Bytes> group;
    std::optional<Bytes> groupNumber;
};

// Fact names are case-insensitive (RFC 3659, 7.1); a fact given twice keeps its later value.
void storeFact(MachineFacts& facts, Bytes key, Bytes value)
{
    std::optional<Bytes>* slot = nullptr;
    switch (key.size()) {
    case 4:
        if (equalsIgnoringAsciiCase(key, "type"))
            slot = &facts.type;
        else if (equalsIgnoringAsciiCase(key, "size"))
            slot = &facts.size;
        break;
    case 6:
        if (equalsIgnoringAsciiCase(key, "modify"))
            slot = &facts.modify;
        break;
    case 8:
        if (equalsIgnoringAsciiCase(key, "unix.uid"))
            slot = &facts.ownerNumber;
        else if (equalsIgnoringAsciiCase(key, "unix.gid"))
            slot = &facts.groupNumber;
        break;
    case 9:
        if (equalsIgnoringAsciiCase(key, "unix.mode"))
            slot = &facts.mode;
        break;
    case 10:
        if (equalsIgnoringAsciiCase(key, "unix.owner"))
            slot = &facts.owner;
        else if (equalsIgnoringAsciiCase(key, "unix.group"))
            slot = &facts.group;
        break;
    default:
        break;
    }
    if (slot)
        *slot = value;
}

RemoteItem::Kind machineKind(Bytes type)
{
    if (equalsIgnoringAsciiCase(type, "file"))
        return RemoteItem::Kind::file;
    if (equalsIgnoringAsciiCase(type, "dir"))
        return RemoteItem::Kind::directory;
    // The link target some servers append (":/data") is not needed: links are not followed.
    if (startsWithIgnoringAsciiCase(type, "os.unix=slink") || startsWithIgnoringAsciiCase(type, "os.unix=symlink"))
        return RemoteItem::Kind::symlink;
    return RemoteItem::Kind::other;
}

void readMachineLine(Bytes line, Listing& listing)
{
    // The facts end at the first space; everything after it is the name, spaces included.
    Result& result = listing.result;
    const size_t space = line.find(' ');
    if (space == Bytes::npos) {
        result.unparsedLines.append(shownText(line));
        return;
    }
    const Bytes factsText = line.substr(0, space);
    const Bytes nameBytes = line.substr(space + 1);

    MachineFacts facts;
    size_t start = 0;
    while (start <= factsText.size()) {
        size_t end = factsText.find(';', start);
        if (end == Bytes::npos)
            end = factsText.size();
        const Bytes piece = factsText.substr(start, end - start);
        start = end + 1;
        const size_t equals = piece.find('=');
        if (equals == Bytes::npos)
            continue;
        // The value may itself hold "=" (a symlink type's target, for one).
        storeFact(facts, piece.substr(0, equals), piece.substr(equals + 1));
    }

    const Bytes type = facts.type.value_or(Bytes());
    if (equalsIgnoringAsciiCase(type, "cdir") || equalsIgnoringAsciiCase(type, "pdir") || isDotOrDotDot(nameBytes))
        return;
    std::optional<QString> name = acceptedName(nameBytes);
    if (!name) {
        result.rejectedNames.append(shownText(nameBytes));
        return;
    }

    RemoteItem item;
    item.path = RemotePathRules::join(listing.directory, *name);
    item.name = std::move(*name);
    item.kind = machineKind(type);
    if (facts.size)
        item.size = readDecimal(*facts.size);
    if (facts.modify)
        item.modified = mlsdTime(*facts.modify);
    if (facts.mode)
        item.permissions = octalFact(*facts.mode);
    // Owner and group are shown only, never sent back: bytes that are not UTF-8 are replaced.
    if (const std::optional<Bytes>& owner = facts.owner ? facts.owner : facts.ownerNumber)
        item.owner = listing.owners.text(*owner);
    if (const std::optional<Bytes>& group = facts.group ? facts.group : facts.groupNumber)
        item.group = listing.groups.text(*group);
    result.items.push_back(std::move(item));
}

// ---------------------------------------------------------------------------------------------
// LIST, Unix layout

struct UnixColumns {
    char typeLetter = '-';
    size_t permissionsStart = 1;
    Span owner;
    std::optional<Span> group;
    Span size;
    Span month;
    Span day;
    Span yearOrTime;
    Span rest;
};

// From the size column on: size, month, day, year or time, then exactly one white-space
// character (so that a name's own leading blanks survive) and the rest of the line.
bool matchUnixTail(const LineScanner& line, size_t offset, UnixColumns& columns)
{
    int count = 0;
    size_t end = line.skipDigits(offset, count);
    size_t next = line.skipWhitespace(end);
    if (count == 0 || next == end)
        return false;
    columns.size = {offset, end};

    offset = next;
    for (size_t index = 0; index < 3; ++index) {
        if (!isAsciiLetter(line.byte(offset + index)))
            return false;
    }
    end = offset + 3;
    next = line.skipWhitespace(end);
    if (next == end)
        return false;
    columns.month = {offset, end};

    offset = next;
    end = line.skipDigits(offset, count);
    next = line.skipWhitespace(end);
    if (count < 1 || count > 2 || next == end)
        return false;
    columns.day = {offset, end};

    offset = next;
    end = line.skipDigits(offset, count);
    if ((count == 1 || count == 2) && line.byte(end) == ':') {
        const std::optional<size_t> minuteEnd = line.digits(end + 1, 2);
        if (!minuteEnd)
            return false;
        end = *minuteEnd;
    } else if (count != 4) {
        return false;
    }
    const size_t separatorLength = line.whitespaceLength(end);
    if (separatorLength == 0)
        return false;
    columns.yearOrTime = {offset, end};
    columns.rest = {end + separatorLength, line.size()};
    return true;
}

std::optional<UnixColumns> matchUnix(const LineScanner& line)
{
    constexpr Bytes typeLetters = "-dlcbps";
    constexpr Bytes permissionLetters = "-rwxsStT";
    if (line.size() < 11 || typeLetters.find(line.byte(0)) == Bytes::npos)
        return std::nullopt;
    for (size_t index = 1; index <= 9; ++index) {
        if (permissionLetters.find(line.byte(index)) == Bytes::npos)
            return std::nullopt;
    }
    UnixColumns columns;
    columns.typeLetter = line.byte(0);
    size_t offset = 10;
    // An ACL ("+"), extended-attribute ("@") or SELinux-context (".") marker after the letters.
    if (line.byte(offset) == '+' || line.byte(offset) == '@' || line.byte(offset) == '.')
        ++offset;

    // White space, the link count, white space.
    size_t next = line.skipWhitespace(offset);
    if (next == offset)
        return std::nullopt;
    int count = 0;
    size_t end = line.skipDigits(next, count);
    offset = line.skipWhitespace(end);
    if (count == 0 || offset == end)
        return std::nullopt;

    end = line.skipNonWhitespace(offset);
    next = line.skipWhitespace(end);
    if (end == offset || next == end)
        return std::nullopt;
    columns.owner = {offset, end};
    offset = next;

    // Some servers show only an owner. The group column is tried first, as the greedy optional
    // group of the expression does; only when the rest then fails is the line read without it.
    end = line.skipNonWhitespace(offset);
    next = line.skipWhitespace(end);
    if (end > offset && next > end && matchUnixTail(line, next, columns)) {
        columns.group = Span{offset, end};
        return columns;
    }
    if (matchUnixTail(line, offset, columns))
        return columns;
    return std::nullopt;
}

void addUnixItem(const LineScanner& line, const UnixColumns& columns, std::int64_t nowMilliseconds, Listing& listing)
{
    Result& result = listing.result;
    RemoteItem::Kind kind = RemoteItem::Kind::other;
    Bytes nameBytes = line.text(columns.rest);
    switch (columns.typeLetter) {
    case 'd': kind = RemoteItem::Kind::directory; break;
    case '-': kind = RemoteItem::Kind::file; break;
    case 'l': {
        kind = RemoteItem::Kind::symlink;
        // "name -> target": the target is not needed, links are not followed over FTP.
        const size_t arrow = nameBytes.find(" -> ");
        if (arrow != Bytes::npos)
            nameBytes = nameBytes.substr(0, arrow);
        break;
    }
    default: break;
    }
    if (isDotOrDotDot(nameBytes))
        return;
    std::optional<QString> name = acceptedName(nameBytes);
    if (!name) {
        result.rejectedNames.append(shownText(nameBytes));
        return;
    }

    RemoteItem item;
    item.path = RemotePathRules::join(listing.directory, *name);
    item.name = std::move(*name);
    item.kind = kind;
    item.size = readDecimal(line.text(columns.size));
    item.modified =
        unixDateOf(line.text(columns.month), line.text(columns.day), line.text(columns.yearOrTime), nowMilliseconds);
    std::array<char16_t, 9> letters{};
    for (size_t index = 0; index < letters.size(); ++index)
        letters[index] = char16_t(line.byte(columns.permissionsStart + index));
    item.permissions = Permissions::parseSymbolic(QStringView(letters.data(), qsizetype(letters.size())));
    item.owner = listing.owners.text(line.text(columns.owner));
    if (columns.group)
        item.group = listing.groups.text(line.text(*columns.group));
    result.items.push_back(std::move(item));
}

// ---------------------------------------------------------------------------------------------
// LIST, DOS layout (IIS and other Windows servers)

struct DosColumns {
    Span month;
    Span day;
    Span year;
    Span hour;
    Span minute;
    std::optional<Span> meridiem;
    std::optional<Span> size;
    Span name;
};

std::optional<DosColumns> matchDos(const LineScanner& line)
{
    DosColumns columns;
    std::optional<size_t> end = line.digits(0, 2);
    if (!end || line.byte(*end) != '-')
        return std::nullopt;
    columns.month = {0, *end};
    size_t offset = *end + 1;
    end = line.digits(offset, 2);
    if (!end || line.byte(*end) != '-')
        return std::nullopt;
    columns.day = {offset, *end};
    offset = *end + 1;

    int count = 0;
    size_t runEnd = line.skipDigits(offset, count);
    size_t next = line.skipWhitespace(runEnd);
    if (count < 2 || count > 4 || next == runEnd)
        return std::nullopt;
    columns.year = {offset, runEnd};

    offset = next;
    runEnd = line.skipDigits(offset, count);
    if (count < 1 || count > 2 || line.byte(runEnd) != ':')
        return std::nullopt;
    columns.hour = {offset, runEnd};
    offset = runEnd + 1;
    end = line.digits(offset, 2);
    if (!end)
        return std::nullopt;
    columns.minute = {offset, *end};

    // An AM or PM marker may follow the minutes directly ("09:15PM") or after blanks; blanks
    // must follow it, or the minutes when there is none.
    offset = *end;
    next = line.skipWhitespace(offset);
    const char marker = asciiLower(line.byte(next));
    if ((marker == 'a' || marker == 'p') && asciiLower(line.byte(next + 1)) == 'm'
        && line.whitespaceLength(next + 2) > 0) {
        columns.meridiem = Span{next, next + 2};
        offset = line.skipWhitespace(next + 2);
    } else if (next > offset) {
        offset = next;
    } else {
        return std::nullopt;
    }

    size_t sizeEnd = 0;
    if (line.text({offset, std::min(offset + 5, line.size())}) == "<DIR>" && line.whitespaceLength(offset + 5) > 0) {
        sizeEnd = offset + 5;
    } else {
        sizeEnd = line.skipDigits(offset, count);
        if (count == 0)
            return std::nullopt;
        columns.size = Span{offset, sizeEnd};
    }

    // Every blank before the name belongs to the separator; but the name takes at least one
    // character, so a line that ends in blanks names its last blank.
    size_t lastBlank = 0;
    int blanks = 0;
    next = line.skipWhitespace(sizeEnd, &lastBlank, &blanks);
    if (blanks == 0)
        return std::nullopt;
    if (next < line.size())
        columns.name = {next, line.size()};
    else if (blanks >= 2)
        columns.name = {lastBlank, line.size()};
    else
        return std::nullopt;
    return columns;
}

void addDosItem(const LineScanner& line, const DosColumns& columns, Listing& listing)
{
    Result& result = listing.result;
    const Bytes nameBytes = line.text(columns.name);
    if (isDotOrDotDot(nameBytes))
        return;
    std::optional<QString> name = acceptedName(nameBytes);
    if (!name) {
        result.rejectedNames.append(shownText(nameBytes));
        return;
    }

    RemoteItem item;
    item.path = RemotePathRules::join(listing.directory, *name);
    item.name = std::move(*name);
    if (columns.size) {
        item.kind = RemoteItem::Kind::file;
        item.size = readDecimal(line.text(*columns.size));
    } else {
        item.kind = RemoteItem::Kind::directory;
    }

    DateComponents components;
    // Two-digit years: 00 to 69 are this century, 70 to 99 the last (the Unix epoch's pivot).
    const std::uint64_t year = readDecimal(line.text(columns.year)).value_or(1970);
    components.year = year <= 69 ? 2000 + year : year <= 99 ? 1900 + year : year;
    std::uint64_t hour = readDecimal(line.text(columns.hour)).value_or(0);
    if (columns.meridiem) {
        const bool afternoon = asciiLower(line.byte(columns.meridiem->begin)) == 'p';
        if (afternoon && hour < 12)
            hour += 12;
        else if (!afternoon && hour == 12)
            hour = 0;
    }
    components.hour = hour;
    components.month = readDecimal(line.text(columns.month)).value_or(1);
    components.day = readDecimal(line.text(columns.day)).value_or(1);
    components.minute = readDecimal(line.text(columns.minute)).value_or(0);
    item.modified = utcDate(components);
    result.items.push_back(std::move(item));
}

void readListLine(Bytes line, std::int64_t nowMilliseconds, Listing& listing)
{
    if (line.starts_with("total ") || isBlank(line))
        return;
    const LineScanner scanner(line);
    if (const std::optional<UnixColumns> unixColumns = matchUnix(scanner)) {
        addUnixItem(scanner, *unixColumns, nowMilliseconds, listing);
        return;
    }
    if (const std::optional<DosColumns> dosColumns = matchDos(scanner)) {
        addDosItem(scanner, *dosColumns, listing);
        return;
    }
    listing.result.unparsedLines.append(shownText(line));
}

Bytes bytesOf(QByteArrayView listing)
{
    return {listing.data(), size_t(listing.size())};
}

} // namespace

Result parseMLSD(QByteArrayView listing, const QString& directory)
{
    const Bytes bytes = bytesOf(listing);
    Listing parsed(directory, bytes);
    forEachLine(bytes, [&](Bytes line) { readMachineLine(line, parsed); });
    return std::move(parsed.result);
}

std::optional<RemoteItem> parseMLST(QByteArrayView reply, const QString& path)
{
    std::optional<Bytes> facts;
    forEachLine(bytesOf(reply), [&](Bytes line) {
        // "250-Start of list", "250 End": reply lines, each a code and a separator.
        const bool replyLine = line.size() >= 3 && isAsciiDigit(line[0]) && isAsciiDigit(line[1])
            && isAsciiDigit(line[2]) && (line.size() == 3 || line[3] == '-' || line[3] == ' ');
        if (replyLine || facts)
            return;
        // RFC 3659 puts one blank before the facts; take any number.
        const size_t start = line.find_first_not_of(' ');
        if (start == Bytes::npos)
            return;
        const Bytes rest = line.substr(start);
        const Bytes candidate = rest.substr(0, rest.find(' '));
        if (candidate.find('=') != Bytes::npos)
            facts = candidate;
    });
    if (!facts)
        return std::nullopt;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    QByteArray line(facts->data(), static_cast<qsizetype>(facts->size()));
    line += ' ';
    line += path.mid(slash + 1).toUtf8();
    Result parsed = parseMLSD(line, folder);
    if (parsed.items.size() != 1)
        return std::nullopt;
    return std::move(parsed.items.front());
}

Result parseLIST(QByteArrayView listing, const QString& directory, const QDateTime& now)
{
    const Bytes bytes = bytesOf(listing);
    Listing parsed(directory, bytes);
    const std::int64_t nowMilliseconds = now.toMSecsSinceEpoch();
    forEachLine(bytes, [&](Bytes line) { readListLine(line, nowMilliseconds, parsed); });
    return std::move(parsed.result);
}

std::optional<QDateTime> parseMLSDTime(QStringView value)
{
    return mlsdTime(utf16(value));
}

std::optional<QDateTime> unixDate(QStringView month, QStringView day, QStringView yearOrTime, const QDateTime& now)
{
    return unixDateOf(utf16(month), utf16(day), utf16(yearOrTime), now.toMSecsSinceEpoch());
}

std::optional<std::uint16_t> parseOctalFact(QStringView value)
{
    return octalFact(utf16(value));
}

} // namespace Kestrova::FTPListParser
