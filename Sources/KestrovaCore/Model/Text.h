#pragma once

#include <QString>

namespace Kestrova::Text {

// Where the system counts, cuts or compares characters it means user-perceived characters
// (grapheme clusters): a letter with its combining marks, an emoji, or a carriage return
// followed by a line feed is one character.
qsizetype characterCount(const QString& text);

// The first `count` user-perceived characters of `text` (all of it when it is shorter).
QString leadingCharacters(const QString& text, qsizetype count);

// The longest run of whole user-perceived characters at the start of `text` whose UTF-8 form
// takes at most `maximumBytes` bytes. Should even the first character be longer than that (a
// letter carrying hundreds of combining marks), the cut falls between code points instead, so
// a non-empty budget never gives an empty text for a non-empty input.
QString leadingCharactersFittingUtf8(const QString& text, qsizetype maximumBytes);

// The number of bytes of the UTF-8 form of `text`.
qsizetype utf8Size(const QString& text);

// `text` cut to `limit` characters and followed by "…" when it is longer; unchanged otherwise.
QString truncatedWithEllipsis(const QString& text, qsizetype limit);

// Blanks, tabs and the other Unicode space separators; never a line break.
bool isHorizontalWhitespace(char32_t codePoint);

// `text` without horizontal white space at either end (line breaks stay).
QString trimmedHorizontally(const QString& text);

// Whether any code point of `text` is U+000D, U+000A or U+0000.
bool containsLineBreakOrNul(const QString& text);

} // namespace Kestrova::Text
