/*
 * Converts mode bits to and from the nine-letter and octal forms. Both symbolic directions share
 * the two tables below, so text from symbolic() parses back to the same low twelve bits; higher
 * bits, such as the file type, are dropped.
 */
#include "KestrovaCore/Model/Permissions.h"

#include <array>

#include "KestrovaCore/Model/Text.h"

namespace Kestrova::Permissions {

namespace {

// In display order: owner, group, others. An index into this table modulo 3 picks the matching
// letter below.
constexpr std::array<std::uint16_t, 9> positionBits{0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
constexpr std::array<char16_t, 3> groupLetters{u'r', u'w', u'x'};

} // namespace

QString symbolic(std::uint16_t mode)
{
    QString text(9, QLatin1Char('-'));
    for (int position = 0; position < 9; ++position) {
        if (mode & positionBits[position])
            text[position] = QChar(groupLetters[position % 3]);
    }
    // Must run after the plain letters, since it looks at the x already written: 04755 gives
    // rwsr-xr-x, but 04644 gives rwSr--r--.
    const auto special = [&](int position, std::uint16_t bit, char16_t overExecute, char16_t overDash) {
        if (mode & bit)
            text[position] = QChar(text[position] == QLatin1Char('x') ? overExecute : overDash);
    };
    special(2, 04000, u's', u'S');
    special(5, 02000, u's', u'S');
    special(8, 01000, u't', u'T');
    return text;
}

QString octal(std::uint16_t mode)
{
    // The mask drops file-type bits, so 0100644 gives 0644.
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

std::optional<std::uint16_t> parseOctal(const QString& text)
{
    const QString trimmed = Text::trimmedHorizontally(text);
    if (trimmed.size() != 3 && trimmed.size() != 4)
        return std::nullopt;
    std::uint16_t value = 0;
    for (const QChar character : trimmed) {
        if (character < QLatin1Char('0') || character > QLatin1Char('7'))
            return std::nullopt;
        // For 644 the value runs 6, 52, 420. Four digits reach 07777 at most, which fits 16 bits.
        value = static_cast<std::uint16_t>(value * 8 + (character.unicode() - u'0'));
    }
    return value;
}

std::optional<std::uint16_t> parseSymbolic(QStringView text)
{
    if (text.size() != 9)
        return std::nullopt;
    std::uint16_t mode = 0;
    for (int position = 0; position < 9; ++position) {
        const char16_t character = text[position].unicode();
        const bool isExecutePosition = position % 3 == 2;
        if (character == u'-')
            continue;
        if (character == groupLetters[position % 3]) {
            mode |= positionBits[position];
            continue;
        }
        if (!isExecutePosition)
            return std::nullopt;
        const bool isOthers = position == 8;
        const char16_t lower = isOthers ? u't' : u's';
        const char16_t upper = isOthers ? u'T' : u'S';
        const std::uint16_t specialBit = position == 2 ? 04000 : position == 5 ? 02000 : 01000;
        // Lower case stands for the special bit plus execute, upper case for the special bit
        // alone: rwS------ gives 04600.
        if (character == lower)
            mode |= specialBit | positionBits[position];
        else if (character == upper)
            mode |= specialBit;
        else
            return std::nullopt;
    }
    return mode;
}

} // namespace Kestrova::Permissions
