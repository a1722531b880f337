/*
 * Checks how LocalPathSafety turns names from elsewhere into local paths: which names and relative
 * paths it accepts, what it calls a partial download, and how it numbers a name that is already
 * taken. The first tests compare strings or errors only. Those on long or taken names also create
 * files in a temporary directory, so that the file system itself confirms that a name fits and is
 * free. Lengths are measured in UTF-8 bytes against a limit of 255, while cuts must fall between
 * user-perceived characters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "KestrovaCore/Model/Text.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

const QString folder = QStringLiteral("/home/user/Downloads");

// The limit of 255 applies to encoded bytes, whereas QString::size() counts UTF-16 units: an "e"
// with a combining accent is 2 units but 3 bytes.
qsizetype bytes(const QString& text)
{
    return text.toUtf8().size();
}

// Creates `name` inside `directory`, as a download would; false when the file system refuses.
bool createFile(const QString& directory, const QString& name)
{
    QFile file(directory + QLatin1Char('/') + name);
    // NewOnly makes the open fail when the file already exists, so a name that is wrongly reported
    // as free shows up as a failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

} // namespace

TEST(LocalPathSafety, DestinationKeepsEveryNameDirectlyInsideTheFolder)
{
    struct AcceptCase {
        QString name;
        QString folder;
        QString expected;
    };
    const AcceptCase accepted[] = {
        {"report.pdf", folder, folder + "/report.pdf"},
        {"with spaces .txt", folder, folder + "/with spaces .txt"},
        {".hidden", folder, folder + "/.hidden"},
        {"...", folder, folder + "/..."},
        {"back\\slash", folder, folder + "/back\\slash"},
        {"a", "/home/user/./Downloads/x/../", folder + "/a"},   // the folder is standardised
        {"a", "/", "/a"},
    };
    for (const auto& [name, base, expected] : accepted) {
        const auto result = LocalPathSafety::destination(name, base);
        ASSERT_TRUE(result.has_value()) << name.toStdString() << ": " << result.error();
        EXPECT_EQ(*result, expected);
    }

    // The first row holds names that would leave the folder or name no file in it, the others
    // control characters and a name one byte over the limit. The null is appended as a QChar
    // because a plain literal would end at it.
    const QString refused[] = {
        "", ".", "..", "a/b", "../escape", "/etc/passwd",
        "tab\there", "bell\x07", "del\x7F", QString("c1") + QChar(0x85), QString("nul") + QChar(0),
        "line\nbreak", QString(256, 'x'),
    };
    for (const QString& name : refused) {
        const auto result = LocalPathSafety::destination(name, folder);
        ASSERT_FALSE(result.has_value()) << name.toStdString();
        EXPECT_EQ(result.error(), RemoteError::invalidName(name));
    }
}

TEST(LocalPathSafety, RelativePathsMustBeMadeOfValidPiecesOnly)
{
    // The slash at the end of the folder must not be doubled in the result.
    const auto inside = LocalPathSafety::destinationForRelativePath("a/b/c", folder + "/");
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(*inside, folder + "/a/b/c");

    struct RefuseCase {
        QString path;
        QString offendingPiece;
    };
    // The path is judged piece by piece between slashes, and the error names the offending piece
    // alone. Empty pieces count: "a//b" has one in the middle, "/a" one in front, "a/" one at the
    // end, and "" is a single empty piece.
    const RefuseCase refused[] = {
        {"a//b", ""},
        {"/a", ""},
        {"a/", ""},
        {"", ""},
        {"a/../b", ".."},
        {"a/./b", "."},
        {"../../etc/passwd", ".."},
        {"ok/bad\tname/c", "bad\tname"},
    };
    for (const auto& [path, piece] : refused) {
        const auto result = LocalPathSafety::destinationForRelativePath(path, folder);
        ASSERT_FALSE(result.has_value()) << path.toStdString();
        EXPECT_EQ(result.error(), RemoteError::invalidName(piece)) << path.toStdString();
    }
}

TEST(LocalPathSafety, PartialFileSitsBesideTheDestination)
{
    EXPECT_EQ(LocalPathSafety::partialPath("/x/y/file.txt"), "/x/y/file.txt.kestrova-partial");
    EXPECT_EQ(LocalPathSafety::partialPath("/x/y/.kestrova-partial"), "/x/y/.kestrova-partial.kestrova-partial");
    EXPECT_TRUE(LocalPathSafety::partialName("a").endsWith(LocalPathSafety::partialSuffix()));
}

TEST(LocalPathSafety, PartialNamesOfLongNamesFitTheFileSystemAndStayDistinct)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());

    // Three emoji held together by zero-width joiners, 4 + 3 + 4 + 3 + 4 = 18 bytes, which a
    // reader sees as one character.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString accented = QStringLiteral("e\u0301");
    // Names that pass the name rules but whose plain partial name would not fit in 255 bytes,
    // in pairs that differ only after the point where they must be cut.
    const QString names[] = {
        QString(238, 'a'),                              // exactly fits: left alone
        QString(239, 'a'),
        QString(254, 'a') + "1",
        QString(254, 'a') + "2",
        accented.repeated(85),                          // 255 bytes of letters with marks
        accented.repeated(84) + "xy",
        emoji.repeated(14) + "1",                       // 18-byte emoji sequences
        emoji.repeated(14) + "2",
    };
    // The suffix takes 17 bytes, so 238 letters give exactly 255 and stay whole, while 239 would
    // give 256 and must be cut.
    std::set<QString> partialNames;
    for (const QString& name : names) {
        ASSERT_LE(bytes(name), 255) << name.toStdString();
        const QString partial = LocalPathSafety::partialName(name);
        EXPECT_LE(bytes(partial), 255) << partial.toStdString();
        EXPECT_TRUE(partial.endsWith(LocalPathSafety::partialSuffix()));
        if (bytes(name + LocalPathSafety::partialSuffix()) <= 255) {
            EXPECT_EQ(partial, name + LocalPathSafety::partialSuffix());
        } else {
            // Cut between whole characters: what is kept is a prefix of the name made of
            // whole user-perceived characters.
            const QString withoutSuffix = partial.chopped(LocalPathSafety::partialSuffix().size());
            // A shortened name has a dash and a distinguishing tail between the kept part and the
            // suffix. None of the names above contains a dash, so the last one found marks where
            // the kept part ends.
            const QString kept = withoutSuffix.left(withoutSuffix.lastIndexOf('-'));
            EXPECT_TRUE(name.startsWith(kept));
            // A cut between "e" and its accent would be caught here: the bare "e" counts as one
            // character, but taking that many from the name gives the "e" with its accent.
            EXPECT_EQ(Text::leadingCharacters(name, Text::characterCount(kept)), kept);
        }
        EXPECT_TRUE(partialNames.insert(partial).second) << "shared partial file: " << partial.toStdString();
        EXPECT_TRUE(createFile(directory.path(), partial)) << partial.toStdString();
        // The same name always gives the same partial file, so a resumed download finds it.
        EXPECT_EQ(LocalPathSafety::partialName(name), partial);
    }
}

TEST(LocalPathSafety, UniqueNameNumbersTheBaseAndKeepsTheExtension)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString existing[] = {"report.pdf", "report 2.pdf", "archive.tar.gz", "README", ".bashrc", "file."};
    for (const QString& name : existing)
        ASSERT_TRUE(createFile(directory.path(), name));

    struct UniqueCase {
        QString name;
        QString expected;
    };
    // Numbering starts at 2 and skips taken names, hence "report 3.pdf". Only the last dot starts
    // an extension, and a dot at the very start or end does not. A free name comes back unchanged.
    const UniqueCase cases[] = {
        {"report.pdf", "report 3.pdf"},
        {"archive.tar.gz", "archive.tar 2.gz"},
        {"README", "README 2"},
        {".bashrc", ".bashrc 2"},
        {"file.", "file. 2"},
        {"absent.txt", "absent.txt"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(LocalPathSafety::uniqueName(name, directory.path()), expected);

    // A folder and a symbolic link that points nowhere count as taken too.
    ASSERT_TRUE(QDir(directory.path()).mkdir("folder"));
    // A check that follows links would find nothing behind this one and call the name free,
    // although the entry occupies it.
    std::filesystem::create_symlink("/nonexistent/target", (directory.path() + "/dangling").toStdString());
    EXPECT_EQ(LocalPathSafety::uniqueName("folder", directory.path()), "folder 2");
    EXPECT_EQ(LocalPathSafety::uniqueName("dangling", directory.path()), "dangling 2");
}

TEST(LocalPathSafety, UniqueNameOfALongNameStillFits)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString longBase = QStringLiteral("e\u0301").repeated(83);   // 249 bytes
    const QString names[] = {
        longBase + ".pdf",                       // 253 bytes: " 2" fits, " 10" must cut the base
        QString(251, 'x') + ".txt",              // 255 bytes exactly
        QString(255, 'y'),                       // no extension
        "a." + QString(252, 'z'),                // an extension too long to keep apart
    };
    for (const QString& name : names) {
        ASSERT_TRUE(createFile(directory.path(), name)) << name.toStdString();
        // Each copy is created before the next is asked for, so the numbers run from 2 to 12 and
        // pass from one digit to two.
        for (int copy = 0; copy < 11; ++copy) {
            const QString unique = LocalPathSafety::uniqueName(name, directory.path());
            EXPECT_NE(unique, name);
            EXPECT_LE(bytes(unique), 255) << unique.toStdString();
            ASSERT_TRUE(createFile(directory.path(), unique)) << unique.toStdString();
        }
    }
    // The extension survives the cut and the base is cut between whole characters: an "e"
    // never loses its accent.
    const QString unique = LocalPathSafety::uniqueName(longBase + ".pdf", directory.path());
    // With " 13" the full base would need 249 + 3 + 4 = 256 bytes, so one accented letter goes and
    // 82 remain, each 2 UTF-16 units long.
    EXPECT_EQ(unique, longBase.left(82 * 2) + " 13.pdf");
}

TEST(LocalPathSafety, UniqueNameAsksTheExistenceTestForEachCandidate)
{
    // The test passed in returns true for a taken path. Recording its calls shows that the plain
    // name is tried first, that each candidate is asked about once with its full path, and that
    // the search stops at the first free one.
    QStringList asked;
    const auto takenUntilFive = [&](const QString& path) {
        asked.append(path);
        return !path.endsWith(" 5.txt");
    };
    EXPECT_EQ(LocalPathSafety::uniqueName("n.txt", "/f", takenUntilFive), "n 5.txt");
    EXPECT_EQ(asked, (QStringList{"/f/n.txt", "/f/n 2.txt", "/f/n 3.txt", "/f/n 4.txt", "/f/n 5.txt"}));
}
