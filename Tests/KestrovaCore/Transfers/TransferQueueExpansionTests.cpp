/*
 * Checks how a folder transfer becomes file transfers: the source tree is walked, matching folders
 * are made on the other side, and one job per file goes into the queue right after the folder's
 * own job. Some tests enqueue the folder and let the queue run it, which shows ordering and
 * signals. Others build a folder job by hand and pass it straight to the expansion step, so that
 * its result or error can be read directly. A fake server supplies the remote tree and logs calls,
 * and holds on its calls freeze the queue at the moment a test wants to inspect.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>

#include "KestrovaCore/Transfers/TransferQueueSteps.h"
#include "Support/QtPrinters.h"
#include "Support/TransferQueueHarness.h"

using namespace Kestrova;
using namespace KestrovaTest;
using State = TransferJob::State;

namespace {

class FolderExpansion : public TransferQueueHarness {
protected:
    // The job is built but not added to the queue, so the scheduler can't start it and the test
    // alone decides when it is expanded. The local path is relative to the harness's local folder,
    // and the true argument marks the job as a folder.
    std::shared_ptr<TransferJob> downloadFolder(const ServerConfig& server, const QString& remote, const QString& local,
        std::optional<ConflictPolicy> decision = std::nullopt)
    {
        auto job = std::make_shared<TransferJob>(
            TransferJob::Direction::download, server, remote, localPath(local), true, std::nullopt, std::nullopt);
        job->setDecision(decision);
        return job;
    }

    // Runs one expansion of a job in the list.
    Result<State> expand(const std::shared_ptr<TransferJob>& job)
    {
        std::stop_source stop;
        auto pool = poolFor(job->server());
        // Waiting here runs the event loop until the coroutine ends, so the stop source and the
        // pool outlive it. Stop is never requested, which means that a failure returned from here
        // comes from the expansion itself.
        return QCoro::waitFor(TransferQueueSteps::expandFolder(queue.get(), job, pool, stop.get_token()));
    }

    // Paths come back in list order and include folder jobs, so comparing the whole list checks
    // position as well as content.
    QStringList listedRemotePaths() const
    {
        QStringList paths;
        for (const auto& job : queue->jobs())
            paths.append(job->remotePath());
        return paths;
    }
};

} // namespace

TEST_F(FolderExpansion, DownloadMakesTheLocalTreeAndOneJobPerFileRightAfterTheFolder)
{
    const auto server = newServer();
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    servers[server.id]->addFile(QStringLiteral("/site/a.txt"), "aa", date);
    servers[server.id]->addFolder(QStringLiteral("/site/empty"));
    servers[server.id]->addFile(QStringLiteral("/site/sub/b.txt"), "bbb");
    // The link points to a file that is in the tree anyway. If links were followed or counted, the
    // status line would say 3 files instead of 2 and a local site/link would appear.
    servers[server.id]->addLink(QStringLiteral("/site/link"), QStringLiteral("/site/a.txt"));
    servers[server.id]->addFile(QStringLiteral("/other"), "o");

    // Hold the file jobs back so the list can be looked at as the expansion left it.
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    // Only downloads are held. Listing the folder needs none, so the folder job can finish while
    // the first file still occupies the single connection.
    auto hold = servers[server.id]->holdCall(QStringLiteral("download"));
    auto before = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/other"),
        localPath(QStringLiteral("other")), 1, std::nullopt, std::nullopt);
    RemoteItem folder{QStringLiteral("site"), QStringLiteral("/site"), RemoteItem::Kind::directory};
    ASSERT_TRUE(queue->enqueueDownloads({folder}, server, local.path()));
    auto after = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/other"),
        localPath(QStringLiteral("other2")), 1, std::nullopt, std::nullopt);
    // Enqueueing a folder returns success or an error, not the job, so the job is found by its
    // row: 0 is the first /other, 1 the folder.
    auto folderJob = queue->jobs().at(1);
    ASSERT_TRUE(finishes(*folderJob));

    EXPECT_EQ(folderJob->state(), State::completed());
    EXPECT_EQ(folderJob->detail(), QStringLiteral("Folder listed · its 2 files are queued below"));
    // The same remote file is queued on both sides of the folder, so appending the children at the
    // end of the list would show up as /other directly after /site.
    const QStringList expected{QStringLiteral("/other"), QStringLiteral("/site"), QStringLiteral("/site/a.txt"),
        QStringLiteral("/site/sub/b.txt"), QStringLiteral("/other")};
    EXPECT_EQ(listedRemotePaths(), expected);
    EXPECT_TRUE(QFileInfo(localPath(QStringLiteral("site/empty"))).isDir());
    EXPECT_FALSE(localExists(QStringLiteral("site/link")));
    // Row 2 is the folder's first child. Its size (2 bytes for "aa"), date and server must have
    // been carried over during the expansion, since its own download hasn't run yet.
    const auto& child = queue->jobs().at(2);
    EXPECT_EQ(child->localURL(), localPath(QStringLiteral("site/a.txt")));
    EXPECT_EQ(child->totalBytes(), 2u);
    EXPECT_EQ(child->remoteModified(), date);
    EXPECT_EQ(child->server(), server);
    hold->release();
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));
    EXPECT_EQ(readLocal(QStringLiteral("site/sub/b.txt")), QByteArray("bbb"));
    EXPECT_EQ(after->state(), State::completed());
    EXPECT_EQ(before->state(), State::completed());
    // One connection: the files ran in list order, the folder's before the job queued after it.
    QStringList downloads = servers[server.id]->calls.filter(QStringLiteral("download "));
    // The trailing space in the filter above keeps the log entries that name a download with its
    // path. The folder itself adds no such entry, so four downloads remain.
    const QStringList expectedDownloads{QStringLiteral("download /other"), QStringLiteral("download /site/a.txt"),
        QStringLiteral("download /site/sub/b.txt"), QStringLiteral("download /other")};
    EXPECT_EQ(downloads, expectedDownloads);
}

TEST_F(FolderExpansion, AHugeFoldersJobsComeInOneChangeInNameOrderBeforeLaterJobs)
{
    const auto server = newServer();
    constexpr int count = 5000;
    servers[server.id]->addGeneratedFiles(QStringLiteral("/big"), count, 1);
    servers[server.id]->addFile(QStringLiteral("/other"), "o");
    // One connection, taken by a first job until it is cancelled; the next download waits too.
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    auto first = servers[server.id]->holdCall(QStringLiteral("download"));
    // Holds the download that follows the blocker's. When this one is reached, exactly one job has
    // taken over the freed connection, and the states can be compared while it stands still.
    auto next = servers[server.id]->holdCall(QStringLiteral("download"), 1);
    auto blocker = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/other"),
        localPath(QStringLiteral("blocker")), 1, std::nullopt, std::nullopt);
    RemoteItem folder{QStringLiteral("big"), QStringLiteral("/big"), RemoteItem::Kind::directory};
    ASSERT_TRUE(queue->enqueueDownloads({folder}, server, local.path()));
    auto after = queue->enqueueFile(TransferJob::Direction::download, server, QStringLiteral("/other"),
        localPath(QStringLiteral("after")), 1, std::nullopt, std::nullopt);
    // Connected after the three enqueues, so their own insertions aren't recorded and what is
    // collected comes from the expansion.
    QList<std::pair<qsizetype, qsizetype>> insertions;
    QObject::connect(queue.get(), &TransferQueue::jobsInserted,
        [&](qsizetype at, qsizetype inserted) { insertions.append({at, inserted}); });
    auto folderJob = queue->jobs().at(1);
    ASSERT_TRUE(finishes(*folderJob));

    EXPECT_EQ(folderJob->state(), State::completed());
    // One signal covers all 5000 rows, starting at row 2, behind the blocker and the folder. A
    // signal per file would give 5000 entries here.
    const QList<std::pair<qsizetype, qsizetype>> expectedInsertions{{2, count}};
    EXPECT_EQ(insertions, expectedInsertions);
    QStringList names;
    for (int index = 0; index < count; ++index)
        names.append(QStringLiteral("/big/f%1").arg(index));
    // The order is by text, not by number: f0, f1, f10, f100, f1000, f1001 and so on, with f2 far
    // behind. The generated names must be sorted before they can be compared with the list.
    std::sort(names.begin(), names.end());
    QStringList expected{QStringLiteral("/other"), QStringLiteral("/big")};
    expected += names;
    expected.append(QStringLiteral("/other"));
    EXPECT_EQ(listedRemotePaths(), expected);
    // Inserting in the middle shifts later rows, here the last job from 2 to 5002, so a row lookup
    // that wasn't updated would fail. The assertion stops at the first mismatch instead of
    // reporting thousands.
    for (qsizetype row = 0; row < static_cast<qsizetype>(queue->jobs().size()); ++row)
        ASSERT_EQ(queue->indexOf(*queue->jobs()[static_cast<size_t>(row)]), row);

    // The freed connection goes to the folder's first file, not to the job queued after it.
    queue->cancel(*blocker);
    ASSERT_TRUE(spinUntil([&] { return next->reached(); }));
    EXPECT_EQ(blocker->state(), State::cancelled());
    EXPECT_EQ(queue->jobs()[2]->state(), State::running());
    EXPECT_EQ(queue->jobs()[3]->state(), State::queued());
    EXPECT_EQ(after->state(), State::queued());

    // Cancelling has to come before the release. Otherwise the held download could complete and
    // the connection would move on through the thousands of queued files.
    queue->cancelAll();
    next->release();
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));
    EXPECT_EQ(after->state(), State::cancelled());
}

TEST_F(FolderExpansion, StatusLineCountsTheQueuedFiles)
{
    const auto server = newServer();
    servers[server.id]->addFile(QStringLiteral("/one/a"), "a");
    servers[server.id]->addFolder(QStringLiteral("/none/sub"));
    servers[server.id]->addLink(QStringLiteral("/none/link"), QStringLiteral("/one/a"));
    struct Case {
        QString folder;
        QString detail;
    };
    // The second folder holds a subfolder and a link but no file. Neither counts, so it is
    // reported as empty even though its subfolder is still made locally, as checked at the end.
    const Case cases[] = {
        {QStringLiteral("/one"), QStringLiteral("Folder listed · its 1 file are queued below")},
        {QStringLiteral("/none"), QStringLiteral("Folder is empty")},
    };
    for (const auto& test : cases) {
        // Dropping the leading slash turns the remote "/one" into the local name "one", giving
        // each case its own target folder.
        auto job = downloadFolder(server, test.folder, test.folder.mid(1));
        const auto result = expand(job);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, State::completed());
        EXPECT_EQ(job->detail(), test.detail);
    }
    EXPECT_TRUE(QFileInfo(localPath(QStringLiteral("none/sub"))).isDir());
}

TEST_F(FolderExpansion, ChildrenTakeTheFolderJobsDecision)
{
    const auto server = newServer();
    servers[server.id]->addFile(QStringLiteral("/d/a"), "a");
    // The first value is an empty optional: a folder job without a decision must give children
    // without one, not some default policy.
    for (const auto decision : {std::optional<ConflictPolicy>(), std::optional(ConflictPolicy::keepBoth),
             std::optional(ConflictPolicy::replace), std::optional(ConflictPolicy::skip)}) {
        auto job = downloadFolder(server, QStringLiteral("/d"), QStringLiteral("d"), decision);
        // Clears the child left by the previous round, so that exactly one job is in the list
        // after the expansion. This works because each round ends by cancelling and settling, and
        // unfinished jobs would not be removed.
        queue->removeFinished();
        ASSERT_TRUE(expand(job));
        ASSERT_EQ(queue->jobs().size(), 1u);
        EXPECT_EQ(queue->jobs().front()->decision(), decision);
        queue->cancelAll();
        settle();
    }
}

TEST_F(FolderExpansion, AnUnsafeRemoteNameFailsTheWholeExpansion)
{
    const auto server = newServer();
    servers[server.id]->addFolder(QStringLiteral("/d/made"));
    // The hex escape ends at the "n", which is not a hex digit, so the name is zz, one control
    // character, then "name". A name beginning with a to f would be swallowed by the escape.
    servers[server.id]->addFile(QStringLiteral("/d/zz\x01name"), "x");
    auto job = downloadFolder(server, QStringLiteral("/d"), QStringLiteral("d"));
    const auto result = expand(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), RemoteError::Kind::invalidName);
    // The failure is not rolled back: a local folder made before it stays. The jobs are all or
    // nothing, so none is in the list.
    EXPECT_TRUE(QFileInfo(localPath(QStringLiteral("d/made"))).isDir());
    EXPECT_TRUE(queue->jobs().empty());
}

TEST_F(FolderExpansion, ATreeOverTheWalksLimitFailsBeforeAnythingIsMadeLocally)
{
    const auto server = newServer();
    // The count is above what the walk accepts, so the expansion must give up while it is still
    // reading the remote tree.
    servers[server.id]->addGeneratedFiles(QStringLiteral("/huge"), 200001, 0);
    auto job = downloadFolder(server, QStringLiteral("/huge"), QStringLiteral("huge"));
    const auto result = expand(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), RemoteError::Kind::serverRefused);
    // Not even the top folder may exist, which shows that the walk ends before the first local
    // folder is made. An unsafe name, in contrast, is noticed late enough to leave folders behind.
    EXPECT_FALSE(localExists(QStringLiteral("huge")));
}

TEST_F(FolderExpansion, TheRootFolderExpandsWithoutDoubleSlashes)
{
    const auto server = newServer();
    servers[server.id]->addFile(QStringLiteral("/top"), "t");
    servers[server.id]->addFile(QStringLiteral("/sub/inner"), "i");
    // Appending "/" and a name to the root path "/" would give "//top", so the root needs its own
    // case when child paths are joined.
    auto down = downloadFolder(server, QStringLiteral("/"), QStringLiteral("root"));
    ASSERT_TRUE(expand(down));
    QStringList downloads = listedRemotePaths();
    // Sorted because this test is about how paths are joined, not about the order of the jobs.
    downloads.sort();
    const QStringList expectedDownloads{QStringLiteral("/sub/inner"), QStringLiteral("/top")};
    EXPECT_EQ(downloads, expectedDownloads);
    // The download half must be gone before the upload half starts, or its paths would mix into
    // the next listing. The order matters: cancel, let the jobs end, then remove what has
    // finished.
    queue->cancelAll();
    settle();
    queue->removeFinished();

    writeLocal(QStringLiteral("up/x"), "x");
    writeLocal(QStringLiteral("up/in/y"), "y");
    auto up = std::make_shared<TransferJob>(TransferJob::Direction::upload, server, QStringLiteral("/"),
        localPath(QStringLiteral("up")), true, std::nullopt, std::nullopt);
    ASSERT_TRUE(expand(up));
    QStringList uploads = listedRemotePaths();
    uploads.sort();
    const QStringList expected{QStringLiteral("/in/y"), QStringLiteral("/x")};
    EXPECT_EQ(uploads, expected);
    EXPECT_TRUE(servers[server.id]->exists(QStringLiteral("/in")));
    // Looks through the whole call log, downloads and uploads alike. Joining with a newline keeps
    // a slash at the end of one entry from forming a false "//" with the start of the next.
    EXPECT_FALSE(servers[server.id]->calls.join(QLatin1Char('\n')).contains(QStringLiteral("//")));
}

TEST_F(FolderExpansion, UploadMakesTheRemoteTreeAndReportsTheParentFolder)
{
    const auto server = newServer();
    servers[server.id]->addFolder(QStringLiteral("/srv"));
    // A hidden file must be sent like any other. With page.html it makes the 2 files in the status
    // line, and the link below is left out of the count.
    writeLocal(QStringLiteral("site/.hidden"), "h");
    writeLocal(QStringLiteral("site/page.html"), "page");
    QDir().mkpath(localPath(QStringLiteral("site/empty/deeper")));
    ASSERT_TRUE(QFile::link(localPath(QStringLiteral("site/page.html")), localPath(QStringLiteral("site/link.html"))));
    // The trailing slash on the target must not double: "/srv/" and "site" give "/srv/site".
    ASSERT_TRUE(queue->enqueueUploads({localPath(QStringLiteral("site"))}, QStringLiteral("/srv/"), server));
    auto folderJob = queue->jobs().front();
    EXPECT_EQ(folderJob->remotePath(), QStringLiteral("/srv/site"));
    ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }));
    EXPECT_EQ(folderJob->detail(), QStringLiteral("Folder listed · its 2 files are queued below"));
    EXPECT_EQ(servers[server.id]->content(QStringLiteral("/srv/site/.hidden")), QByteArray("h"));
    EXPECT_EQ(servers[server.id]->content(QStringLiteral("/srv/site/page.html")), QByteArray("page"));
    EXPECT_TRUE(servers[server.id]->exists(QStringLiteral("/srv/site/empty/deeper")));
    EXPECT_FALSE(servers[server.id]->exists(QStringLiteral("/srv/site/link.html")));
    // Once after the expansion, once for the folder job's end, once per file.
    EXPECT_EQ(changedFolders.count({server.id, QStringLiteral("/srv")}), 2);
    EXPECT_EQ(changedFolders.count({server.id, QStringLiteral("/srv/site")}), 2);
    // Row 1 is the folder's first file. An upload has a known size but no remote date.
    const auto& child = queue->jobs().at(1);
    EXPECT_FALSE(child->remoteModified());
    EXPECT_TRUE(child->totalBytes());
}

// The children's sizes are those the walk read on its worker thread, not looked up one file at a
// time on the UI thread afterwards: a file that goes between the walk and the building of the
// jobs keeps the size the walk saw (its upload then fails on its own).
TEST_F(FolderExpansion, UploadChildrenTakeTheirSizesFromTheWalk)
{
    const auto server = newServer();
    writeLocal(QStringLiteral("site/a.txt"), "12345");
    writeLocal(QStringLiteral("site/b.txt"), "123");
    // The remote folders are made after the walk and before the jobs are built.
    auto hold = servers[server.id]->holdCall(QStringLiteral("makeDirectory"));
    auto up = std::make_shared<TransferJob>(TransferJob::Direction::upload, server, QStringLiteral("/site"),
        localPath(QStringLiteral("site")), true, std::nullopt, std::nullopt);
    // The outer optional says whether the expansion has ended at all, the inner result whether it
    // succeeded.
    std::optional<Result<State>> result;
    // The coroutine uses the lambda's captures after each suspension, so the lambda needs a name
    // and must outlive the task. Calling a temporary lambda would leave those captures dangling.
    // The fixture's own helper can't be used, since it would block before the file could be
    // deleted.
    auto expanding = [&]() -> QCoro::Task<void> {
        std::stop_source stop;
        result = co_await TransferQueueSteps::expandFolder(queue.get(), up, poolFor(server), stop.get_token());
    };
    auto task = expanding();
    ASSERT_TRUE(spinUntil([&] { return hold->reached(); }));
    ASSERT_TRUE(QFile::remove(localPath(QStringLiteral("site/a.txt"))));
    hold->release();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result) << result->error();
    QMap<QString, std::optional<std::uint64_t>> sizes;
    for (const auto& job : queue->jobs())
        sizes[job->remotePath()] = job->totalBytes();
    // "12345" was 5 bytes when walked. Looking the size up now would find no file. A missing job
    // would also fail here, because the map returns an empty optional for an unknown path.
    EXPECT_EQ(sizes.value(QStringLiteral("/site/a.txt")), std::optional<std::uint64_t>(5));
    EXPECT_EQ(sizes.value(QStringLiteral("/site/b.txt")), std::optional<std::uint64_t>(3));
}

TEST_F(FolderExpansion, AnUnsendableLocalNameFailsBeforeAnyRemoteFolderIsMade)
{
    const auto server = newServer();
    writeLocal(QStringLiteral("bad/ok"), "x");
    // A line break is legal in a local file name but can't be sent to the server. The file next to
    // it is fine, so one bad name is enough to fail the whole folder.
    writeLocal(QStringLiteral("bad/line\nbreak"), "x");
    auto up = std::make_shared<TransferJob>(TransferJob::Direction::upload, server, QStringLiteral("/bad"),
        localPath(QStringLiteral("bad")), true, std::nullopt, std::nullopt);
    const auto result = expand(up);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), RemoteError::Kind::localFile);
    // Only the start is compared, as the reason follows the colon. The error is about reading the
    // local folder, hence its kind is localFile and not invalidName.
    EXPECT_TRUE(result.error().text().startsWith(QStringLiteral("Can't read the folder “bad”: "))) << result.error();
    EXPECT_EQ(servers[server.id]->callCount(QStringLiteral("makeDirectory")), 0);
}
