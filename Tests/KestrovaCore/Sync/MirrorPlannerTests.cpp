#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "KestrovaCore/Sync/MirrorPlanner.h"
#include "KestrovaCore/Sync/MirrorPlannerPrinters.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;
using namespace Kestrova::MirrorPlanner;

namespace {

QDateTime noonPlus(int seconds)
{
    return QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC).addSecs(seconds);
}

Entry folder(const QString& path, std::optional<QDateTime> modified = {})
{
    return Entry{path, true, std::nullopt, modified};
}

Entry file(const QString& path, std::optional<std::uint64_t> size = 10, std::optional<QDateTime> modified = {})
{
    return Entry{path, false, size, modified};
}

} // namespace

TEST(MirrorPlanner, PlansByTheseRules)
{
    const QString composed = QStringLiteral("caf\u00E9.txt");
    const QString decomposed = QStringLiteral("cafe\u0301.txt");
    const QString astral = QStringLiteral("\U0001F600");
    const QString lastOfThePlane = QStringLiteral("\uFFFD");

    struct Case {
        const char* description;
        std::vector<Entry> source;
        std::vector<Entry> destination;
        double tolerance;
        Plan expected;
    };
    const Case cases[] = {
        {"a new folder and the file inside it",
            {folder("a"), file("a/x", 10)}, {}, 2,
            {.foldersToCreate = {"a"}, .copies = {{file("a/x", 10), Reason::newFile}}}},
        {"sizes that differ win over any dates",
            {file("f", 10, noonPlus(0))}, {file("f", 12, noonPlus(3600))}, 2,
            {.copies = {{file("f", 10, noonPlus(0)), Reason::sizeDiffers}}}},
        {"newer by 5 s with a tolerance of 2 s",
            {file("f", 10, noonPlus(5))}, {file("f", 10, noonPlus(0))}, 2,
            {.copies = {{file("f", 10, noonPlus(5)), Reason::newer}}}},
        {"newer by 5 s with a tolerance of 60 s",
            {file("f", 10, noonPlus(5))}, {file("f", 10, noonPlus(0))}, 60,
            {.unchanged = 1}},
        {"newer by exactly the tolerance",
            {file("f", 10, noonPlus(2))}, {file("f", 10, noonPlus(0))}, 2,
            {.unchanged = 1}},
        {"a destination newer than the source, by any amount",
            {file("f", 10, noonPlus(0))}, {file("f", 10, noonPlus(86400))}, 2,
            {.unchanged = 1}},
        {"a date absent on either side",
            {file("f", 10), file("g", 10, noonPlus(500))}, {file("f", 10, noonPlus(0)), file("g", 10)}, 2,
            {.unchanged = 2}},
        {"one size absent, dates 100 s apart",
            {file("f", std::nullopt, noonPlus(100))}, {file("f", 10, noonPlus(0))}, 60,
            {.copies = {{file("f", std::nullopt, noonPlus(100)), Reason::newer}}}},
        {"both sizes absent and no dates",
            {file("f", std::nullopt)}, {file("f", std::nullopt)}, 2,
            {.unchanged = 1}},
        {"a source file against a destination folder with children",
            {file("p")}, {folder("p"), file("p/q"), file("p/r")}, 2,
            {.typeConflicts = {"p"}}},
        {"a source folder with contents against a destination file: nothing is planned below it",
            {folder("p"), folder("p/sub"), file("p/x"), file("p/sub/y"), file("pq")}, {file("p")}, 2,
            {.copies = {{file("pq"), Reason::newFile}}, .typeConflicts = {"p"}}},
        {"a stray folder covers its contents",
            {}, {folder("d"), file("d/e"), file("d2")}, 2,
            {.strays = {folder("d"), file("d2")}}},
        {"stray files below a folder with no entry of its own",
            {}, {file("d/e"), file("d2")}, 2,
            {.strays = {file("d/e"), file("d2")}}},
        {"a stray folder covers only what lies below it, not names that begin like it",
            {file("keep")}, {folder("a"), file("a/b"), file("a-b"), folder("ab"), file("ab/c"), file("keep")}, 2,
            {.strays = {folder("a"), file("a-b"), folder("ab")}, .unchanged = 1}},
        {"folders on both sides are compared by their contents",
            {folder("f"), file("f/same", 3), file("f/grown", 4)},
            {folder("f"), file("f/same", 3), file("f/grown", 3), file("f/gone")}, 2,
            {.copies = {{file("f/grown", 4), Reason::sizeDiffers}}, .strays = {file("f/gone")}, .unchanged = 1}},
        {"folder view files and unfinished downloads are never copied nor strays",
            {file(".DS_Store"), folder("x"), file("x/.DS_Store"), folder("cache.kestrova-partial"),
                file("cache.kestrova-partial/f", 1), file("movie.mov.kestrova-partial")},
            {file(".DS_Store"), folder("x"), file("x/.DS_Store"), file("movie.mov.kestrova-partial")}, 2,
            {.copies = {{file("cache.kestrova-partial/f", 1), Reason::newFile}}}},
        {"a destination that lists a path twice is compared through its first entry",
            {file("f", 10), file("g", 10)}, {file("f", 12), file("f", 10), file("g", 10), file("g", 12)}, 2,
            {.copies = {{file("f", 10), Reason::sizeDiffers}}, .unchanged = 1}},
        {"an empty source makes the destination strays, folders covering their contents",
            {}, {file("z"), folder("m"), folder("m/n"), file("m/n/o"), file("a")}, 2,
            {.strays = {file("a"), folder("m"), file("z")}}},
        {"two empty sides", {}, {}, 2, {}},
        {"a name composed on one side and decomposed on the other is one file",
            {folder(QStringLiteral("\u00C9t\u00E9")), file(QStringLiteral("\u00C9t\u00E9/") + composed, 10)},
            {folder(QStringLiteral("E\u0301te\u0301")), file(QStringLiteral("E\u0301te\u0301/") + decomposed, 10)}, 2,
            {.unchanged = 1}},
        {"lists come in path order: by code points, a folder before its contents",
            {file(astral), file(lastOfThePlane), file("b"), file("a/b"), file("a-x"), folder("a")}, {}, 2,
            {.foldersToCreate = {"a"},
                .copies = {{file("a-x"), Reason::newFile}, {file("a/b"), Reason::newFile}, {file("b"), Reason::newFile},
                    {file(lastOfThePlane), Reason::newFile}, {file(astral), Reason::newFile}}}},
        {"strays keep the destination's own spelling",
            {}, {file(decomposed)}, 2,
            {.strays = {file(decomposed)}}},
    };
    for (const auto& [description, source, destination, tolerance, expected] : cases) {
        SCOPED_TRACE(description);
        const Plan planned = plan(source, destination, tolerance);
        EXPECT_EQ(planned.foldersToCreate, expected.foldersToCreate);
        EXPECT_EQ(planned.copies, expected.copies);
        EXPECT_EQ(planned.strays, expected.strays);
        EXPECT_EQ(planned.typeConflicts, expected.typeConflicts);
        EXPECT_EQ(planned.unchanged, expected.unchanged);
    }
}

TEST(MirrorPlanner, BytesToCopyCountsUnknownSizesAsNothingAndSaturates)
{
    const auto largest = std::numeric_limits<std::uint64_t>::max();
    Plan plan;
    plan.copies = {{file("a", 5), Reason::newFile}, {file("b", std::nullopt), Reason::newFile}, {file("c", 7), Reason::newer}};
    EXPECT_EQ(plan.bytesToCopy(), 12u);
    plan.copies = {{file("a", largest), Reason::newFile}, {file("b", largest), Reason::newFile}};
    EXPECT_EQ(plan.bytesToCopy(), largest);
    plan.copies = {{file("a", largest - 1), Reason::newFile}, {file("b", 1), Reason::newFile}};
    EXPECT_EQ(plan.bytesToCopy(), largest);
}

TEST(MirrorPlanner, APlanIsEmptyWhenNothingIsToBeCreatedCopiedOrRemoved)
{
    EXPECT_TRUE((Plan{}).isEmpty());
    EXPECT_TRUE((Plan{.typeConflicts = {"p"}, .unchanged = 4}).isEmpty());
    EXPECT_FALSE((Plan{.foldersToCreate = {"a"}}).isEmpty());
    EXPECT_FALSE((Plan{.copies = {{file("a"), Reason::newFile}}}).isEmpty());
    EXPECT_FALSE((Plan{.strays = {file("a")}}).isEmpty());
}

TEST(MirrorPlanner, OnlyTheLastPieceOfAPathDecidesWhetherItIsExcluded)
{
    const std::pair<const char*, bool> cases[] = {
        {".DS_Store", true},
        {"x/.DS_Store", true},
        {"x/.DS_Store/", true},
        {"movie.mov.kestrova-partial", true},
        {"a/b/movie.mov.kestrova-partial", true},
        {".DS_Store/inside", false},
        {"cache.kestrova-partial/f", false},
        {".ds_store", false},
        {"DS_Store", false},
        {"kestrova-partial", false},
        {"", false},
        {"/", false},
    };
    for (const auto& [path, excluded] : cases)
        EXPECT_EQ(isExcluded(QString::fromUtf8(path)), excluded) << path;
}

TEST(MirrorPlanner, DirectionAndReasonAreStoredAsText)
{
    EXPECT_EQ(storedName(Direction::upload), "upload");
    EXPECT_EQ(storedName(Direction::download), "download");
    EXPECT_EQ(directionFromStoredName(QStringLiteral("download")), Direction::download);
    EXPECT_EQ(directionFromStoredName(QStringLiteral("Upload")), std::nullopt);
    EXPECT_EQ(storedName(Reason::newFile), "new");
    EXPECT_EQ(storedName(Reason::sizeDiffers), "sizeDiffers");
    EXPECT_EQ(storedName(Reason::newer), "newer");
}

TEST(MirrorPlanner, ScanLocalListsHiddenFilesWithTheirOwnSizesAndDatesAndLeavesOutLinksAndPipes)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("sub")));
    const auto write = [&](const QString& relative, const QByteArray& contents) {
        QFile out(root.filePath(relative));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents);
    };
    write(QStringLiteral(".env"), "KEY=1\n");
    write(QStringLiteral("sub/big.bin"), QByteArray(4096, 'b'));
    ASSERT_TRUE(QFile::link(QStringLiteral("sub/big.bin"), root.filePath(QStringLiteral("link-to-big"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("sub"), root.filePath(QStringLiteral("link-to-sub"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.filePath(QStringLiteral("sub/pipe"))).constData(), 0600), 0);
    const timespec times[2] = {{1600000000, 0}, {1600000000, 250000000}};
    for (const char* relative : {".env", "sub/big.bin", "sub"})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(root.filePath(QString::fromUtf8(relative))).constData(), times, 0), 0);

    auto scanned = scanLocal(root.path());
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    std::sort(scanned->begin(), scanned->end(), [](const Entry& left, const Entry& right) { return left.relativePath < right.relativePath; });
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1600000000250, Qt::UTC);
    const std::vector<Entry> expected = {
        file(".env", 6, modified),
        folder("sub", modified),
        file("sub/big.bin", 4096, modified),
    };
    EXPECT_EQ(*scanned, expected);

    // A name that cannot be sent stops the scan instead of being mirrored under another name.
    write(QStringLiteral("sub/two\nlines"), "x");
    const auto refused = scanLocal(root.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RemoteError::invalidName(QStringLiteral("two\nlines")));

    const QString missing = root.filePath(QStringLiteral("missing"));
    const auto unreadable = scanLocal(missing);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), RemoteError::localFile(QStringLiteral("Can't read “") + missing + QStringLiteral("”.")));
}
