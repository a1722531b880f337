/*
 * Checks the recursive listing of a local folder against real file system trees built in temporary
 * folders. A fixture lays out one mixed tree for the tests about which entries appear, their
 * order, their attributes, stopping and the spelling of the root. The other tests build small
 * trees of their own for names that can't be sent, unusable roots and a locked subfolder. In these
 * failures the listing gives one error for the whole walk and no partial result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "KestrovaCore/Transfers/LocalTree.h"
#include "Support/QtPrinters.h"
#include "Support/TestFiles.h"

using namespace Kestrova;

namespace {

using KestrovaTest::writeFile;

// For files whose contents don't matter. The call inside goes to the two-argument helper brought
// in by the using-declaration above, so it is no recursion.
void writeFile(const QString& path)
{
    writeFile(path, "contents");
}

// Works on a copy, so the caller's listing keeps its order. The order among siblings is not part
// of what the tests demand, so they compare sorted lists and check parents before children
// separately.
std::vector<LocalTreeEntry> sortedByPath(std::vector<LocalTreeEntry> entries)
{
    std::sort(entries.begin(), entries.end(),
        [](const auto& left, const auto& right) { return left.relativePath < right.relativePath; });
    return entries;
}

// A tree with everything a user's folder may hold: hidden items, nested folders, links to a file,
// to a folder and to nowhere, a pipe and a socket.
class LocalTreeFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a
        // half-built tree.
        ASSERT_TRUE(folder.isValid());
        QDir root(folder.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("docs/deep/er")));
        ASSERT_TRUE(root.mkpath(QStringLiteral(".config/outside")));
        writeFile(path("top.txt"));
        writeFile(path(".env"), "SECRET=1\n");
        writeFile(path("docs/readme.md"));
        writeFile(path("docs/deep/er/leaf.bin"), QByteArray(1000, 'x'));
        writeFile(path(".config/settings.ini"));
        writeFile(path(".config/outside/never-listed"));
        ASSERT_TRUE(QFile::link(QStringLiteral("top.txt"), path("link-to-file")));
        // Were the link followed, "docs/link-to-folder/never-listed" would be listed too.
        ASSERT_TRUE(QFile::link(QStringLiteral("../.config/outside"), path("docs/link-to-folder")));
        ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent"), path("dangling")));
        // Opening a pipe for reading normally blocks until a writer appears, so a walk that opened
        // its entries would hang here.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
        socketDescriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = QFile::encodeName(path("docs/socket"));
        // The path has to fit the fixed array in the address. Strictly less leaves room for the
        // closing zero, which the zeroed struct already holds.
        ASSERT_LT(std::size_t(socketPath.size()), sizeof address.sun_path);
        std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
        // Binding is what creates the socket's entry in the folder; the descriptor stays open
        // until TearDown.
        ASSERT_EQ(::bind(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    void TearDown() override
    {
        if (socketDescriptor >= 0)
            ::close(socketDescriptor);
    }

    QString path(const char* relative) const { return folder.filePath(QString::fromUtf8(relative)); }

    QTemporaryDir folder;
    // Stays at -1 if SetUp stops before the socket is made, and TearDown then closes nothing.
    int socketDescriptor = -1;
};

} // namespace

TEST_F(LocalTreeFolder, ListsFoldersAndRegularFilesHiddenOnesIncludedAndLeavesOutLinksAndSpecialFiles)
{
    const auto listed = LocalTree::list(folder.path());
    ASSERT_TRUE(listed.has_value()) << listed.error();

    // The flag marks folders. The file "never-listed" appears once, under its real folder, and not
    // a second time through the link in "docs".
    const std::vector<LocalTreeEntry> expected = {
        {".config", true},
        {".config/outside", true},
        {".config/outside/never-listed", false},
        {".config/settings.ini", false},
        {".env", false},
        {"docs", true},
        {"docs/deep", true},
        {"docs/deep/er", true},
        {"docs/deep/er/leaf.bin", false},
        {"docs/readme.md", false},
        {"top.txt", false},
    };
    EXPECT_EQ(sortedByPath(*listed), expected);

    // Each folder comes before everything inside it, so a caller can create folders in order.
    for (std::size_t index = 0; index < listed->size(); ++index) {
        // No later entry may be a folder above this one. The added slash keeps a mere common
        // beginning from matching: "docs/" is no prefix of "docs-old/file".
        const QString& entryPath = (*listed)[index].relativePath;
        for (std::size_t earlier = index + 1; earlier < listed->size(); ++earlier)
            EXPECT_FALSE(entryPath.startsWith((*listed)[earlier].relativePath + QLatin1Char('/')))
                << entryPath.toStdString() << " comes before its folder";
    }
}

// A cancelled transfer or a quitting application stops the walk at its next entry, whatever
// the tree's size, and gets nothing partial back.
TEST_F(LocalTreeFolder, ARequestedStopEndsTheWalkAsCancelled)
{
    std::stop_source stop;
    stop.request_stop();
    // Tried with and without attributes, since both forms of the walk must honour the stop. It is
    // requested before the walk starts, so even the first entry is too late.
    for (const auto attributes : {LocalTree::Attributes::none, LocalTree::Attributes::sizeAndDate}) {
        const auto listed = LocalTree::list(folder.path(), attributes, stop.get_token());
        ASSERT_FALSE(listed.has_value());
        EXPECT_EQ(listed.error(), RemoteError::cancelled());
    }
}

TEST_F(LocalTreeFolder, TheRootMayBeSpelledWithDotsAndATrailingSlashOrBeALinkToTheFolder)
{
    const auto plain = LocalTree::list(folder.path());
    ASSERT_TRUE(plain.has_value());
    // This leads back to the same folder by a detour. Equal results show that relative paths are
    // formed from the folder reached and not from the text that was passed in.
    const auto spelled = LocalTree::list(folder.path() + QStringLiteral("/docs/../"));
    ASSERT_TRUE(spelled.has_value()) << spelled.error();
    EXPECT_EQ(sortedByPath(*spelled), sortedByPath(*plain));

    // The link lies in another temporary folder, so it doesn't become an entry of the tree. A link
    // is followed when it is the root itself, while links inside the tree are left out.
    QTemporaryDir elsewhere;
    const QString link = elsewhere.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QFile::link(folder.path(), link));
    const auto throughLink = LocalTree::list(link);
    ASSERT_TRUE(throughLink.has_value()) << throughLink.error();
    EXPECT_EQ(sortedByPath(*throughLink), sortedByPath(*plain));
}

TEST_F(LocalTreeFolder, AttributesAreTheItemsOwnSizeAndModificationTime)
{
    // The first entry is the access time and the second the modification time. They lie 123
    // seconds apart, so reading the wrong one would show. The listing keeps milliseconds:
    // 1700000123.456789012 s becomes 1700000123456.
    const timespec times[2] = {{1700000000, 0}, {1700000123, 456789012}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("docs/deep/er/leaf.bin")).constData(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("docs")).constData(), times, 0), 0);

    const auto listed = LocalTree::list(folder.path(), LocalTree::Attributes::sizeAndDate);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    const auto find = [&](const char* relative) {
        const auto found = std::find_if(listed->begin(), listed->end(),
            [&](const auto& entry) { return entry.relativePath == QString::fromUtf8(relative); });
        // A missing entry is reported by name, and an empty one is returned so that the end
        // iterator is never dereferenced.
        EXPECT_NE(found, listed->end()) << relative;
        return found == listed->end() ? LocalTreeEntry{} : *found;
    };
    const auto leaf = find("docs/deep/er/leaf.bin");
    EXPECT_EQ(leaf.size, 1000u);
    EXPECT_EQ(leaf.modified, QDateTime::fromMSecsSinceEpoch(1700000123456, Qt::UTC));
    const auto docs = find("docs");
    // Folders carry a date but no size.
    EXPECT_EQ(docs.size, std::nullopt);
    EXPECT_EQ(docs.modified, QDateTime::fromMSecsSinceEpoch(1700000123456, Qt::UTC));

    // Without the request, the listing reads only names and kinds.
    const auto bare = LocalTree::list(folder.path());
    ASSERT_TRUE(bare.has_value());
    for (const auto& entry : *bare)
        EXPECT_FALSE(entry.size || entry.modified) << entry.relativePath.toStdString();
}

TEST(LocalTree, ANameThatCannotBeSentEndsTheWholeListingWithThatName)
{
    struct Case {
        const char* description;
        QByteArray folderOnTheWay; // empty: directly in the root
        // A slash at the end asks for a folder of that name instead of a file.
        QByteArray name;
        // What the error names: the last part alone, without the folders above it, and with a
        // replacement character where the bytes are not valid UTF-8.
        QString reportedName;
    };
    const Case cases[] = {
        {"line feed", {}, "two\nlines", QStringLiteral("two\nlines")},
        {"carriage return deep down", "a/b", "return\r", QStringLiteral("return\r")},
        {"a folder's own name", {}, "folder\nname/", QStringLiteral("folder\nname")},
        {"bytes that are not UTF-8", {}, "caf\xE9", QStringLiteral("caf") + QChar(0xFFFD)},
    };
    for (const auto& [description, folderOnTheWay, name, reportedName] : cases) {
        SCOPED_TRACE(description);
        QTemporaryDir root;
        // Paths are put together as bytes, because a name such as "caf\xE9" would not survive the
        // way through QString.
        const QByteArray base = QFile::encodeName(root.path()) + '/';
        // A valid file beside the bad name shows that the listing doesn't settle for the entries
        // it could send.
        writeFile(root.filePath(QStringLiteral("fine.txt")));
        if (!folderOnTheWay.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(root.filePath(QString::fromUtf8(folderOnTheWay))));
        }
        // With "a/b" and "return\r" this gives the root followed by "/a/b/return\r".
        const QByteArray full = base + (folderOnTheWay.isEmpty() ? QByteArray() : folderOnTheWay + '/') + name;
        if (name.endsWith('/')) {
            ASSERT_EQ(::mkdir(full.chopped(1).constData(), 0700), 0);
        } else {
            const int created = ::open(full.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(created, 0);
            ::close(created);
        }

        const auto listed = LocalTree::list(root.path());
        ASSERT_FALSE(listed.has_value());
        EXPECT_EQ(listed.error(), RemoteError::invalidName(reportedName));
    }
}

TEST(LocalTree, LinksAndPipesWithUnsendableNamesAreLeftOutLikeAnyOther)
{
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("fine.txt")));
    // The same line feed would end the listing on a regular file or a folder. Here the kind of
    // entry excludes it first, so its name is not held against the tree.
    ASSERT_TRUE(QFile::link(QStringLiteral("fine.txt"), root.filePath(QStringLiteral("link\nname"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.filePath(QStringLiteral("pipe\nname"))).constData(), 0600), 0);

    const auto listed = LocalTree::list(root.path());
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(*listed, (std::vector<LocalTreeEntry>{{"fine.txt", false}}));
}

TEST(LocalTree, ARootThatIsNoReadableFolderFailsWithItsPath)
{
    QTemporaryDir scratch;
    const QString missing = scratch.filePath(QStringLiteral("missing"));
    const QString file = scratch.filePath(QStringLiteral("file"));
    writeFile(file);
    const QString empty = scratch.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkdir(empty));

    // A regular file as the root fails with the same message as a missing path; it is not listed
    // as a tree of one entry.
    for (const QString& root : {missing, file}) {
        const auto listed = LocalTree::list(root);
        ASSERT_FALSE(listed.has_value()) << root.toStdString();
        EXPECT_EQ(listed.error(), RemoteError::localFile(QStringLiteral("Can't read “") + root + QStringLiteral("”.")));
    }
    // An empty folder is a success without entries, which callers can tell from a folder that
    // can't be read.
    const auto listed = LocalTree::list(empty);
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->empty());
}

// Skipping a folder it cannot open would make a mirror take that folder's files for strays on
// the server and remove them; the listing fails instead. Root reads every folder, so the listing
// runs in a child process that has become an ordinary user.
TEST(LocalTree, AFolderBelowTheRootThatCannotBeOpenedEndsTheListing)
{
    QTemporaryDir root;
    // QTemporaryDir creates its folder for the owner alone. The child process, as another user,
    // must be able to pass through it and "open", so that "locked" is the one that stops it.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("open/locked")));
    writeFile(root.filePath(QStringLiteral("open/locked/hidden-from-others")));
    ASSERT_EQ(::chmod(QFile::encodeName(root.filePath(QStringLiteral("open"))).constData(), 0755), 0);
    // Locked last, after the file inside it has been written.
    ASSERT_EQ(::chmod(QFile::encodeName(root.filePath(QStringLiteral("open/locked"))).constData(), 0), 0);
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";

    // In this style the child starts the test program afresh and runs this test from the top. It
    // therefore builds its own tree and its own expected message, and the two always name the same
    // folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString expected = QStringLiteral("Can't read “") + root.filePath(QStringLiteral("open/locked"))
        + QStringLiteral("”.");
    // The group is changed first, because after giving up root the process may no longer do so.
    // Exit code 3 means that the change of user failed, 1 that the listing gave another result,
    // and 0 that it failed with the locked folder's path.
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                std::_Exit(3);
            const auto listed = LocalTree::list(root.path());
            std::_Exit(!listed && listed.error() == RemoteError::localFile(expected) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
