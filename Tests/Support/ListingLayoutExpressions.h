#pragma once

#include <QRegularExpression>

// The two LIST layouts as regular expressions: the reference that the listing parser's
// hand-written scanners must agree with, in the tests and in the fuzz target. The parser
// itself uses no regular expression (linear time, no backtracking on long runs of blanks).
namespace KestrovaTest {

// Unix "ls -l" lines: type and permission letters, links, owner, optional group, size, date, name.
inline const QRegularExpression& unixListingExpression()
{
    static const QRegularExpression expression(
        QStringLiteral(R"(^([-dlcbps])([-rwxsStT]{9})[+@.]?\s+\d+\s+(\S+)\s+(?:(\S+)\s+)?(\d+)\s+([A-Za-z]{3})\s+)"
                       R"((\d{1,2})\s+(\d{1,2}:\d{2}|\d{4})\s(.*)$)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

// DOS/IIS lines: date, time with optional AM/PM, "<DIR>" or a size, name.
inline const QRegularExpression& dosListingExpression()
{
    static const QRegularExpression expression(
        QStringLiteral(R"(^(\d{2})-(\d{2})-(\d{2,4})\s+(\d{1,2}):(\d{2})\s*([AaPp][Mm])?\s+(<DIR>|\d+)\s+(.+)$)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

} // namespace KestrovaTest
