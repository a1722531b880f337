// Feeds arbitrary bytes to both listing parsers (and the fact readers) and checks what must hold
// for any listing a server could send:
// - nothing crashes, reads out of bounds, overflows or leaks (the sanitizers);
// - every listed name passes the remote name rules, is valid UTF-8 that the listing holds byte
//   for byte (so it names the server's file when sent back), and its path is folder + name;
// - permissions never hold more than the twelve permission bits;
// - each line ends in at most one place;
// - for lines of plain text, the LIST scanners agree with the two layout expressions they
//   stand in for (matched or unparsed, and which name).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "KestrovaCore/Protocols/FTPListParser.h"
#include "KestrovaCore/Safety/RemotePathRules.h"
#include "Support/ListingLayoutExpressions.h"

namespace {

using namespace Kestrova;

[[noreturn]] void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "FTPListParserFuzzer: %s: %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// The non-empty lines between breaks: LF, VT, FF, CR, and the UTF-8 forms of U+0085, U+2028
// and U+2029.
qsizetype lineCount(std::string_view bytes)
{
    qsizetype count = 0;
    size_t lineLength = 0;
    for (size_t offset = 0; offset < bytes.size();) {
        const std::string_view rest = bytes.substr(offset);
        size_t breakLength = 0;
        if (rest[0] >= '\n' && rest[0] <= '\r')
            breakLength = 1;
        else if (rest.starts_with("\xc2\x85"))
            breakLength = 2;
        else if (rest.starts_with("\xe2\x80\xa8") || rest.starts_with("\xe2\x80\xa9"))
            breakLength = 3;
        if (breakLength == 0) {
            ++lineLength;
            ++offset;
            continue;
        }
        count += lineLength > 0 ? 1 : 0;
        lineLength = 0;
        offset += breakLength;
    }
    return count + (lineLength > 0 ? 1 : 0);
}

void checkResult(const FTPListParser::Result& result, std::string_view input, const QString& folder)
{
    for (const RemoteItem& item : result.items) {
        if (!RemotePathRules::isValidName(item.name))
            fail("listed name breaks the name rules", item.name);
        const QByteArray bytes = item.name.toUtf8();
        if (input.find(std::string_view(bytes.constData(), size_t(bytes.size()))) == std::string_view::npos)
            fail("listed name is not the server's bytes", item.name);
        if (item.path != RemotePathRules::join(folder, item.name))
            fail("path is not folder + name", item.path);
        if (item.permissions && *item.permissions > 07777)
            fail("permissions beyond the twelve bits", item.name);
        if (item.linkPointsToDirectory)
            fail("an FTP listing cannot know where a link points", item.name);
    }
    // No line may end in two places.
    const qsizetype outcomes = qsizetype(result.items.size()) + result.rejectedNames.size() + result.unparsedLines.size();
    if (outcomes > lineCount(input))
        fail("more outcomes than lines");
}

// Characters on which the regex engine's Unicode tables and Qt's surely agree: ASCII, a few
// blanks and a few digit scripts. Other lines are left to the structural checks above.
bool suitsTheExpressions(const QString& line)
{
    for (const QChar character : line) {
        const char16_t unit = character.unicode();
        const bool agreed = (unit >= 0x20 && unit < 0x7F) || unit == u'\t' || unit == 0x00A0 || unit == 0x00E9
            || unit == 0x3000 || (unit >= 0x2000 && unit <= 0x200A) || (unit >= 0x0660 && unit <= 0x0669)
            || (unit >= 0xFF10 && unit <= 0xFF19);
        if (!agreed)
            return false;
    }
    return true;
}

bool isBlank(const QString& line)
{
    for (const QChar character : line) {
        if (character != u'\t' && character.category() != QChar::Separator_Space)
            return false;
    }
    return true;
}

// One line of plain text through parseLIST, against the expressions.
void compareWithExpressions(const QString& line)
{
    if (!suitsTheExpressions(line) || line.startsWith(u"total ") || isBlank(line))
        return;
    const QByteArray bytes = line.toUtf8();
    const FTPListParser::Result result =
        FTPListParser::parseLIST(bytes, QStringLiteral("/"), QDateTime::fromSecsSinceEpoch(1748779200, Qt::UTC));
    QString expectedName;
    bool matched = false;
    if (const QRegularExpressionMatch match = KestrovaTest::unixListingExpression().match(line); match.hasMatch()) {
        matched = true;
        expectedName = match.captured(9);
        if (match.captured(1) == u"l" && expectedName.contains(u" -> "))
            expectedName = expectedName.left(expectedName.indexOf(u" -> "));
    } else if (const QRegularExpressionMatch dosMatch = KestrovaTest::dosListingExpression().match(line); dosMatch.hasMatch()) {
        matched = true;
        expectedName = dosMatch.captured(8);
    }
    if (!matched) {
        if (result.unparsedLines != QStringList{line})
            fail("scanner matched a line the expressions refuse", line);
        return;
    }
    if (!result.unparsedLines.isEmpty())
        fail("scanner refused a line the expressions match", line);
    if (result.items.empty() && result.rejectedNames.isEmpty()) {
        if (expectedName != u"." && expectedName != u"..")
            fail("scanner skipped a line the expressions match", line);
        return;
    }
    const QString actualName = !result.items.empty() ? result.items.front().name : result.rejectedNames.front();
    if (actualName != expectedName)
        fail("scanner took another name than the expressions", QStringList{line, actualName, expectedName}.join(u" | "));
}

void compareLinesWithExpressions(std::string_view input)
{
    const QByteArray bytes(input.data(), qsizetype(input.size()));
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        return; // not UTF-8 (or a leading byte order mark): the structural checks cover it
    const QString text = QString::fromUtf8(bytes);
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\v\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    for (const QString& line : text.split(lineBreaks, Qt::SkipEmptyParts))
        compareWithExpressions(line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const QByteArrayView bytes(data, qsizetype(size));
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1748779200, Qt::UTC);

    const QString folder = QStringLiteral("/srv");
    checkResult(FTPListParser::parseMLSD(bytes, folder), input, folder);
    const QString root = QStringLiteral("/");
    checkResult(FTPListParser::parseLIST(bytes, root, now), input, root);
    compareLinesWithExpressions(input);

    // The fact readers take any text, also with surrogates and combining marks.
    const QString text = QString::fromUtf8(bytes);
    (void)FTPListParser::parseMLSDTime(text);
    if (const std::optional<std::uint16_t> mode = FTPListParser::parseOctalFact(text); mode && *mode > 07777)
        fail("octal fact beyond the twelve bits", text);
    const QStringList pieces = text.split(u' ');
    if (pieces.size() >= 3)
        (void)FTPListParser::unixDate(pieces[0], pieces[1], pieces[2], now);
    return 0;
}
