#include <gtest/gtest.h>

#include <QString>

#include "KestrovaCore/Model/Text.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
const QString accented = QStringLiteral("e\u0301");

} // namespace

TEST(Text, CountsUserPerceivedCharacters)
{
    struct CountCase {
        QString text;
        qsizetype count;
    };
    const CountCase cases[] = {
        {"", 0},
        {"abc", 3},
        {"\r\n", 1},
        {"\n\r", 2},
        {accented + accented, 2},
        {family, 1},
        {flag + flag, 2},
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(Text::characterCount(text), count) << text.toStdString();
    EXPECT_EQ(Text::leadingCharacters(flag + flag + "x", 2), flag + flag);
    EXPECT_EQ(Text::leadingCharacters("abc", 10), "abc");
    EXPECT_EQ(Text::leadingCharacters("abc", 0), "");
}

TEST(Text, TrimsHorizontalWhiteSpaceOnly)
{
    struct TrimCase {
        QString text;
        QString trimmed;
    };
    const TrimCase cases[] = {
        {" \t a b \t ", "a b"},
        {"\u00A0\u2003\u3000x\u202F", "x"},
        {"\nx\n", "\nx\n"},
        {" \r\n ", "\r\n"},
        {"\u2028x", "\u2028x"},
        {"   ", ""},
        {" " + QString(QChar(0xD800)) + "x ", QString(QChar(0xD800)) + "x"}, // kept as it was, not replaced
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(Text::trimmedHorizontally(text), trimmed) << text.toStdString();
}

TEST(Text, CutsToAByteBudgetBetweenWholeCharacters)
{
    struct FitCase {
        QString text;
        qsizetype budget;
        QString expected;
    };
    const QString heavy = "a" + QString(200, QChar(0x0301)); // one character of 401 bytes
    const FitCase cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {accented.repeated(3), 8, accented.repeated(2)},    // 6 bytes kept, never a bare "e"
        {"x" + family, 17, "x"},                             // never part of the family when a whole character fits
        {family + "x", 17, family.left(6)},                  // nothing whole fits: cut between code points
        {flag + flag, 9, flag},
        // A single character longer than the budget is cut between code points instead.
        {heavy, 5, "a" + QString(2, QChar(0x0301))},
        // ...and never between the halves of a surrogate pair.
        {QString::fromUtf8("\xF0\x9F\x98\x80\xCC\x81"), 3, ""},
    };
    for (const auto& [text, budget, expected] : cases) {
        const QString fitted = Text::leadingCharactersFittingUtf8(text, budget);
        EXPECT_LE(Text::utf8Size(fitted), budget);
        EXPECT_TRUE(text.startsWith(fitted));
        EXPECT_EQ(fitted, expected) << text.toStdString() << " in " << budget;
    }
}
