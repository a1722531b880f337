/*
 * Measures, cuts and trims text in three different units: UTF-16 code units for positions,
 * grapheme clusters for characters and UTF-8 bytes for size budgets. The cutting functions walk
 * the cluster boundaries and turn the last one that fits into a code-unit position. Only the
 * byte-limited cut can fall back to code points.
 */
#include "KestrovaCore/Model/Text.h"

#include <QChar>
#include <QList>
#include <QTextBoundaryFinder>

namespace Kestrova::Text {

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each step ends one cluster: "e", U+0301, "x" has boundaries at 2 and 3, so the count is 2.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString leadingCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) != -1) {
        if (++seen == count)
            return text.left(position);
    }
    return text;
}

qsizetype utf8Size(const QString& text)
{
    return text.toUtf8().size();
}

QString leadingCharactersFittingUtf8(const QString& text, qsizetype maximumBytes)
{
    if (maximumBytes <= 0)
        return {};
    if (utf8Size(text) <= maximumBytes)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype fitting = 0;
    qsizetype fittingBytes = 0;
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) != -1) {
        // Encodes only the newest cluster and adds it to the running total. For "aéb" with a
        // precomposed "é" and 3 bytes, the totals are 1, 3 and 4, so "aé" stays.
        const qsizetype bytes = fittingBytes + utf8Size(text.mid(fitting, position - fitting));
        if (bytes > maximumBytes)
            break;
        fitting = position;
        fittingBytes = bytes;
    }
    if (fitting > 0)
        return text.left(fitting);

    // Not one whole character fits: cut between code points, never inside a surrogate pair.
    qsizetype end = 0;
    qsizetype endBytes = 0;
    while (end < text.size()) {
        const qsizetype next = end + (text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1);
        const qsizetype bytes = endBytes + utf8Size(text.mid(end, next - end));
        if (bytes > maximumBytes)
            break;
        end = next;
        endBytes = bytes;
    }
    return text.left(end);
}

QString truncatedWithEllipsis(const QString& text, qsizetype limit)
{
    if (characterCount(text) <= limit)
        return text;
    // The ellipsis comes on top of the limit: "abcdef" with limit 3 becomes "abc…", four
    // characters.
    return leadingCharacters(text, limit) + QChar(0x2026);
}

bool isHorizontalWhitespace(char32_t codePoint)
{
    // Tab is a control character in Unicode, so the category test below would miss it. That test
    // does accept the no-break space.
    if (codePoint == U'\t')
        return true;
    return QChar::category(codePoint) == QChar::Separator_Space;
}

QString trimmedHorizontally(const QString& text)
{
    // Every horizontal white-space character is in the BMP, so code units suffice, and the
    // rest of the text (lone surrogates included) is kept exactly as it was.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalWhitespace(text[begin].unicode()))
        ++begin;
    // For text of blanks alone, begin has already reached end, so this loop does not run and the
    // result is empty.
    while (end > begin && isHorizontalWhitespace(text[end - 1].unicode()))
        --end;
    return text.mid(begin, end - begin);
}

bool containsLineBreakOrNul(const QString& text)
{
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        // Comparing code units is enough, since no half of a surrogate pair can equal one of these
        // three.
        if (unit == u'\r' || unit == u'\n' || unit == u'\0')
            return true;
    }
    return false;
}

} // namespace Kestrova::Text
