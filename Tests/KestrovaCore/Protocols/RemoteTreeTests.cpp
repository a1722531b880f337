/*
 * Tests walking, deleting and creating folder trees through RemoteTree, against a fake server
 * instead of a network. A typical test builds a tree in the fake, runs one task to its end with
 * runTask, then compares the result, the paths left on the server and the log of calls, so the
 * order of operations is tested along with the outcome. The delete order is the walk order
 * reversed, so a change to the walk's sorting shows up in both groups. Errors and cancellations
 * are injected through the fake's beforeCall hook, which sees a call as text such as "list /top"
 * and can refuse it. The tests share no state, as each builds its own servers.
 */
#include <gtest/gtest.h>

#include <stop_token>
#include <vector>

#include <QRegularExpression>
#include <QStringList>

#include "KestrovaCore/Protocols/RemoteTree.h"
#include "Support/FakeRemoteFileSystem.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"

using namespace Kestrova;
using KestrovaTest::FakeRemoteFileSystem;
using KestrovaTest::runTask;

namespace {

// Keeps the order of the entries, so comparing the result with a list checks the walk's order as
// well as its contents.
QStringList relativePaths(const std::vector<RemoteTree::Entry>& entries)
{
    QStringList paths;
    for (const auto& entry : entries)
        paths.append(entry.relativePath);
    return paths;
}

// Builds the item by hand without a call to the server, so nothing is added to the fake's log. The
// name is what follows the last slash: for "/top" that slash is at 0, so mid(1) gives "top". A
// path without a slash gives -1 + 1 = 0 and is taken whole.
RemoteItem folderItem(const QString& path)
{
    RemoteItem item;
    item.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    item.path = path;
    item.kind = RemoteItem::Kind::directory;
    return item;
}

// Asks the server for the item, so its kind is the one the server reports, which matters for
// links. The answer has two layers: the call can fail, or succeed and find nothing. Both are
// recorded as a test failure, and a default item is returned because a function that returns a
// value can't use ASSERT.
RemoteItem itemAt(const std::shared_ptr<FakeRemoteFileSystem>& server, const QString& path)
{
    auto item = runTask(server->stat(path));
    EXPECT_TRUE(item && *item) << path.toStdString();
    return item && *item ? **item : RemoteItem{};
}

// /top holds b (a file) and a and c (folders); a holds x, c holds z and the folder d with y.
std::shared_ptr<FakeRemoteFileSystem> sampleTree()
{
    // The items are added out of name order, c before b before a, so a walk that merely kept the
    // order of adding would fail the tests. A folder is added before what it holds.
    auto server = FakeRemoteFileSystem::create();
    server->addFolder(QStringLiteral("/top"));
    server->addFolder(QStringLiteral("/top/c"));
    server->addFile(QStringLiteral("/top/b"), "b");
    server->addFolder(QStringLiteral("/top/a"));
    server->addFile(QStringLiteral("/top/a/x"), "x");
    server->addFolder(QStringLiteral("/top/c/d"));
    server->addFile(QStringLiteral("/top/c/z"), "z");
    server->addFile(QStringLiteral("/top/c/d/y"), "y");
    return server;
}

} // namespace

// Traces the walk over the sample tree. Listing /top gives a, b, c; of the folders a and c the
// greater is entered first, giving c/d and c/z; then c/d gives y, and a comes last with x. A
// folder's own entries therefore stay together, ahead of anything deeper.
TEST(RemoteTreeWalk, ListsEveryItemDepthFirstWithEachFolderInNameOrder)
{
    auto server = sampleTree();
    auto entries = runTask(RemoteTree::walk(server, QStringLiteral("/top")));
    ASSERT_TRUE(entries) << entries.error();
    // Each folder's entries in ascending order; subfolders taken from the greatest name down.
    EXPECT_EQ(relativePaths(*entries),
        (QStringList{"a", "b", "c", "c/d", "c/z", "c/d/y", "a/x"}));
    // Index 5 is c/d/y. The relative path leaves out the "/top/" prefix, while the item keeps its
    // full path for later calls to the server.
    EXPECT_EQ((*entries)[5].item.path, QStringLiteral("/top/c/d/y"));
    EXPECT_EQ((*entries)[5].item.kind, RemoteItem::Kind::file);

    server->addFolder(QStringLiteral("/empty"));
    // The folder that is walked isn't an entry itself, so an empty one gives a success with an
    // empty list rather than an error.
    auto empty = runTask(RemoteTree::walk(server, QStringLiteral("/empty")));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
}

// Pins the sort key. "B" (U+0042) comes before "a" (U+0061), so case isn't folded, and "a10" comes
// before "a9" because "1" is less than "9", so digits aren't read as numbers. Since the delete
// relies on the same order, it must not depend on locale.
TEST(RemoteTreeWalk, SortsNamesByCodePointsOfTheirComposedForm)
{
    auto server = FakeRemoteFileSystem::create();
    server->addFolder(QStringLiteral("/f"));
    // Sent in an order that is none of the sorted ones.
    const QStringList sent{
        QString::fromUtf8("\xF0\x9F\x98\x80"), // U+1F600: a UTF-16 comparison puts it before U+FF21
        QStringLiteral("a"),
        QString::fromUtf8("e\xCC\x81"), // e + combining acute: composed, U+00E9, after "f"
        QString::fromUtf8("\xEF\xBC\xA1"), // U+FF21 fullwidth A
        QStringLiteral("f"),
        QStringLiteral("B"),
        QStringLiteral("a10"),
        QStringLiteral("a9"),
    };
    for (const auto& name : sent)
        server->addFile(QStringLiteral("/f/") + name);
    auto entries = runTask(RemoteTree::walk(server, QStringLiteral("/f")));
    ASSERT_TRUE(entries) << entries.error();
    // The accented name is expected back in its decomposed form, as it was sent. Composing serves
    // the comparison alone: a composed name might no longer match the file on the server.
    EXPECT_EQ(relativePaths(*entries),
        (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("a10"), QStringLiteral("a9"),
            QStringLiteral("f"), QString::fromUtf8("e\xCC\x81"), QString::fromUtf8("\xEF\xBC\xA1"),
            QString::fromUtf8("\xF0\x9F\x98\x80")}));
}

// One link leads to a folder outside the tree and the other back to the folder being walked, where
// following it would never come to an end by itself.
TEST(RemoteTreeWalk, NeverFollowsALink)
{
    auto server = FakeRemoteFileSystem::create();
    server->addFolder(QStringLiteral("/data"));
    server->addFile(QStringLiteral("/data/inside"));
    server->addFolder(QStringLiteral("/top"));
    server->addLink(QStringLiteral("/top/toData"), QStringLiteral("/data"));
    server->addLink(QStringLiteral("/top/toTop"), QStringLiteral("/top"));
    auto entries = runTask(RemoteTree::walk(server, QStringLiteral("/top")));
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(relativePaths(*entries), (QStringList{"toData", "toTop"}));
    EXPECT_EQ((*entries)[0].item.kind, RemoteItem::Kind::symlink);
    // The walk knows that the link leads to a folder and still doesn't enter it: the item's kind
    // decides, not its target.
    EXPECT_TRUE((*entries)[0].item.linkPointsToDirectory);
    // A single listing in the log proves that neither target was looked into, even with its
    // results thrown away.
    EXPECT_EQ(server->calls, (QStringList{"list /top"}));
}

// Both limits are inclusive. The entry count covers folders as well as files and runs over the
// whole tree: s, s/1 and s/2 make 3 against a limit of 2, though no single folder holds more than
// two.
TEST(RemoteTreeWalk, RefusesTreesBeyondItsLimits)
{
    struct Case {
        const char* name;
        QStringList folders;
        QStringList files;
        int maxEntries;
        // Depth counts the folders below the start. With a limit of 1, /r/s may be listed, so the
        // file /r/s/f is fine, but /r/s/t is a second level and is refused even though it is
        // empty.
        int maxDepth;
        // Without a value the walk must succeed; otherwise this is the exact text of the refusal.
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases{
        {"exactly the entry limit", {}, {"/r/1", "/r/2"}, 2, 64, std::nullopt},
        {"one entry over", {}, {"/r/1", "/r/2", "/r/3"}, 2, 64,
            QStringLiteral("More than 2 items: too many to transfer at once.")},
        {"entries counted across folders", {"/r/s"}, {"/r/s/1", "/r/s/2"}, 2, 64,
            QStringLiteral("More than 2 items: too many to transfer at once.")},
        {"a file at the deepest level", {"/r/s"}, {"/r/s/f"}, 10, 1, std::nullopt},
        {"an empty folder one level too deep", {"/r/s", "/r/s/t"}, {}, 10, 1,
            QStringLiteral("Folders are nested more than 1 levels deep.")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto server = FakeRemoteFileSystem::create();
        server->addFolder(QStringLiteral("/r"));
        for (const auto& folder : testCase.folders)
            server->addFolder(folder);
        for (const auto& file : testCase.files)
            server->addFile(file);
        auto entries =
            runTask(RemoteTree::walk(server, QStringLiteral("/r"), testCase.maxEntries, testCase.maxDepth));
        if (!testCase.refusal) {
            EXPECT_TRUE(entries) << entries.error();
            continue;
        }
        ASSERT_FALSE(entries);
        EXPECT_EQ(entries.error(), RemoteError::serverRefused(*testCase.refusal));
    }
}

// The first half checks that an error deep in the tree replaces the whole result, the second that
// a stop request is noticed between two listings.
TEST(RemoteTreeWalk, PassesListingErrorsOnAndStopsWhenCancelled)
{
    auto server = sampleTree();
    server->beforeCall = [](const QString& call) -> std::optional<RemoteError> {
        // /top/c/d is the third folder listed, after /top and /top/c, so entries have been
        // gathered by then. They are dropped: the caller gets the error and no partial list.
        if (call == QLatin1String("list /top/c/d"))
            return RemoteError::permissionDenied(QStringLiteral("/top/c/d"));
        return std::nullopt;
    };
    auto refused = runTask(RemoteTree::walk(server, QStringLiteral("/top")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RemoteError::permissionDenied(QStringLiteral("/top/c/d")));

    // Cancelled while the first folder is listed: no further folder is listed.
    std::stop_source stop;
    // Drops the calls of the refused walk, so that the log checked at the end holds the cancelled
    // walk alone.
    server->calls.clear();
    // Replaces the hook that refused a folder. It asks for the stop from inside a call but returns
    // no error, so the cancelled result must come from the walk's own check of the token.
    server->beforeCall = [&stop](const QString&) -> std::optional<RemoteError> {
        stop.request_stop();
        return std::nullopt;
    };
    auto cancelled = runTask(RemoteTree::walk(server, QStringLiteral("/top"), 10, 10, stop.get_token()));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), RemoteError::cancelled());
    EXPECT_EQ(server->calls, (QStringList{"list /top"}));
}

TEST(RemoteTreeDelete, RemovesEveryItemBeforeTheFolderThatHoldsIt)
{
    auto server = sampleTree();
    // Stands beside the deleted folder and must survive, which shows that the delete stays inside
    // its own item.
    server->addFile(QStringLiteral("/keep"));
    auto deleted = runTask(RemoteTree::deleteItem(folderItem(QStringLiteral("/top")), server));
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(server->allPaths(), (QStringList{"/keep"}));
    // The fake refuses to remove a folder that is not empty, so the order is checked as it goes;
    // the tries to remove folders as files come first and change nothing.
    EXPECT_EQ(server->changes(),
        (QStringList{"deleteFile /top", "deleteFile /top/a", "deleteFile /top/c", "deleteFile /top/c/d",
            "deleteFile /top/a/x", "deleteFile /top/c/d/y", "deleteFile /top/c/z", "deleteDirectory /top/c/d",
            "deleteDirectory /top/c", "deleteFile /top/b", "deleteDirectory /top/a", "deleteDirectory /top"}));
}

// A link is removed as a file would be. Its target /data and the file in it must still be there
// afterwards.
TEST(RemoteTreeDelete, RemovesAFileOrALinkAlone)
{
    auto server = FakeRemoteFileSystem::create();
    server->addFolder(QStringLiteral("/data"));
    server->addFile(QStringLiteral("/data/inside"));
    server->addFile(QStringLiteral("/file"));
    server->addLink(QStringLiteral("/toData"), QStringLiteral("/data"));
    for (const auto* path : {"/file", "/toData"}) {
        SCOPED_TRACE(path);
        auto deleted = runTask(RemoteTree::deleteItem(itemAt(server, QString::fromLatin1(path)), server));
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_FALSE(server->exists(QString::fromLatin1(path)));
    }
    EXPECT_EQ(server->allPaths(), (QStringList{"/data", "/data/inside"}));
}

// Servers that list a link to a folder as a folder (ProFTPD with ShowSymlinks off, pyftpdlib):
// going down into the "folder" would empty the folder it points to.
TEST(RemoteTreeDelete, NeverEmptiesWhatALinkPointsTo)
{
    // Both ways of listing must end in the same state. When a link is listed as a folder its kind
    // can't be relied on, and trying it as a file first is what removes the link itself instead of
    // its target's contents.
    for (const bool linksListedAsFolders : {false, true}) {
        SCOPED_TRACE(linksListedAsFolders ? "links listed as folders" : "links listed as links");
        auto server = FakeRemoteFileSystem::create(ServerProtocol::ftp);
        server->listLinksToFoldersAsFolders = linksListedAsFolders;
        server->addFolder(QStringLiteral("/data"));
        server->addFolder(QStringLiteral("/data/sub"));
        server->addFile(QStringLiteral("/data/sub/precious"), "keep me");
        server->addFolder(QStringLiteral("/victim"));
        server->addFile(QStringLiteral("/victim/own"));
        // This link and the one in /victim/deeper both lead to the same precious file, from
        // different depths, so the protection is tested directly below the deleted folder and
        // further down.
        server->addLink(QStringLiteral("/victim/toData"), QStringLiteral("/data"));
        server->addFolder(QStringLiteral("/victim/deeper"));
        server->addLink(QStringLiteral("/victim/deeper/toSub"), QStringLiteral("/data/sub"));
        // A link that is itself the item being deleted.
        server->addLink(QStringLiteral("/shortcut"), QStringLiteral("/data"));

        auto victim = runTask(RemoteTree::deleteItem(itemAt(server, QStringLiteral("/victim")), server));
        ASSERT_TRUE(victim) << victim.error();
        const auto shortcutItem = itemAt(server, QStringLiteral("/shortcut"));
        // Checks the setup rather than the delete: the shortcut must really be reported as a
        // folder in the second round, or that round would test nothing new.
        EXPECT_EQ(shortcutItem.kind == RemoteItem::Kind::directory, linksListedAsFolders);
        auto shortcut = runTask(RemoteTree::deleteItem(shortcutItem, server));
        ASSERT_TRUE(shortcut) << shortcut.error();

        EXPECT_EQ(server->allPaths(), (QStringList{"/data", "/data/sub", "/data/sub/precious"}));
    }
}

// A link back up the tree that the server lists as a folder makes the walk go round until the
// depth limit: the delete is refused as a whole rather than started.
TEST(RemoteTreeDelete, RefusesAFolderWhoseLinkListedAsAFolderLeadsBackUp)
{
    auto server = FakeRemoteFileSystem::create(ServerProtocol::ftp);
    server->listLinksToFoldersAsFolders = true;
    server->addFolder(QStringLiteral("/top"));
    server->addFile(QStringLiteral("/top/file"));
    // The link leads to the root, which holds /top again, so the walk sees /top/up, /top/up/top,
    // /top/up/top/up and so on, one level deeper at each step.
    server->addLink(QStringLiteral("/top/up"), QStringLiteral("/"));
    // Taken before the delete, so that the comparison at the end covers the whole server,
    // including the file beside the link.
    const auto before = server->allPaths();
    auto deleted = runTask(RemoteTree::deleteItem(folderItem(QStringLiteral("/top")), server));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), RemoteError::serverRefused(QStringLiteral("Folders are nested more than 64 levels deep.")));
    EXPECT_EQ(server->allPaths(), before);
}

// The walk has to finish within its limits before anything below the top folder is removed. A
// delete that removed items while still walking would leave a half-emptied tree behind such a
// refusal.
TEST(RemoteTreeDelete, ChangesNothingWhenTheTreeIsBeyondTheWalkLimits)
{
    struct Case {
        const char* name;
        std::function<void(FakeRemoteFileSystem&)> build;
        QString refusal;
    };
    const std::vector<Case> cases{
        {"200001 entries",
            [](FakeRemoteFileSystem& server) {
                // This folder and /big/first count as entries too, so together with the 200000
                // generated files the limit is passed.
                server.addFolder(QStringLiteral("/big/many"));
                server.addGeneratedFiles(QStringLiteral("/big/many"), 200000);
            },
            QStringLiteral("More than 200000 items: too many to transfer at once.")},
        {"65 levels",
            [](FakeRemoteFileSystem& server) {
                QString path = QStringLiteral("/big");
                // Makes /big/1, then /big/1/2, down to 65 folders below /big, one more than the 64
                // allowed. Each round adds the child of the folder made just before.
                for (int level = 1; level <= 65; ++level) {
                    path += QStringLiteral("/%1").arg(level);
                    server.addFolder(path);
                }
                server.addFile(path + QStringLiteral("/deepest"));
            },
            QStringLiteral("Folders are nested more than 64 levels deep.")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto server = FakeRemoteFileSystem::create();
        server->addFolder(QStringLiteral("/big"));
        // A file directly in the top folder, which a delete that began too early could already
        // have removed.
        server->addFile(QStringLiteral("/big/first"));
        testCase.build(*server);
        const auto before = server->allPaths();
        auto deleted = runTask(RemoteTree::deleteItem(folderItem(QStringLiteral("/big")), server));
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), RemoteError::serverRefused(testCase.refusal));
        EXPECT_EQ(server->allPaths(), before);
        // Only the refused try to remove the folder as a file.
        EXPECT_EQ(server->changes(), (QStringList{"deleteFile /big"}));
    }
}

// There is no rollback: what was removed before the failure or the stop stays removed, and the
// rest stays in place.
TEST(RemoteTreeDelete, StopsAtTheFirstFailureOrCancellationKeepingWhatWasRemoved)
{
    {
        auto server = sampleTree();
        server->beforeCall = [](const QString& call) -> std::optional<RemoteError> {
            // By the reversed walk order a/x and c/d/y are gone when c/z is refused. The folders a
            // and c/d are then empty but still there, as their own turn comes later.
            if (call == QLatin1String("deleteFile /top/c/z"))
                return RemoteError::permissionDenied(QStringLiteral("/top/c/z"));
            return std::nullopt;
        };
        auto deleted = runTask(RemoteTree::deleteItem(folderItem(QStringLiteral("/top")), server));
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), RemoteError::permissionDenied(QStringLiteral("/top/c/z")));
        EXPECT_EQ(server->allPaths(), (QStringList{"/top", "/top/a", "/top/b", "/top/c", "/top/c/d", "/top/c/z"}));
    }
    {
        auto server = sampleTree();
        std::stop_source stop;
        server->beforeCall = [&stop](const QString& call) -> std::optional<RemoteError> {
            // Asks for the stop while this removal is being made. The hook returns no error, so
            // the file still goes, and the next item in order, c/z, must not be touched.
            if (call == QLatin1String("deleteFile /top/c/d/y"))
                stop.request_stop();
            return std::nullopt;
        };
        auto deleted = runTask(RemoteTree::deleteItem(folderItem(QStringLiteral("/top")), server, stop.get_token()));
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), RemoteError::cancelled());
        // The removal that was under way when the stop came finished; nothing came after it.
        EXPECT_EQ(server->changes().last(), QStringLiteral("deleteFile /top/c/d/y"));
        EXPECT_FALSE(server->exists(QStringLiteral("/top/c/d/y")));
        EXPECT_TRUE(server->exists(QStringLiteral("/top/c/z")));
    }
}

// Removing an entry takes the same right on its folder whether it is a file or a folder: when the
// server refuses both removals of a folder for lack of it, the folder could not go, so what
// stands below it must stay.
TEST(RemoteTreeDelete, LeavesAFolderAloneWhenItsRemovalIsRefusedForLackOfRights)
{
    auto server = sampleTree();
    server->beforeCall = [](const QString& call) -> std::optional<RemoteError> {
        // Refusing the removal as a file alone would not settle the matter, as some servers answer
        // that way for folders they would remove as folders. It takes both refusals to show that
        // the folder can't go.
        if (call == QLatin1String("deleteFile /top/c") || call == QLatin1String("deleteDirectory /top/c"))
            return RemoteError::permissionDenied(QStringLiteral("/top/c"));
        return std::nullopt;
    };
    auto deleted = runTask(RemoteTree::deleteItem(folderItem(QStringLiteral("/top")), server));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), RemoteError::permissionDenied(QStringLiteral("/top/c")));
    // The trailing slash in the filter leaves out the tries on /top/c itself and keeps calls on
    // anything below it.
    EXPECT_EQ(server->changes().filter(QStringLiteral("/top/c/")), QStringList());
    EXPECT_TRUE(server->exists(QStringLiteral("/top/c/d/y")));
}

// BSD and macOS refuse unlink(2) of a folder with EPERM, which SFTP servers report as permission
// denied: such a server's folders are still removed, the empty ones and the full ones alike.
TEST(RemoteTreeDelete, RemovesFoldersOfServersThatRefuseThemAsFilesWithPermissionDenied)
{
    auto server = sampleTree();
    // An empty folder can already disappear when it is tried as a folder, while a full one has to
    // be emptied first. The tree holds both, so neither way may end in an error.
    server->addFolder(QStringLiteral("/top/empty"));
    const QStringList folders{"/top", "/top/a", "/top/c", "/top/c/d", "/top/empty"};
    server->beforeCall = [&folders](const QString& call) -> std::optional<RemoteError> {
        // Takes everything after the first space, so "deleteFile /top/a" gives "/top/a".
        const QString path = call.section(QLatin1Char(' '), 1);
        // Compares whole paths, so the files inside these folders can still be removed as files,
        // and removing a folder as a folder isn't refused.
        if (call.startsWith(QLatin1String("deleteFile ")) && folders.contains(path))
            return RemoteError::permissionDenied(path);
        return std::nullopt;
    };
    auto deleted = runTask(RemoteTree::deleteItem(folderItem(QStringLiteral("/top")), server));
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(server->allPaths(), QStringList());
}

// The number of stat calls shows the method: it looks from the full path upwards until something
// exists, then creates downwards. For /a/b/c it asks about c, b and a, 3 calls, and makes b before
// c. For /a/file/x/y it asks about y, x and file, also 3, and stops there because a file can't
// hold folders.
TEST(RemoteTreeMakeDirectories, MakesOnlyTheMissingFoldersTopDown)
{
    struct Case {
        const char* name;
        QString path;
        // Also compared when an error is expected: the list is empty there, so a file in the way
        // has to be noticed before any folder is made.
        QStringList made;
        int stats;
        std::optional<RemoteError> error;
    };
    const std::vector<Case> cases{
        {"an existing folder", QStringLiteral("/a"), {}, 1, std::nullopt},
        {"a link to a folder", QStringLiteral("/toA"), {}, 1, std::nullopt},
        {"two missing levels", QStringLiteral("/a/b/c"), {"makeDirectory /a/b", "makeDirectory /a/b/c"}, 3,
            std::nullopt},
        {"a path in another form", QStringLiteral("a//b/./c/"), {"makeDirectory /a/b", "makeDirectory /a/b/c"}, 3,
            std::nullopt},
        {"a file in the way", QStringLiteral("/a/file/"), {}, 1, RemoteError::alreadyExists(QStringLiteral("/a/file"))},
        {"a file as a parent", QStringLiteral("/a/file/x/y"), {}, 3,
            RemoteError::alreadyExists(QStringLiteral("/a/file"))},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto server = FakeRemoteFileSystem::create();
        server->addFolder(QStringLiteral("/a"));
        server->addFile(QStringLiteral("/a/file"));
        // A link to a folder counts as an existing folder, so one stat is enough and nothing is
        // created in its place.
        server->addLink(QStringLiteral("/toA"), QStringLiteral("/a"));
        auto made = runTask(RemoteTree::makeDirectories(testCase.path, server));
        if (testCase.error) {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), *testCase.error);
        } else {
            EXPECT_TRUE(made) << made.error();
        }
        EXPECT_EQ(server->changes(), testCase.made);
        EXPECT_EQ(server->calls.filter(QRegularExpression(QStringLiteral("^stat "))).size(), testCase.stats);
    }
}
