#include "KestrovaCore/Model/Text.h"

#include <QChar>
#include <QList>
#include <QTextBoundaryFinder>

namespace Kestrova::Text {

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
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

QString truncatedWithEllipsis(const QString& text, qsizetype limit)
{
    if (characterCount(text) <= limit)
        return text;
    return leadingCharacters(text, limit) + QChar(0x2026);
}

bool isHorizontalWhitespace(char32_t codePoint)
{
    if (codePoint == U'\t')
        return true;
    return QChar::category(codePoint) == QChar::Separator_Space;
}

QString trimmedHorizontally(const QString& text)
{
    const auto codePoints = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = codePoints.size();
    while (begin < end && isHorizontalWhitespace(codePoints[begin]))
        ++begin;
    while (end > begin && isHorizontalWhitespace(codePoints[end - 1]))
        --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData() + begin), end - begin);
}

bool containsLineBreakOrNul(const QString& text)
{
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit == u'\r' || unit == u'\n' || unit == u'\0')
            return true;
    }
    return false;
}

} // namespace Kestrova::Text
