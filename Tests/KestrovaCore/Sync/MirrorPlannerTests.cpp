/*
 * Pins down the planner's rules with hand-made lists, needing no server. One table compares
 * complete plans with expected ones; another applies a plan to a list in memory with afterRun and
 * plans again, to show that mirroring settles after one run. The remaining tests cover the byte
 * total, emptiness, excluded names, the stored texts and a scan of a temporary folder on disk. The
 * small builders noonPlus, folder and file keep the table rows short, and their defaults are part
 * of what the rows mean.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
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

// Only distances between dates matter to the plan, so all are counted from one fixed moment:
// noonPlus(5) is 12:00:05 and noonPlus(86400) is noon the next day. UTC has no clock changes to
// upset this.
QDateTime noonPlus(int seconds)
{
    return QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC).addSecs(seconds);
}

// A folder never has a size, matching what the scans give.
Entry folder(const QString& path, std::optional<QDateTime> modified = {})
{
    return Entry{path, true, std::nullopt, modified};
}

// Unless a row says otherwise, a file has 10 bytes and no date, so two files given by path alone
// count as unchanged. An unknown size must be passed as std::nullopt.
Entry file(const QString& path, std::optional<std::uint64_t> size = 10, std::optional<QDateTime> modified = {})
{
    return Entry{path, false, size, modified};
}

// What a run of the plan leaves at the destination, as a file system that tells names apart by
// their exact spelling would hold it: folders made, copies written where the plan says with the
// source's size and date, strays removed with everything below them.
std::vector<Entry> afterRun(const Plan& plan, const std::vector<Entry>& destination)
{
    // Keyed by exact spelling, so a copy written under the wrong spelling would show up as a
    // second entry rather than replace the first.
    std::map<QString, Entry> byPath;
    // emplace keeps the first entry when a path is listed twice, which is also the one the planner
    // compares with.
    for (const Entry& entry : destination)
        byPath.emplace(entry.relativePath, entry);
    for (const QString& made : plan.foldersToCreate)
        byPath[made] = folder(made);
    // Assignment replaces what was there. With a composed name of 10 bytes at the destination and
    // a decomposed source of 12, destinationPath is the composed name, and one entry of 12 bytes
    // remains.
    for (const Copy& copy : plan.copies)
        byPath[copy.destinationPath] = Entry{copy.destinationPath, false, copy.entry.size, copy.entry.modified};
    // A stray folder stands for everything below it, so its contents must go too. The added slash
    // limits this to real contents: stray "a" takes "a/b" along but leaves "a-b" and "ab".
    for (const Entry& stray : plan.strays) {
        std::erase_if(byPath, [&](const auto& item) {
            return item.first == stray.relativePath || item.first.startsWith(stray.relativePath + QLatin1Char('/'));
        });
    }
    std::vector<Entry> result;
    for (const auto& [path, entry] : byPath)
        result.push_back(entry);
    return result;
}

} // namespace

// Each row states a full plan. Fields a row leaves out are empty or zero and are compared as well,
// so a row also asserts what must not be planned.
TEST(MirrorPlanner, PlansByTheseRules)
{
    const QString composed = QStringLiteral("caf\u00E9.txt");
    const QString decomposed = QStringLiteral("cafe\u0301.txt");
    // Needs two UTF-16 units, the first being 0xD83D. By code units it would sort before U+FFFD,
    // by code points after it, so the row on path order fails if the planner falls back to plain
    // QString comparison.
    const QString astral = QStringLiteral("\U0001F600");
    const QString lastOfThePlane = QStringLiteral("\uFFFD");

    struct Case {
        const char* description;
        // The order of entries can matter: when a source lists both spellings of a name, the first
        // one listed is planned, with 12 bytes in the last row, and the other is dropped.
        std::vector<Entry> source;
        // An entry spelled exactly like the source's is preferred to one in the other form. In the
        // row with both spellings, the decomposed source of 12 bytes is compared with the
        // decomposed 10 and copied, though a composed entry of 12 stands first. The spelling not
        // chosen isn't a stray.
        std::vector<Entry> destination;
        // In seconds, and the source must be newer by more than this: 5 s is copied at a tolerance
        // of 2 but not at 60, and exactly 2 s at a tolerance of 2 is left alone. Dates count only
        // when the sizes don't already differ, and a missing date on either side never causes a
        // copy.
        double tolerance;
        // A path that is a file on one side and a folder on the other goes to typeConflicts, and
        // nothing below it is copied, created or called a stray. "pq" is still copied against a
        // conflict on "p", since it only begins with the same letter.
        Plan expected;
    };
    // Exclusion looks at each entry by itself. The folder cache.kestrova-partial is not created,
    // yet the file inside it is copied, because that file's own name isn't excluded.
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
        {"a changed file is written over the destination's spelling of it",
            {file(decomposed, 12), file(composed + "2", 10, noonPlus(100))},
            {file(composed, 10), file(decomposed + "2", 10, noonPlus(0))}, 2,
            {.copies = {{file(decomposed, 12), Reason::sizeDiffers, composed},
                {file(composed + "2", 10, noonPlus(100)), Reason::newer, decomposed + "2"}}}},
        {"new items go inside the destination's spelling of their folder",
            {folder("E\u0301te\u0301"), folder("E\u0301te\u0301/cafe\u0301"), file("E\u0301te\u0301/cafe\u0301/x"),
                file("E\u0301te\u0301/y")},
            {folder("\u00C9t\u00E9")}, 2,
            {.foldersToCreate = {"\u00C9t\u00E9/cafe\u0301"},
                .copies = {{file("E\u0301te\u0301/cafe\u0301/x"), Reason::newFile, "\u00C9t\u00E9/cafe\u0301/x"},
                    {file("E\u0301te\u0301/y"), Reason::newFile, "\u00C9t\u00E9/y"}}}},
        {"a destination holding both spellings of a name is compared through the source's spelling",
            {file(decomposed, 12), file(composed + "2", 10)},
            {file(composed, 12), file(decomposed, 10), file(decomposed + "2", 10), file(composed + "2", 12)}, 2,
            {.copies = {{file(decomposed, 12), Reason::sizeDiffers}, {file(composed + "2", 10), Reason::sizeDiffers}}}},
        {"a source holding both spellings of a name is planned through the first it lists",
            {file(decomposed, 12), file(composed, 10)}, {}, 2,
            {.copies = {{file(decomposed, 12), Reason::newFile}}}},
    };
    for (const auto& [description, source, destination, tolerance, expected] : cases) {
        // Names the row in each failure. The checks below are EXPECTs, so one bad row shows all
        // its differences and the later rows still run.
        SCOPED_TRACE(description);
        const Plan planned = plan(source, destination, tolerance);
        EXPECT_EQ(planned.foldersToCreate, expected.foldersToCreate);
        // An expected copy that names no destination path is written under the source's.
        std::vector<Copy> expectedCopies = expected.copies;
        for (Copy& copy : expectedCopies) {
            if (copy.destinationPath.isEmpty())
                copy.destinationPath = copy.entry.relativePath;
        }
        // Vectors compare element by element, so the order of the copies is checked along with
        // their contents, as it is for the other lists.
        EXPECT_EQ(planned.copies, expectedCopies);
        EXPECT_EQ(planned.strays, expected.strays);
        EXPECT_EQ(planned.typeConflicts, expected.typeConflicts);
        EXPECT_EQ(planned.unchanged, expected.unchanged);
    }
}

// Whatever the spellings on each side, one run leaves nothing to do: the second plan is empty,
// and the destination holds no item twice. Each case is planned both ways round, as an upload
// and a download mirror compare the same two kinds of list.
TEST(MirrorPlanner, ASecondPlanAfterARunHasNothingLeftToDo)
{
    const QString nfc = QStringLiteral("\u00C9t\u00E9");
    const QString nfd = QStringLiteral("E\u0301te\u0301");
    // The sides have neutral names because each serves once as source and once as destination.
    struct Case {
        const char* description;
        std::vector<Entry> one;
        std::vector<Entry> other;
    };
    // Swapping changes what a row tests. The newer file is copied one way round; the other way the
    // destination is the newer one, and the first plan already has nothing to do.
    const Case cases[] = {
        {"a changed file", {file(nfd, 12)}, {file(nfc, 10)}},
        {"a newer file", {file(nfd, 10, noonPlus(600))}, {file(nfc, 10, noonPlus(0))}},
        {"new and changed files in a folder spelled otherwise",
            {folder(nfd), file(nfd + "/a", 3), folder(nfd + "/" + nfd), file(nfd + "/" + nfd + "/" + nfc, 4)},
            {folder(nfc), file(nfc + "/a", 2), file(nfc + "/old", 1)}},
        {"both spellings on one side", {file(nfc, 10), file(nfd, 12), file("x", 1)}, {file(nfd, 10), folder("y")}},
        {"mixed spellings along one path",
            {folder(nfc), folder(nfc + "/" + nfd), file(nfc + "/" + nfd + "/f", 5)},
            {folder(nfd), folder(nfd + "/" + nfc), file(nfd + "/" + nfc + "/f", 6), file(nfd + "/" + nfc + "/g", 6)}},
    };
    for (const auto& [description, one, other] : cases) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(description) + (swapped ? ", the other way round" : ""));
            const std::vector<Entry>& source = swapped ? other : one;
            const std::vector<Entry>& destination = swapped ? one : other;
            const Plan first = plan(source, destination, 2);
            // Only the destination changes. In the first row it holds the composed name with 10
            // bytes; after the run that entry has 12, so the second plan finds equal sizes.
            const std::vector<Entry> after = afterRun(first, destination);
            const Plan second = plan(source, after, 2);
            EXPECT_TRUE(second.isEmpty()) << testing::PrintToString(second.copies) << testing::PrintToString(second.strays)
                                          << testing::PrintToString(second.foldersToCreate);
            // A run never adds a second spelling of a name beside the one it compared with.
            const auto countByKey = [](const std::vector<Entry>& entries) {
                // Both spellings share one composed key, so twins show up as a count of 2.
                std::map<QString, int> counts;
                for (const Entry& entry : entries)
                    ++counts[entry.relativePath.normalized(QString::NormalizationForm_C)];
                return counts;
            };
            const auto before = countByKey(destination);
            for (const auto& [key, count] : countByKey(after)) {
                const auto found = before.find(key);
                // A name that was absent may appear once. One that was there may not gain entries,
                // but may lose them as strays. The count before can be 2: swapped, "both spellings
                // on one side" has both at the destination, and that is allowed to stay.
                EXPECT_LE(count, found == before.end() ? 1 : found->second) << key.toStdString();
            }
        }
    }
}

TEST(MirrorPlanner, BytesToCopyCountsUnknownSizesAsNothingAndSaturates)
{
    const auto largest = std::numeric_limits<std::uint64_t>::max();
    Plan plan;
    // 5 + 7 = 12; the file of unknown size is still copied but adds nothing.
    plan.copies = {{file("a", 5), Reason::newFile}, {file("b", std::nullopt), Reason::newFile}, {file("c", 7), Reason::newer}};
    EXPECT_EQ(plan.bytesToCopy(), 12u);
    // Plain unsigned addition would wrap round to largest - 1 here, so this tells saturation from
    // overflow.
    plan.copies = {{file("a", largest), Reason::newFile}, {file("b", largest), Reason::newFile}};
    EXPECT_EQ(plan.bytesToCopy(), largest);
    // The sum reaches the limit exactly, without overflowing.
    plan.copies = {{file("a", largest - 1), Reason::newFile}, {file("b", 1), Reason::newFile}};
    EXPECT_EQ(plan.bytesToCopy(), largest);
}

TEST(MirrorPlanner, APlanIsEmptyWhenNothingIsToBeCreatedCopiedOrRemoved)
{
    EXPECT_TRUE((Plan{}).isEmpty());
    // Conflicts and unchanged files give a run nothing to do, so an empty plan may still hold
    // conflicts, and a caller that wants to report them must look at typeConflicts itself. The
    // extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_TRUE((Plan{.typeConflicts = {"p"}, .unchanged = 4}).isEmpty());
    EXPECT_FALSE((Plan{.foldersToCreate = {"a"}}).isEmpty());
    EXPECT_FALSE((Plan{.copies = {{file("a"), Reason::newFile}}}).isEmpty());
    EXPECT_FALSE((Plan{.strays = {file("a")}}).isEmpty());
}

TEST(MirrorPlanner, OnlyTheLastPieceOfAPathDecidesWhetherItIsExcluded)
{
    // One trailing slash doesn't hide the last piece: "x/.DS_Store/" counts as ".DS_Store". Case
    // matters, and so does the dot before "kestrova-partial". A path with no last piece, empty or
    // just "/", isn't excluded.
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

// The texts are matched exactly, case included, and an unknown one gives nullopt rather than a
// default direction. Changing a spelling would make values stored under the old one unreadable.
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
    // The file is closed when the lambda returns, so its full size is on disk before the scan. A
    // failed open leaves only the lambda, not the test.
    const auto write = [&](const QString& relative, const QByteArray& contents) {
        QFile out(root.filePath(relative));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents);
    };
    write(QStringLiteral(".env"), "KEY=1\n");
    write(QStringLiteral("sub/big.bin"), QByteArray(4096, 'b'));
    // Relative targets are resolved from the link's own folder, so both links lead to things that
    // exist. They are left out for being links, not for being broken.
    ASSERT_TRUE(QFile::link(QStringLiteral("sub/big.bin"), root.filePath(QStringLiteral("link-to-big"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("sub"), root.filePath(QStringLiteral("link-to-sub"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.filePath(QStringLiteral("sub/pipe"))).constData(), 0600), 0);
    // The access time is a whole second and the modification time 250 ms later, so the expected
    // 1600000000250 shows both that the right one is read and that milliseconds are kept. This
    // comes after the pipe is made, since adding it changes the date of "sub".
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
    // One bad name fails the entire scan; no partial list comes back. The error carries just the
    // item's own name, without "sub/" in front.
    const auto refused = scanLocal(root.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RemoteError::invalidName(QStringLiteral("two\nlines")));

    const QString missing = root.filePath(QStringLiteral("missing"));
    // A folder that can't be read must be an error and not an empty list: as the source, an empty
    // list would turn everything at the destination into strays.
    const auto unreadable = scanLocal(missing);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), RemoteError::localFile(QStringLiteral("Can't read “") + missing + QStringLiteral("”.")));
}
