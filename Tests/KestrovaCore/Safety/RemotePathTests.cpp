#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "KestrovaCore/Safety/RemotePath.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

struct PathCase {
    const char* input;
    const char* expected;
};

} // namespace

TEST(RemotePath, NormalizeFoldsDotsSlashesAndNeverClimbsAboveRoot)
{
    const PathCase cases[] = {
        {"", "/"},
        {"/", "/"},
        {"//", "/"},
        {"/../..", "/"},
        {"//a//./b/../c/", "/a/c"},
        {"a", "/a"},
        {"a/b", "/a/b"},
        {"/a/.../ /.hidden", "/a/.../ /.hidden"},
        {"/a/b/../../../c", "/c"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(RemotePath::normalize(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
}

TEST(RemotePath, ParentAndLastComponentWorkOnTheNormalForm)
{
    const PathCase parents[] = {{"/", "/"}, {"/a", "/"}, {"a/b", "/a"}, {"/a/b/", "/a"}, {"/a/b/..", "/"}};
    for (const auto& [input, expected] : parents)
        EXPECT_EQ(RemotePath::parent(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;

    const PathCase lasts[] = {{"/", "/"}, {"", "/"}, {"/a/b/", "b"}, {"a//b/./", "b"}, {"/a/b/..", "a"}};
    for (const auto& [input, expected] : lasts)
        EXPECT_EQ(RemotePath::lastComponent(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
}

TEST(RemotePath, JoinAddsOneSlashAndNormalizesNothing)
{
    EXPECT_EQ(RemotePath::join("/a", "b"), "/a/b");
    EXPECT_EQ(RemotePath::join("/a/", "b"), "/a/b");
    EXPECT_EQ(RemotePath::join("/", "b"), "/b");
    EXPECT_EQ(RemotePath::join("/x//y", "../z"), "/x//y/../z");
    EXPECT_EQ(RemotePath::join("", "b"), "/b");
}

TEST(RemotePath, ResolveTrimsHorizontalSpaceAndResolvesAgainstTheCurrentFolder)
{
    struct ResolveCase {
        QString typed;
        QString current;
        QString expected;
    };
    const ResolveCase cases[] = {
        {"   ", "/x//y", "/x//y"},                    // nothing typed: the folder as passed
        {"", "relative/./dir", "relative/./dir"},
        {" /p/./q ", "/x", "/p/q"},
        {"\t/p\u00A0", "/x", "/p"},                    // tab and no-break space are trimmed
        {"q", "/", "/q"},
        {"../z", "/x/y", "/x/z"},
        {"../../../..", "/x/y", "/"},
        {"q\n", "/x", "/x/q\n"},                       // a line break is not white space here
    };
    for (const auto& [typed, current, expected] : cases)
        EXPECT_EQ(RemotePath::resolve(typed, current), expected) << typed.toStdString();
}

TEST(RemotePath, AncestorsStartAtTheRoot)
{
    EXPECT_EQ(RemotePath::ancestors("/"), QStringList{"/"});
    EXPECT_EQ(RemotePath::ancestors("a//b"), (QStringList{"/", "/a", "/a/b"}));
    EXPECT_EQ(RemotePath::ancestors("/a/./b/../c/"), (QStringList{"/", "/a", "/a/c"}));
}

TEST(RemotePath, IsInsideComparesWholePieces)
{
    struct InsideCase {
        const char* path;
        const char* root;
        bool inside;
    };
    const InsideCase cases[] = {
        {"/anything", "", true},
        {"/anything", "/", true},
        {"/a/b", "/a", true},
        {"/a", "/a", true},
        {"/a", "/a/", true},
        {"/a/b/../c", "/a", true},
        {"/ab", "/a", false},
        {"/a/../b", "/a", false},
        {"/", "/a", false},
    };
    for (const auto& [path, root, inside] : cases)
        EXPECT_EQ(RemotePath::isInside(path, root), inside) << path << " in " << root;
}

TEST(RemotePath, ValidateNameRefusesWhatCannotBeAName)
{
    const QString refused[] = {
        "",
        ".",
        "..",
        "a/b",
        QString("a") + QChar(0) + "b",
        "a\r\nb",
        "a\rb",
        "a\nb",
        "/\u0301",                        // a slash carrying a combining mark is still a slash
        QString(256, 'x'),
        QString(128, QChar(0x00E9)),     // 128 two-byte characters: 256 bytes
        QString(64, 'x') + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(48), // 64 + 4 * 48 = 256 bytes
    };
    for (const QString& name : refused) {
        const auto result = RemotePath::validateName(name);
        ASSERT_FALSE(result.has_value()) << name.toStdString();
        // The error carries the name exactly as given, uncut.
        EXPECT_EQ(result.error(), RemoteError::invalidName(name));
    }
}

TEST(RemotePath, ValidateNameAcceptsEverythingElseUpTo255Bytes)
{
    const QString accepted[] = {
        "...",
        " ",
        ".hidden",
        "back\\slash",
        "tab\there",
        QString(255, 'x'),
        QString(127, QChar(0x00E9)) + "x",                                  // 255 bytes
        QString(63, 'x') + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(48), // 63 + 4 * 48 = 255 bytes
    };
    for (const QString& name : accepted)
        EXPECT_TRUE(RemotePath::validateName(name).has_value()) << name.toStdString();
}
