/*
 * Checks how MLSD, MLST and LIST replies become items, and where the other lines go: a Result also
 * holds refused names and lines that could not be read. Listing texts go through machine() or
 * list(), and single lines mostly through onlyItem() as well, which demands that the other two
 * lists stay empty. Nothing depends on the clock, because dates without a year are read against a
 * fixed moment. The last test builds random LIST lines and compares the parser with a second
 * reading of each line, which expectedFor() makes from regular expressions.
 */
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include "KestrovaCore/Model/Permissions.h"
#include "KestrovaCore/Protocols/FTPListParser.h"
#include "Support/ListingLayoutExpressions.h"
#include "Support/QtPrinters.h"

using namespace std::string_view_literals;

namespace Kestrova {

// gtest prints items through this when an expectation on them fails.
void PrintTo(const RemoteItem& item, std::ostream* stream)
{
    *stream << "{" << item.name.toStdString() << " at " << item.path.toStdString() << ", "
            << storedName(item.kind).toStdString() << ", size "
            << (item.size ? std::to_string(*item.size) : std::string("none")) << ", modified "
            << (item.modified ? item.modified->toString(Qt::ISODate).toStdString() : std::string("none"))
            << ", mode " << (item.permissions ? std::to_string(*item.permissions) : std::string("none")) << ", owner "
            << item.owner.value_or(QStringLiteral("none")).toStdString() << ", group "
            << item.group.value_or(QStringLiteral("none")).toStdString() << "}";
}

namespace FTPListParser {

// Stands in the namespace of Result so that gtest finds it by argument-dependent lookup. All three
// lists are printed, since an entry missing from items may have landed in one of the other two.
void PrintTo(const Result& result, std::ostream* stream)
{
    *stream << "items:";
    for (const RemoteItem& item : result.items) {
        *stream << " ";
        Kestrova::PrintTo(item, stream);
    }
    *stream << " refused: [" << result.rejectedNames.join(u'|').toStdString() << "] unparsed: ["
            << result.unparsedLines.join(u'|').toStdString() << "]";
}

} // namespace FTPListParser

namespace {

using Kind = RemoteItem::Kind;

// The parent folder handed to the MLSD and LIST parsers. item() builds its expected paths on it
// too, so both sides of a comparison change together.
const QString folder = QStringLiteral("/srv");

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// The moment the examples below are read at.
const QDateTime now = utc(2025, 6, 1, 12);

FTPListParser::Result machine(std::string_view listing)
{
    return FTPListParser::parseMLSD(listing, folder);
}

// The fixed default for at keeps a line such as "Mar  7 14:05", which names no year, from changing
// its meaning as real time passes.
FTPListParser::Result list(std::string_view listing, const QDateTime& at = now)
{
    return FTPListParser::parseLIST(listing, folder, at);
}

// The one item a one-line listing gives (an empty item when it gives none, so that the
// expectations that follow fail readably instead of crashing).
RemoteItem onlyItem(const FTPListParser::Result& result)
{
    // EXPECT and not ASSERT, because gtest's ASSERT macros can be used only in functions that
    // return void.
    EXPECT_EQ(result.items.size(), 1u);
    EXPECT_TRUE(result.rejectedNames.isEmpty()) << result.rejectedNames.join(u'|').toStdString();
    EXPECT_TRUE(result.unparsedLines.isEmpty()) << result.unparsedLines.join(u'|').toStdString();
    return result.items.empty() ? RemoteItem() : result.items.front();
}

RemoteItem item(QString name, Kind kind)
{
    RemoteItem item;
    // Must come before the next line, which moves name away.
    item.path = folder + u'/' + name;
    item.name = std::move(name);
    item.kind = kind;
    return item;
}

// ---------------------------------------------------------------------------------------------
// MLSD

TEST(FTPListParserMachineTest, ReadsEveryFactIntoTheItem)
{
    // The fraction .250 is dropped, 0644 is read as octal, and the group falls back to the id 33
    // because the line has no unix.group.
    RemoteItem expected = item(QStringLiteral("report 2024.pdf"), Kind::file);
    expected.size = 1234;
    expected.modified = utc(2024, 3, 5, 10, 15, 30);
    expected.permissions = 0644;
    expected.owner = QStringLiteral("deploy");
    expected.group = QStringLiteral("33");
    EXPECT_EQ(onlyItem(machine("type=file;size=1234;modify=20240305101530.250;UNIX.mode=0644;unix.owner=deploy;"
                               "unix.gid=33; report 2024.pdf")),
        expected);

    // The value holds a second "=" and a link target: only the first "=" splits the fact, and
    // ":/data" does not reach the item.
    RemoteItem link = item(QStringLiteral("current"), Kind::symlink);
    link.modified = utc(2023, 1, 1);
    EXPECT_EQ(onlyItem(machine("Type=OS.unix=slink:/data;modify=20230101000000; current")), link);

    // Names are owners over ids, a repeated fact keeps its later value, unknown facts and
    // pieces without "=" are passed over, and the name keeps every space after the first.
    RemoteItem spaced = item(QStringLiteral("  two  spaces "), Kind::directory);
    // The later Size=2 wins over size=1 although the case differs. alice beats the uid that comes
    // before it and staff the gid that comes after it, so the order of names and ids does not
    // matter.
    spaced.size = 2;
    spaced.owner = QStringLiteral("alice");
    spaced.group = QStringLiteral("staff");
    EXPECT_EQ(onlyItem(machine("size=1;perm=flcdmpe;;junk;TYPE=dir;Size=2;unix.uid=1000;unix.owner=alice;"
                               "unix.group=staff;unix.gid=50;   two  spaces ")),
        spaced);
}

TEST(FTPListParserMachineTest, MapsTypesToKinds)
{
    // The block device and the lines without a type come out as other instead of being dropped, so
    // the user still sees that something is there.
    const struct {
        const char* line;
        Kind kind;
    } cases[] = {
        {"type=file; a", Kind::file},
        {"type=FILE; a", Kind::file},
        {"type=dir; a", Kind::directory},
        {"type=OS.UNIX=symlink; a", Kind::symlink},
        {"type=os.unix=slink:/x=y; a", Kind::symlink},
        {"type=os.unix=blk; a", Kind::other},
        {"size=5; a", Kind::other},
        // A line that begins with its space has no facts at all.
        {" a", Kind::other},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(onlyItem(machine(testCase.line)).kind, testCase.kind) << testCase.line;
}

TEST(FTPListParserMachineTest, SortsLinesIntoItemsRefusalsAndUnparsedLines)
{
    // One byte over the limit of 255, to pair with the 255-byte name at the end of the listing:
    // the longer one is refused, the shorter one is listed.
    const std::string longName(256, 'n');
    const std::string listing = "type=cdir; /srv\r\n"
                                "type=PDIR; ..\r\n"
                                "type=dir; .\r\n"
                                "type=file;size=3\r\n"
                                "type=file; kept\r\n"
                                "type=file; "
        + longName + "\r\n" + "type=file; " + std::string(255, 'n') + "\r\n";
    const FTPListParser::Result result = machine(listing);
    // Seven lines go in and four come out: two items, one refusal and one unparsed line. The cdir,
    // PDIR and "." entries stand for the folder itself or its parent and appear in none of the
    // lists.
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.items[0].name, QStringLiteral("kept"));
    EXPECT_EQ(result.items[1].name.size(), 255);
    EXPECT_EQ(result.rejectedNames, QStringList{QString::fromStdString(longName)});
    EXPECT_EQ(result.unparsedLines, QStringList{QStringLiteral("type=file;size=3")});
}

TEST(FTPListParserMachineTest, AnMLSTReplyDescribesThePathThatWasAsked)
{
    RemoteItem spaced = item(QStringLiteral("a b.txt"), Kind::file);
    spaced.size = 5;
    spaced.modified = utc(2024, 3, 5, 10, 15, 30);
    spaced.permissions = 0644;
    // The reply calls this file "other name" while the request was for /srv/x; the last part of
    // the request gives the name.
    RemoteItem renamed = item(QStringLiteral("x"), Kind::file);
    renamed.size = 7;
    const struct {
        const char* reply;
        const char* path;
        std::optional<RemoteItem> expected;
    } cases[] = {
        // ProFTPD: the reply lines around one fact line that begins with a blank.
        {"250-Start of list for /srv/a b.txt\r\n modify=20240305101530;perm=adfrw;size=5;type=file;UNIX.mode=0644; "
         "/srv/a b.txt\r\n250 End of list\r\n",
            "/srv/a b.txt", spaced},
        // The name after the facts is the server's spelling (here relative, or another one
        // entirely): the item is the path that was asked.
        {"250-Listing x\r\n type=file;size=7; other name\r\n250 End.\r\n", "/srv/x", renamed},
        {"250-\r\ntype=dir; /srv/d\r\n250 End\r\n", "/srv/d", item(QStringLiteral("d"), Kind::directory)},
        {"250-\r\n   Type=OS.unix=slink:/data; /srv/l\r\n250 End\r\n", "/srv/l", item(QStringLiteral("l"), Kind::symlink)},
        {"250-\r\n type=file;size=1; /top\r\n250 End\r\n", "/top",
            [] {
                // item() cannot be used here, because it puts everything under /srv. The parent is
                // the root, and the path must be /top with a single slash.
                RemoteItem top;
                top.path = QStringLiteral("/top");
                top.name = QStringLiteral("top");
                top.kind = Kind::file;
                top.size = 1;
                return top;
            }()},
        // Nothing to read: no fact line, a fact line without facts, the facts of a current folder.
        {"250 End\r\n", "/srv/x", std::nullopt},
        {"250-Listing\r\n hello world\r\n250 End\r\n", "/srv/x", std::nullopt},
        {"250-\r\n type=cdir; /srv/x\r\n250 End\r\n", "/srv/x", std::nullopt},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(FTPListParser::parseMLST(testCase.reply, QLatin1String(testCase.path)), testCase.expected)
            << testCase.reply;
}

TEST(FTPListParserMachineTest, ReadsOnlyWellFormedSizesModesAndTimes)
{
    // Each row mixes three independent facts, so a bad one must cost only its own field.
    // 18446744073709551615 is the largest 64-bit value, and the number after it gives no size
    // rather than wrapping to 0. Mode 0O107777 loses the bits above 07777, while 200000 octal is
    // 65536, one more than sixteen bits can hold, and gives none. Signs are refused for sizes and
    // times.
    const struct {
        const char* facts;
        std::optional<std::uint64_t> size;
        std::optional<std::uint16_t> permissions;
        std::optional<QDateTime> modified;
    } cases[] = {
        {"size=18446744073709551615;unix.mode=755;modify=20240229235959", 18446744073709551615u, 0755,
            utc(2024, 2, 29, 23, 59, 59)},
        {"size=18446744073709551616;unix.mode=0o755;modify=19700101000000.5", std::nullopt, 0755, utc(1970, 1, 1)},
        {"size=12x;unix.mode=0O107777;modify=2024030510153", std::nullopt, 07777, std::nullopt},
        {"size=-1;unix.mode=8;modify=2024-03-05T10:15:30", std::nullopt, std::nullopt, std::nullopt},
        {"size=;unix.mode=;modify=", std::nullopt, std::nullopt, std::nullopt},
        {"size=+1;unix.mode=0o;modify=+20240305101530", std::nullopt, std::nullopt, std::nullopt},
        // 200000 octal no longer fits in sixteen bits.
        {"size=007;unix.mode=200000;modify=20240305101530Z", 7, std::nullopt, utc(2024, 3, 5, 10, 15, 30)},
    };
    for (const auto& testCase : cases) {
        // onlyItem() also checks that the line is listed at all: an unreadable fact does not cost
        // the entry.
        const RemoteItem parsed = onlyItem(machine(std::string(testCase.facts) + "; f"));
        EXPECT_EQ(parsed.size, testCase.size) << testCase.facts;
        EXPECT_EQ(parsed.permissions, testCase.permissions) << testCase.facts;
        EXPECT_EQ(parsed.modified, testCase.modified) << testCase.facts;
    }
}

TEST(FTPListParserMachineTest, TimeNeedsFourteenWholeDigitCharacters)
{
    // Only the first fourteen characters are read, from the year down to the seconds; the fraction
    // behind them is ignored.
    EXPECT_EQ(FTPListParser::parseMLSDTime(u"20240305101530.250"), utc(2024, 3, 5, 10, 15, 30));
    EXPECT_EQ(FTPListParser::parseMLSDTime(u"2024030510153"), std::nullopt);
    EXPECT_EQ(FTPListParser::parseMLSDTime(u"2024-03-05 10:15:30"), std::nullopt);
    // The Arabic-Indic digits here are digits to Unicode but not to this format, which takes only
    // 0 to 9.
    EXPECT_EQ(FTPListParser::parseMLSDTime(u"٢٠٢٤0305101530"), std::nullopt);
    // A combining mark joins the last digit into one character that is no digit.
    EXPECT_EQ(FTPListParser::parseMLSDTime(u"20240305101530\u0301"), std::nullopt);
    // Unlike the combining mark above, this letter is a character of its own: the fourteen digits
    // stay whole and the rest is ignored.
    EXPECT_EQ(FTPListParser::parseMLSDTime(u"20240305101530\u00e9"), utc(2024, 3, 5, 10, 15, 30));
    // A leap second is the next minute's first.
    EXPECT_EQ(FTPListParser::parseMLSDTime(u"20161231235960"), utc(2017, 1, 1));
}

TEST(FTPListParserMachineTest, OctalFactKeepsOnlyThePermissionBits)
{
    // Octal 100644 has a file type bit above the low twelve bits; keeping only 07777 leaves 0644.
    EXPECT_EQ(FTPListParser::parseOctalFact(u"100644"), 0644);
    EXPECT_EQ(FTPListParser::parseOctalFact(u"0o4755"), 04755);
    // 177777 octal is 65535, the largest value that still fits in sixteen bits before the upper
    // bits are dropped.
    EXPECT_EQ(FTPListParser::parseOctalFact(u"177777"), 07777);
    EXPECT_EQ(FTPListParser::parseOctalFact(u"+644"), std::nullopt);
    EXPECT_EQ(FTPListParser::parseOctalFact(u"0x1FF"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// LIST

TEST(FTPListParserListTest, ReadsUnixLines)
{
    // The line gives a time and no year. March 7 lies before now (June 1, 2025), so it is read as
    // 2025.
    RemoteItem notes = item(QStringLiteral("notes.txt"), Kind::file);
    notes.size = 2048;
    notes.modified = utc(2025, 3, 7, 14, 5);
    notes.permissions = 0644;
    notes.owner = QStringLiteral("alice");
    notes.group = QStringLiteral("staff");
    EXPECT_EQ(onlyItem(list("-rw-r--r--    1 alice    staff        2048 Mar  7 14:05 notes.txt")), notes);

    // A date with a year has no time and becomes midnight. The part after the arrow is cut from
    // the name, while the size stays what the column says.
    RemoteItem link = item(QStringLiteral("current"), Kind::symlink);
    link.size = 11;
    link.modified = utc(2023, 1, 15);
    link.permissions = 0777;
    link.owner = QStringLiteral("root");
    link.group = QStringLiteral("root");
    EXPECT_EQ(onlyItem(list("lrwxrwxrwx 1 root root 11 Jan 15  2023 current -> releases/42")), link);

    // Only an owner column: the line is read without a group.
    RemoteItem ownerOnly = item(QStringLiteral("data"), Kind::directory);
    // The + behind the permission letters is passed over, and the final t means sticky plus
    // execute: 01000 + 0777 = 01777.
    ownerOnly.size = 4096;
    ownerOnly.modified = utc(2024, 9, 30);
    ownerOnly.permissions = 01777;
    ownerOnly.owner = QStringLiteral("ftp");
    EXPECT_EQ(onlyItem(list("drwxrwxrwt+ 3 ftp 4096 SEP 30 2024 data")), ownerOnly);
}

TEST(FTPListParserListTest, UnixColumnsDecideKindNameAndPermissions)
{
    // The bits of the socket row: rwx is 7, r-s is 5 with setgid (02000), and r-T is 4 with sticky
    // (01000) but without execute, together 03754. An arrow cuts the name only for type l, and
    // there at the first " -> ", so the regular file keeps "x -> y" while the link "a -> b -> c"
    // gives "a".
    const struct {
        const char* line;
        const char16_t* name;
        Kind kind;
        std::optional<std::uint16_t> permissions;
    } cases[] = {
        // One white-space character ends the date; the name keeps its own leading blanks.
        {"-rw-r--r-- 1 u g 1 Jan 1 2020   padded", u"  padded", Kind::file, 0644},
        {"-rw-r--r--@ 1 u g 1 Jan 1 2020\tx -> y", u"x -> y", Kind::file, 0644},
        {"lrwxrwxrwx. 1 u g 1 Jan 1 2020 no arrow", u"no arrow", Kind::symlink, 0777},
        {"lrwxrwxrwx 1 u g 1 Jan 1 2020 a -> b -> c", u"a", Kind::symlink, 0777},
        {"crw-rw---- 1 u g 1 Jan 1 2020 tty0", u"tty0", Kind::other, 0660},
        {"prw-r----- 1 u g 0 Jan 1 2020 fifo", u"fifo", Kind::other, 0640},
        {"srwxr-sr-T 1 u g 0 Jan 1 2020 sock", u"sock", Kind::other, 03754},
        // Letters in the wrong places give no permissions, but the entry is still listed.
        {"-wr-r--r-- 1 u g 1 Jan 1 2020 odd", u"odd", Kind::file, std::nullopt},
        // Unicode blanks and digits are columns too.
        {"-rw-r--r--\u3000١ u\u00a0g 7 Jan\u20031 2020 wide", u"wide", Kind::file, 0644},
    };
    for (const auto& testCase : cases) {
        const RemoteItem parsed = onlyItem(list(testCase.line));
        EXPECT_EQ(parsed.name, QString::fromUtf16(testCase.name)) << testCase.line;
        // The path is built from the shortened name, so a link's target must not appear in it
        // either.
        EXPECT_EQ(parsed.path, folder + u'/' + QString::fromUtf16(testCase.name)) << testCase.line;
        EXPECT_EQ(parsed.kind, testCase.kind) << testCase.line;
        EXPECT_EQ(parsed.permissions, testCase.permissions) << testCase.line;
    }
}

TEST(FTPListParserListTest, UnixDatesOfTimesLieWithinADayOfNow)
{
    // With now at March 1, 10:00, March 2 at 09:00 is 23 hours ahead and keeps this year; 11:00 is
    // 25 hours ahead and falls back to 2024.
    const QDateTime march = utc(2025, 3, 1, 10);
    EXPECT_EQ(onlyItem(list("-rw-r--r-- 1 u g 1 Mar  2 09:00 a", march)).modified, utc(2025, 3, 2, 9));
    EXPECT_EQ(onlyItem(list("-rw-r--r-- 1 u g 1 Mar  2 11:00 a", march)).modified, utc(2024, 3, 2, 11));
    // In 2025 this date would lie almost a year ahead of January 1, 2025, so it belongs to 2024.
    EXPECT_EQ(onlyItem(list("-rw-r--r-- 1 u g 1 dec 31 23:59 a", utc(2025, 1, 1))).modified,
        utc(2024, 12, 31, 23, 59));
    // A month that is none still lists the entry, without a date; so does a digit of another
    // script, which the columns admit but an ASCII number cannot hold.
    EXPECT_EQ(onlyItem(list("-rw-r--r-- 1 u g 1 Foo  2 11:00 a")).modified, std::nullopt);
    EXPECT_EQ(onlyItem(list("-rw-r--r-- 1 u g 1 Jan ٢ 2020 a")).modified, std::nullopt);
    EXPECT_EQ(onlyItem(list("-rw-r--r-- 1 u g ٢ Jan 2 2020 a")).size, std::nullopt);

    EXPECT_EQ(FTPListParser::unixDate(u"FEB", u"29", u"2024", now), utc(2024, 2, 29));
    // Exactly 24 hours after now still counts as this year; the next line, one minute later, does
    // not.
    EXPECT_EQ(FTPListParser::unixDate(u"jun", u"2", u"12:00", now), utc(2025, 6, 2, 12));
    EXPECT_EQ(FTPListParser::unixDate(u"jun", u"2", u"12:01", now), utc(2024, 6, 2, 12, 1));
    EXPECT_EQ(FTPListParser::unixDate(u"jun", u"", u"2020", now), std::nullopt);
    EXPECT_EQ(FTPListParser::unixDate(u"june", u"2", u"2020", now), std::nullopt);
}

TEST(FTPListParserListTest, ImpossibleDateFieldsGiveNoDateRatherThanAnotherOne)
{
    // Each would roll over into a plausible wrong date.
    for (const char16_t* time : {u"20241301000000", u"20240336000000", u"20240230000000", u"20230229000000",
             u"20240305300000", u"20240305106000", u"20240305101561", u"20249900000000", u"20240000000000"})
        EXPECT_EQ(FTPListParser::parseMLSDTime(time), std::nullopt) << QString::fromUtf16(time).toStdString();
    // The last second of a leap day shows that the checks do not refuse valid limits.
    EXPECT_EQ(FTPListParser::parseMLSDTime(u"20240229235959"), utc(2024, 2, 29, 23, 59, 59));

    // Rolling over would turn January 36 into February 5 and, on the next line, April 31 into May
    // 1.
    EXPECT_EQ(FTPListParser::unixDate(u"Jan", u"36", u"2024", now), std::nullopt);
    EXPECT_EQ(FTPListParser::unixDate(u"Apr", u"31", u"2024", now), std::nullopt);
    EXPECT_EQ(FTPListParser::unixDate(u"Feb", u"29", u"2023", now), std::nullopt);
    EXPECT_EQ(FTPListParser::unixDate(u"Jan", u"0", u"2024", now), std::nullopt);
    // A day too large for a signed number, with a year and with a time.
    EXPECT_EQ(FTPListParser::unixDate(u"Jan", u"16147684731823412566", u"2024", now), std::nullopt);
    EXPECT_EQ(FTPListParser::unixDate(u"Jan", u"16147684731823412566", u"10:00", now), std::nullopt);
    // Time fields are checked too: 30:05 must not become 06:05 on the following day.
    EXPECT_EQ(FTPListParser::unixDate(u"Jan", u"2", u"30:05", now), std::nullopt);
    EXPECT_EQ(FTPListParser::unixDate(u"Jan", u"2", u"10:75", now), std::nullopt);
    // 29 February with a time lies in the last twelve months: in the last leap year when this
    // year has none.
    EXPECT_EQ(FTPListParser::unixDate(u"Feb", u"29", u"10:00", now), utc(2024, 2, 29, 10));

    // Dates run month-day-year, so 99 is a month and 36 a day here. A bad field costs the entry
    // its date and nothing else: all four files are listed.
    const FTPListParser::Result dos = list("99-01-24  10:00AM            5 month.txt\r\n"
                                           "01-36-24  10:00AM            5 day.txt\r\n"
                                           "01-02-24  30:00              5 hour.txt\r\n"
                                           "01-02-24  10:00AM            5 fine.txt\r\n");
    ASSERT_EQ(dos.items.size(), 4u);
    for (size_t index = 0; index < 3; ++index)
        EXPECT_EQ(dos.items[index].modified, std::nullopt) << dos.items[index].name.toStdString();
    EXPECT_EQ(dos.items[3].modified, utc(2024, 1, 2, 10));
}

TEST(FTPListParserListTest, ReadsDosLines)
{
    // 04-07-25 is April 7, 2025, with the month first, and 09:15PM is 21:15. <DIR> stands where a
    // file has its size, so a folder gets none.
    RemoteItem reports = item(QStringLiteral("Reports"), Kind::directory);
    reports.modified = utc(2025, 4, 7, 21, 15);
    RemoteItem archive = item(QStringLiteral("archive.zip"), Kind::file);
    archive.size = 1048576;
    archive.modified = utc(1999, 11, 30);
    const FTPListParser::Result result = list("04-07-25  09:15PM       <DIR>          Reports\r\n"
                                              "11-30-1999  12:00AM            1048576 archive.zip\r\n");
    // Comparing whole vectors also fixes the order: items come out as the server listed them.
    EXPECT_EQ(result.items, (std::vector<RemoteItem>{reports, archive}));
    EXPECT_TRUE(result.unparsedLines.isEmpty());
}

TEST(FTPListParserListTest, DosYearsAndHours)
{
    // Two-digit years turn over between 69 (2069) and 70 (1970); longer ones are taken as written,
    // so 123 is the year 123. 12am is hour 0, 12pm stays 12 and 1pm becomes 13, while 13:05
    // without a marker is a 24-hour time. The marker may follow a blank and mix its case.
    const struct {
        const char* date;
        QDateTime modified;
    } cases[] = {
        {"01-02-05  10:00", utc(2005, 1, 2, 10)},
        {"01-02-69  10:00", utc(2069, 1, 2, 10)},
        {"01-02-70  10:00", utc(1970, 1, 2, 10)},
        {"01-02-99  10:00", utc(1999, 1, 2, 10)},
        {"01-02-2005  10:00", utc(2005, 1, 2, 10)},
        {"01-02-123  10:00", utc(123, 1, 2, 10)},
        {"01-02-05  12:05am", utc(2005, 1, 2, 0, 5)},
        {"01-02-05  12:05PM", utc(2005, 1, 2, 12, 5)},
        {"01-02-05  01:05pm", utc(2005, 1, 2, 13, 5)},
        {"01-02-05  13:05", utc(2005, 1, 2, 13, 5)},
        {"01-02-05  1:05 Pm", utc(2005, 1, 2, 13, 5)},
    };
    for (const auto& testCase : cases) {
        // The fixed tail gives each date a size and a name, so the size check shows that the
        // columns after the date were still found.
        const RemoteItem parsed = onlyItem(list(std::string(testCase.date) + "  12 f"));
        EXPECT_EQ(parsed.modified, testCase.modified) << testCase.date;
        EXPECT_EQ(parsed.size, 12u) << testCase.date;
    }
}

TEST(FTPListParserListTest, DosNameLosesItsLeadingBlanks)
{
    EXPECT_EQ(onlyItem(list("01-02-05  10:00  <DIR>    spaced  name ")).name, QStringLiteral("spaced  name "));
    // The name takes at least one character: a line that ends in blanks names its last one.
    EXPECT_EQ(onlyItem(list("01-02-05  10:00  12  \t")).name, QStringLiteral("\t"));
}

TEST(FTPListParserListTest, SkipsRefusesOrKeepsOddLines)
{
    // Only "total " in small letters with a blank behind it is passed over, so "total" and "TOTAL
    // 48" end up unparsed. Lines of nothing but blanks are dropped. The indented Unix line fits
    // neither layout, and in the last line the X glued to PM spoils the time.
    const std::string listing = "total 48\n"
                                "total\n"
                                "TOTAL 48\n"
                                "   \n"
                                "\t\u3000\n"
                                " -rw-r--r-- 1 u g 1 Jan 1 2020 indented\n"
                                "drwxr-xr-x 2 u g 4096 Jan 1 2020 .\n"
                                "drwxr-xr-x 2 u g 4096 Jan 1 2020 ..\n"
                                "01-02-05  10:00  <DIR>  ..\n"
                                "-rw-r--r-- 1 u g 1 Jan 1 2020 \n"
                                "-rw-r--r-- 1 u g 1 Jan 1 2020 a/b\n"
                                "-rw-r--r-- 1 u g 1 Jan 1 2020 kept\n"
                                "01-02-05  10:00PMX  12 glued\n";
    const FTPListParser::Result result = list(listing);
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].name, QStringLiteral("kept"));
    // The empty string comes from the line that ends right after the blank behind its date. It is
    // a refused name and not an unparsed line, because the columns before it could be read. a/b is
    // refused because a slash separates folders in a path.
    EXPECT_EQ(result.rejectedNames, (QStringList{QString(), QStringLiteral("a/b")}));
    EXPECT_EQ(result.unparsedLines,
        (QStringList{QStringLiteral("total"), QStringLiteral("TOTAL 48"),
            QStringLiteral(" -rw-r--r-- 1 u g 1 Jan 1 2020 indented"), QStringLiteral("01-02-05  10:00PMX  12 glued")}));
}

// ---------------------------------------------------------------------------------------------
// Lines and encodings

TEST(FTPListParserLinesTest, EveryLineBreakEndsALine)
{
    EXPECT_EQ(machine(""), FTPListParser::Result());
    // Each break here only closes an empty line, and empty lines are skipped without a trace.
    EXPECT_EQ(machine("\r\n\n\r\v\f\u0085\u2028\u2029"), FTPListParser::Result());
    // Eight kinds of break stand between nine entries, and the last entry ends with the text
    // itself. The last three kinds take several bytes in UTF-8, so a search for single control
    // bytes would miss them.
    const FTPListParser::Result result =
        machine("type=file; a\r\ntype=file; b\rtype=file; c\ntype=file; d\vtype=file; e\ftype=file; f\u0085"
                "type=file; g\u2028type=file; h\u2029type=file; i");
    QStringList names;
    for (const RemoteItem& parsed : result.items)
        names.append(parsed.name);
    EXPECT_EQ(names.join(QString()), QStringLiteral("abcdefghi"));
}

// One name in another encoding (Latin-1 here, from a server that stores names as they came)
// must neither garble the other names nor be listed under a name that is not its own.
TEST(FTPListParserLinesTest, ANameThatIsNotUtf8IsRefusedAndSparesItsNeighbours)
{
    // The bytes \xe9 and \xfc are letters in Latin-1 but broken sequences in UTF-8. Each name is
    // judged by itself: reading the whole listing as Latin-1 because of one bad byte would garble
    // the first name.
    const std::string_view machineListing = "type=file; caf\xc3\xa9.txt\r\n"
                                            "type=file; caf\xe9.txt\r\n"
                                            "type=file;unix.owner=j\xfcrgen; \xf0\x9f\x93\x81 notes\r\n"sv;
    const FTPListParser::Result fromMachine = machine(machineListing);
    ASSERT_EQ(fromMachine.items.size(), 2u);
    EXPECT_EQ(fromMachine.items[0].name, QStringLiteral("caf\u00e9.txt"));
    EXPECT_EQ(fromMachine.items[1].name, QStringLiteral("\U0001F4C1 notes"));
    // The owner is only shown: its stray byte is replaced, and the entry stays.
    EXPECT_EQ(fromMachine.items[1].owner, QStringLiteral("j\ufffdrgen"));
    EXPECT_EQ(fromMachine.rejectedNames, QStringList{QStringLiteral("caf\ufffd.txt")});

    // The same rule for LIST, with a Unix and a DOS line after the bad one to show that reading
    // goes on.
    const std::string_view unixListing = "-rw-r--r-- 1 u g 1 Jan 1 2020 caf\xe9.txt\n"
                                         "-rw-r--r-- 1 u g 1 Jan 1 2020 \xc3\xa9t\xc3\xa9\n"
                                         "01-02-05  10:00  <DIR>  \xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0\n"sv;
    const FTPListParser::Result fromList = list(unixListing);
    ASSERT_EQ(fromList.items.size(), 2u);
    EXPECT_EQ(fromList.items[0].name, QStringLiteral("\u00e9t\u00e9"));
    EXPECT_EQ(fromList.items[1].name, QStringLiteral("\u043f\u0430\u043f\u043a\u0430"));
    EXPECT_EQ(fromList.rejectedNames, QStringList{QStringLiteral("caf\ufffd.txt")});
}

TEST(FTPListParserLinesTest, ListedNamesGoBackToTheServerByteForByte)
{
    // Accepted: each name's UTF-8 is exactly the bytes the server sent (a leading byte order
    // mark included, which a decoder that skips it would lose).
    const std::string_view accepted[] = {
        "plain"sv, "\xef\xbb\xbf" "bom"sv, "\xf4\x8f\xbf\xbf"sv, "tab\there"sv, "\x7f"sv, "ctrl\x01"sv};
    // "bom" is a separate literal in the list above because its b would otherwise be read as one
    // more digit of \xbf.
    for (const std::string_view name : accepted) {
        const RemoteItem parsed = onlyItem(machine("type=file; " + std::string(name)));
        // Compares bytes and not text: a name that went back to the server with one byte changed
        // would mean another file.
        EXPECT_EQ(parsed.name.toUtf8(), QByteArray(name.data(), qsizetype(name.size())));
    }
    // Refused: overlong forms, encoded surrogates, code points past U+10FFFF, cut sequences,
    // stray continuation bytes, and a NUL.
    const std::string_view refused[] = {"\xc0\xaf"sv, "\xe0\x80\xaf"sv, "\xed\xa0\x80"sv, "\xf4\x90\x80\x80"sv,
        "a\xe2\x82"sv, "\x80"sv, "nul\0byte"sv};
    // The sv suffix matters for "nul\0byte": it keeps the full length, where a plain C string
    // would end at the NUL.
    for (const std::string_view name : refused) {
        const FTPListParser::Result result = machine("type=file; " + std::string(name));
        EXPECT_TRUE(result.items.empty()) << name;
        EXPECT_EQ(result.rejectedNames.size(), 1) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// The LIST scanners against the two regular expressions they stand in for, on lines built from
// the pieces of both layouts and then damaged at random (a fixed seed keeps the run repeatable).

std::optional<std::uint64_t> asciiNumber(const QString& text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // toULongLong() alone also takes a sign and surrounding blanks, so each character is checked
    // as well. Overflow shows in ok, and an empty text gives no number.
    const bool asciiDigitsOnly = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar character) {
        return character >= u'0' && character <= u'9';
    });
    return ok && asciiDigitsOnly ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// What the parser must give for one line, worked out from the expressions.
FTPListParser::Result expectedFor(const QString& line)
{
    FTPListParser::Result expected;
    // An empty line counts as blank, since all_of is true for an empty range.
    const bool blank = std::all_of(line.begin(), line.end(), [](QChar character) {
        return character == u'\t' || character.category() == QChar::Separator_Space;
    });
    if (line.startsWith(u"total ") || blank)
        return expected;
    // Sorts one entry the way the parser must, for both layouts: "." and ".." vanish, bad names go
    // to rejectedNames, and the rest get their path and become items.
    const auto addOrRefuse = [&](RemoteItem parsed) {
        if (parsed.name == u"." || parsed.name == u"..")
            return;
        // The limit counts UTF-8 bytes and not characters: a name of 128 two-byte letters is 256
        // bytes long and refused.
        if (parsed.name.isEmpty() || parsed.name.contains(u'/') || parsed.name.contains(QChar(0))
            || parsed.name.toUtf8().size() > 255) {
            expected.rejectedNames.append(parsed.name);
            return;
        }
        parsed.path = folder + u'/' + parsed.name;
        expected.items.push_back(std::move(parsed));
    };
    // The Unix layout is tried first and the DOS one only when it fails. Each branch returns, so a
    // line has one outcome at most.
    if (const QRegularExpressionMatch unixMatch = KestrovaTest::unixListingExpression().match(line); unixMatch.hasMatch()) {
        RemoteItem parsed;
        const QChar type = unixMatch.captured(1).front();
        parsed.kind = type == u'd' ? Kind::directory : type == u'-' ? Kind::file : type == u'l' ? Kind::symlink : Kind::other;
        parsed.name = unixMatch.captured(9);
        // indexOf() finds the first arrow. The cut comes before addOrRefuse(), which therefore
        // judges the link's own name: a slash in the target does not get the link refused.
        if (parsed.kind == Kind::symlink && parsed.name.contains(u" -> "))
            parsed.name = parsed.name.left(parsed.name.indexOf(u" -> "));
        parsed.permissions = Permissions::parseSymbolic(unixMatch.captured(2));
        parsed.owner = unixMatch.captured(3);
        // capturedStart() is -1 when the optional group column took no part in the match, which
        // tells a missing group from an empty one.
        if (unixMatch.capturedStart(4) >= 0)
            parsed.group = unixMatch.captured(4);
        parsed.size = asciiNumber(unixMatch.captured(5));
        // The date is worked out by FTPListParser::unixDate itself, so this comparison checks how
        // the columns are found; the date rules have their own tests above. It must use the same
        // now as the default of list().
        parsed.modified =
            FTPListParser::unixDate(unixMatch.captured(6), unixMatch.captured(7), unixMatch.captured(8), now);
        addOrRefuse(parsed);
        return expected;
    }
    if (const QRegularExpressionMatch dosMatch = KestrovaTest::dosListingExpression().match(line); dosMatch.hasMatch()) {
        RemoteItem parsed;
        parsed.name = dosMatch.captured(8);
        // Anything but the exact <DIR> counts as a file, and its column must then be a plain
        // number to give a size.
        const bool isFolder = dosMatch.captured(7) == u"<DIR>";
        parsed.kind = isFolder ? Kind::directory : Kind::file;
        if (!isFolder)
            parsed.size = asciiNumber(dosMatch.captured(7));
        // A column that matched but is not plain ASCII digits falls back to a default (year 1970,
        // month or day 1, hour or minute 0) and does not cost the line its date.
        const std::uint64_t year = asciiNumber(dosMatch.captured(3)).value_or(1970);
        int hour = int(asciiNumber(dosMatch.captured(4)).value_or(0));
        const QString marker = dosMatch.captured(6).toLower();
        // 09 pm becomes 21, 12 pm stays 12 and 12 am becomes 0. An hour of 13 or more keeps its
        // value even with pm.
        if (marker == u"pm" && hour < 12)
            hour += 12;
        else if (marker == u"am" && hour == 12)
            hour = 0;
        // Fields out of their range (damage can double a digit) give no date.
        const QDate date(int(year <= 69 ? 2000 + year : year <= 99 ? 1900 + year : year),
            int(asciiNumber(dosMatch.captured(1)).value_or(1)), int(asciiNumber(dosMatch.captured(2)).value_or(1)));
        const QTime time(hour, int(asciiNumber(dosMatch.captured(5)).value_or(0)));
        if (date.isValid() && time.isValid())
            parsed.modified = QDateTime(date, time, Qt::UTC);
        addOrRefuse(parsed);
        return expected;
    }
    expected.unparsedLines.append(line);
    return expected;
}

std::string randomLine(std::mt19937& random)
{
    // The first choice is the well-formed one and comes most often, so that enough lines match.
    const auto pick = [&](std::initializer_list<std::string_view> choices) {
        // With probability 0.75 the first choice is taken outright; otherwise all choices, the
        // first included, are equally likely. digits(), with ten choices, thus gives "12" in 0.75
        // + 0.025 = 77.5 % of its calls.
        if (std::bernoulli_distribution(0.75)(random))
            return std::string(*choices.begin());
        return std::string(*(choices.begin() + std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)));
    };
    const auto blank = [&] { return pick({" ", " ", "  ", "\t", " \t ", "\u00a0", "\u3000", "\u2003"}); };
    // Digits of other scripts are in the mix because a column may hold them while an ASCII number
    // may not: in the size column they give an entry without a size.
    const auto digits = [&] { return pick({"12", "1", "123", "2048", "٢", "١٢", "０", "x1", "", "12345"}); };
    std::vector<std::string> pieces;
    if (std::bernoulli_distribution(0.5)(random)) {
        // The pieces follow the columns of a Unix line, from the type letter to the name. The
        // blanks are pieces too, so damage can glue two columns together. A braced list is
        // evaluated from left to right, which keeps the order of the random draws fixed.
        pieces = {pick({"-", "d", "l", "c", "b", "p", "s", "x", ""}),
            pick({"rw-r--r--", "rwxr-xr-x", "rwsr-Sr-T", "rw-r--r-", "RWXr-xr-x", "rwxrwxrwxx"}),
            pick({"", "", "+", "@", ".", "!"}), blank(), digits(), blank(), pick({"alice", "1000", "d\u00e9ploy", "u"}),
            blank(), pick({"staff", "2048", "Jan", ""}), blank(), digits(), blank(),
            pick({"Jan", "SEP", "Foo", "Ja", "Janu", "J4n"}), blank(), pick({"1", "15", "٢", "123", "0"}), blank(),
            pick({"14:05", "9:05", "2023", "202", "20234", "123:45", "14:5", "14:055", "٢٠٢٣"}),
            pick({" ", "\t", "\u3000", "", "  "}),
            pick({"notes.txt", " lead", "a -> b", "-> b", "", ".", "..", "x/y", "Mar 7 14:05 x", "\u00e9"})};
    } else {
        // A DOS line built in the same manner: date, time, marker, then <DIR> or a size, and the
        // name. Many of the odd choices are near misses, such as a three-digit minute or PMX,
        // which test where a column must end.
        pieces = {pick({"04", "11", "1", "٠٤", "123"}), pick({"-", "/", ""}), pick({"07", "30", "3"}),
            pick({"-", "--"}), pick({"25", "1999", "123", "1", "12345"}), blank(), pick({"09", "9", "123", "٠٩"}),
            pick({":", ""}), pick({"15", "5", "155"}), pick({"", " ", "  "}), pick({"PM", "am", "Pm", "XM", "PMX", ""}),
            blank(), pick({"<DIR>", "1048576", "<dir>", "<DIR>x", "", "٣"}), blank(),
            pick({"Reports", " x", "", "..", "a/b", "tail  ", "\u00e9"})};
    }
    // Damage: drop or double one piece now and then.
    if (std::bernoulli_distribution(0.3)(random)) {
        const size_t index = std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random);
        // Dropping loses a column or a separator; doubling turns "12" into "1212" or widens a gap.
        // Three lines in ten are damaged like this, whether or not pick() already chose an odd
        // piece.
        if (std::bernoulli_distribution(0.5)(random))
            pieces.erase(pieces.begin() + std::ptrdiff_t(index));
        else
            pieces.insert(pieces.begin() + std::ptrdiff_t(index), pieces[index]);
    }
    // No separator is added here, since the blanks are already among the pieces.
    std::string line;
    for (const std::string& piece : pieces)
        line += piece;
    return line;
}

TEST(FTPListParserListTest, ScannersAgreeWithTheLayoutExpressions)
{
    // The seed repeats a failure as long as the standard library stays the same. The standard
    // fixes the output of mt19937 but not the distributions, so another library may build other
    // lines.
    std::mt19937 random(20250601);
    int items = 0;
    int unparsed = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string line = randomLine(random);
        // The expectation is worked out from the decoded text, while the parser gets the raw
        // bytes. No piece contains a line break, so one generated line stays one line for the
        // parser.
        const FTPListParser::Result expected = expectedFor(QString::fromStdString(line));
        const FTPListParser::Result actual = list(line);
        items += int(actual.items.size());
        unparsed += int(actual.unparsedLines.size());
        EXPECT_EQ(actual, expected) << line;
    }
    // The generator must reach all three outcomes often for the comparison to mean something.
    EXPECT_GT(items, 400);
    // 400 is a tenth of the rounds. Should a change to the pieces make nearly every line match, or
    // nearly none, the comparison alone would still pass; these two limits catch that.
    EXPECT_GT(unparsed, 400);
}

} // namespace
} // namespace Kestrova
