/*
 * Checks the rules a RemoteItem follows (when it acts as a folder, when it is hidden, what
 * identifies it, what makes two equal) and how Permissions turns mode bits into text and back.
 * These are plain value tests with no server, mostly tables of input and expected result. The last
 * one also links the two symbolic conversions by sending every 16-bit mode through both.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include "KestrovaCore/Model/Permissions.h"
#include "KestrovaCore/Model/RemoteItem.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

TEST(RemoteItem, DirectoryLikeOnlyForFoldersAndLinksToFolders)
{
    struct KindCase {
        RemoteItem::Kind kind;
        bool linkPointsToDirectory;
        bool directoryLike;
    };
    // The link flag counts only for symlinks: the file and the other item have it set and still
    // aren't folder-like.
    const KindCase cases[] = {
        {RemoteItem::Kind::directory, false, true},
        {RemoteItem::Kind::symlink, true, true},
        {RemoteItem::Kind::symlink, false, false},
        {RemoteItem::Kind::file, true, false},
        {RemoteItem::Kind::other, true, false},
    };
    for (const auto& [kind, linkToDirectory, directoryLike] : cases) {
        RemoteItem item{"n", "/n", kind};
        item.linkPointsToDirectory = linkToDirectory;
        EXPECT_EQ(item.isDirectoryLike(), directoryLike) << storedName(kind).toStdString();
    }
}

// Only the name counts: "a.b" stays visible although its folder, "/.dir", starts with a dot.
TEST(RemoteItem, HiddenMeansTheNameStartsWithADot)
{
    EXPECT_TRUE((RemoteItem{".profile", "/.profile"}).isHidden());
    EXPECT_TRUE((RemoteItem{".", "/x/."}).isHidden());
    EXPECT_FALSE((RemoteItem{"a.b", "/.dir/a.b"}).isHidden());
}

TEST(RemoteItem, IdentityIsThePathAndEqualityEveryField)
{
    RemoteItem first{"a", "/d/a", RemoteItem::Kind::file, 10};
    // Both versions share a path and differ only in time, so their ids match while the items
    // don't.
    first.modified = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    RemoteItem relisted = first;
    relisted.modified = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
    EXPECT_EQ(first.id(), relisted.id());
    EXPECT_NE(first, relisted);
    EXPECT_EQ(first, RemoteItem(first));
    // Equal items must have equal hashes, or hashed containers would lose them.
    EXPECT_EQ(qHash(first), qHash(RemoteItem(first)));
    RemoteItem unknownSize = first;
    // An unknown size is a value of its own, different from 10.
    unknownSize.size.reset();
    EXPECT_NE(first, unknownSize);
    EXPECT_EQ(storedName(RemoteItem::Kind::directory), "directory");
}

TEST(Permissions, SymbolicAndOctalRendering)
{
    struct RenderCase {
        std::uint16_t mode;
        const char* symbolic;
        const char* octal;
    };
    // Each special bit shares a column with an execute bit: lowercase when execute is set too,
    // uppercase when it isn't. In 04644 the owner has 6, read and write without execute, so the
    // set-user-ID bit shows as "S"; in 04755 it shows as "s". Octal text is padded to four digits.
    const RenderCase cases[] = {
        {0755, "rwxr-xr-x", "0755"},
        {04755, "rwsr-xr-x", "4755"},
        {04644, "rwSr--r--", "4644"},
        {01777, "rwxrwxrwt", "1777"},
        {01776, "rwxrwxrwT", "1776"},
        {02750, "rwxr-s---", "2750"},
        {02740, "rwxr-S---", "2740"},
        {0100644, "rw-r--r--", "0644"}, // the file-type bits are ignored
        {0, "---------", "0000"},
        {07777, "rwsrwsrwt", "7777"},
    };
    for (const auto& [mode, symbolic, octal] : cases) {
        EXPECT_EQ(Permissions::symbolic(mode), symbolic) << std::oct << mode;
        EXPECT_EQ(Permissions::octal(mode), octal) << std::oct << mode;
    }
}

TEST(Permissions, ParseOctalAcceptsThreeOrFourOctalDigits)
{
    struct ParseCase {
        QString text;
        std::optional<std::uint16_t> mode;
    };
    // Spaces and tabs around the digits are dropped, Unicode spaces included, but a line feed is
    // not, and neither is a space between digits. Two digits are too few and five too many, even
    // with leading zeros.
    const ParseCase cases[] = {
        {"644", 0644},
        {"0644", 0644},
        {"7777", 07777},
        {" 755\t", 0755},
        {"\u00A0755\u2003", 0755},
        {"64", std::nullopt},
        {"00644", std::nullopt},
        {"648", std::nullopt},
        {"+644", std::nullopt},
        {"6 44", std::nullopt},
        {"755\n", std::nullopt},
        {"", std::nullopt},
        {"\u0666\u0664\u0664", std::nullopt}, // Arabic-Indic digits are not octal digits
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(Permissions::parseOctal(text), mode) << text.toStdString();
}

TEST(Permissions, ParseSymbolicIsTheInverseOfSymbolic)
{
    struct ParseCase {
        QString text;
        std::optional<std::uint16_t> mode;
    };
    // A lowercase letter sets two bits: in "rwsr-sr-t" the three special bits make 7 and their
    // columns also count as execute, giving 07755. The text must have exactly nine characters, and
    // each letter is valid only in its own column: "s" isn't accepted for others, nor "t" for the
    // owner.
    const ParseCase cases[] = {
        {"rwsr-sr-t", 07755},
        {"---------", 0},
        {"--S--S--T", 07000},
        {"drwxr-xr-x", std::nullopt},
        {"rwxr-xr-", std::nullopt},
        {"RWXr-xr-x", std::nullopt},
        {"wrxr-xr-x", std::nullopt},
        {"rwxr-xr-s", std::nullopt},
        {"rwtr-xr-x", std::nullopt},
        {"rwxr-xr-1", std::nullopt},
        {"rwx r-xr-", std::nullopt},
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(Permissions::parseSymbolic(text), mode) << text.toStdString();

    // Counts in 32 bits because a 16-bit counter would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (std::uint32_t mode = 0; mode <= 0xFFFF; ++mode) {
        const auto value = static_cast<std::uint16_t>(mode);
        // Bits above 07777 have no symbolic form, so 0100644 comes back as 0644 and the expected
        // value is masked to match. ASSERT stops at the first failure instead of reporting up to
        // 65,536 of them.
        ASSERT_EQ(Permissions::parseSymbolic(Permissions::symbolic(value)), value & 07777) << std::oct << mode;
    }
}
