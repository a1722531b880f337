/*
 * Checks the server scan and complete mirror runs against running FTP and SFTP servers. The scan
 * test builds a tree on the server's own disk, scans it through a connection, and then plans it
 * against a local scan of the same folder. The run test goes from preview to run to a second
 * preview, in both directions, with copies going through a transfer queue. Both suites take their
 * server from one static map, which is emptied when a suite ends, while each run test gets a fresh
 * pool and queue. A test must look at the server's problem() before using it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "KestrovaCore/Sync/MirrorPlanner.h"
#include "KestrovaCore/Sync/MirrorPlannerPrinters.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ServerFolder.h"
#include "Support/TransferQueueHarness.h"

using namespace Kestrova;
using namespace Kestrova::MirrorPlanner;
using namespace KestrovaTest;

namespace {

// One server of each kind for the whole suite; each test works in a folder of its own name.
class ScanRemote : public testing::TestWithParam<ServerFolderKind> {
protected:
    // MirrorRun inherits this, so it runs once after each of the two suites. The emptied map makes
    // the next call to server() start again with a new ServerFolder.
    static void TearDownTestSuite() { servers().clear(); }

    // Starts a server on the first request for its kind and hands out the same one afterwards. The
    // reference is good until TearDownTestSuite empties the map.
    static const ServerFolder& server()
    {
        // operator[] puts in a null pointer for a kind not asked for before, so null here means
        // not yet created. One that reports a problem stays in its slot too, and later tests see
        // the same problem.
        auto& slot = servers()[GetParam()];
        if (!slot)
            slot = std::make_unique<ServerFolder>(GetParam());
        return *slot;
    }

private:
    // A function-local static is built on first use and needs no definition outside the class.
    // ScanRemote and MirrorRun share it.
    static std::map<ServerFolderKind, std::unique_ptr<ServerFolder>>& servers()
    {
        static std::map<ServerFolderKind, std::unique_ptr<ServerFolder>> running;
        return running;
    }
};

// Sets the date of the item itself, not of what a link points at. The ASSERT returns only from
// this function, so a caller's loop goes on after a failure, with the failure recorded.
void setModified(const QString& path, std::int64_t seconds)
{
    // The first element is the access time and the second the modification time. The nanoseconds
    // are zero, so the date can be compared exactly with one that came back in whole seconds.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

// Also writes the server side's files, as these lie on this disk as well. A failed open or a short
// write gives false. A folder that can't be made shows up as a failed open, so the result of
// mkpath isn't looked at.
bool writeLocalFile(const QString& path, const QByteArray& contents)
{
    // The path needs a slash: without one, lastIndexOf gives -1, left(-1) is the entire path, and
    // a folder would take the file's name.
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// A file that can't be opened reads as "<missing>", so it can't pass for an empty file and the
// failed comparison shows the cause.
QByteArray readLocalFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Lets a scan be compared without depending on the order in which it lists things. It sorts its
// own copy.
std::vector<Entry> sortedByPath(std::vector<Entry> entries)
{
    std::sort(entries.begin(), entries.end(),
        [](const Entry& left, const Entry& right) { return left.relativePath < right.relativePath; });
    return entries;
}

} // namespace

TEST_P(ScanRemote, GivesFilesAndFoldersWithTheListingsSizesAndDatesAndNoLinks)
{
    const auto& server = this->server();
    ASSERT_TRUE(server.problem().isEmpty()) << server.problem().toStdString();
    server.makeFolder(QStringLiteral("tree/docs/nested"));
    server.writeFile(QStringLiteral("tree/docs/a.txt"), "hello");
    server.writeFile(QStringLiteral("tree/.hidden"), "x");
    server.writeFile(QStringLiteral("tree/docs/nested/b.bin"), QByteArray(3000, 'b'));
    server.makeLink(QStringLiteral("tree/link-to-docs"), QStringLiteral("docs"));
    server.makeLink(QStringLiteral("tree/docs/link-to-a"), QStringLiteral("a.txt"));
    // The dates are set once everything exists, because adding a file or link to a folder changes
    // that folder's date. "tree" itself needs no date, as the scan doesn't list its own root.
    const std::int64_t when = 1700000000;
    for (const char* relative : {"tree/docs/a.txt", "tree/.hidden", "tree/docs/nested/b.bin", "tree/docs/nested", "tree/docs"})
        setModified(server.local(QString::fromUtf8(relative)), when);

    auto connection = server.connect();
    ASSERT_TRUE(connection.has_value()) << connection.error();
    const auto scanned = runTask(scanRemote(*connection, server.remote(QStringLiteral("tree"))));
    ASSERT_TRUE(scanned.has_value()) << scanned.error();

    const QDateTime date = QDateTime::fromSecsSinceEpoch(when, Qt::UTC);
    // Folders carry no size, and neither link appears, whether it points at a folder or a file.
    // The rows follow sortedByPath: '.' comes before 'd', and a folder before the longer paths
    // that begin with it.
    const std::vector<Entry> expected = {
        {".hidden", false, 1, date},
        {"docs", true, std::nullopt, date},
        {"docs/a.txt", false, 5, date},
        {"docs/nested", true, std::nullopt, date},
        {"docs/nested/b.bin", false, 3000, date},
    };
    EXPECT_EQ(sortedByPath(*scanned), expected);

    // The same tree scanned on both sides is in sync, with the tolerance the mirror sheet
    // passes for the protocol.
    const auto local = scanLocal(server.local(QStringLiteral("tree")));
    ASSERT_TRUE(local.has_value()) << local.error();
    // SFTP gives dates in whole seconds, while an FTP listing may give them only to the minute,
    // hence 2 against 60.
    const double tolerance = server.config().serverProtocol == ServerProtocol::sftp ? 2 : 60;
    const Plan uploadPlan = plan(*local, *scanned, tolerance);
    EXPECT_TRUE(uploadPlan.isEmpty());
    EXPECT_TRUE(uploadPlan.typeConflicts.empty());
    // The three files. Folders found on both sides aren't counted, so docs and docs/nested add
    // nothing.
    EXPECT_EQ(uploadPlan.unchanged, 3);

    const auto missing = runTask(scanRemote(*connection, server.remote(QStringLiteral("no-such-folder"))));
    ASSERT_FALSE(missing.has_value());
    // The mirror sheet counts a server folder that does not exist as an empty one.
    EXPECT_EQ(missing.error().kind(), RemoteError::Kind::notFound) << missing.error();
    runTask((*connection)->close());
}

INSTANTIATE_TEST_SUITE_P(Servers, ScanRemote,
    testing::Values(ServerFolderKind::proftpdFtp, ServerFolderKind::openSsh),
    [](const testing::TestParamInfo<ServerFolderKind>& info) { return serverFolderKindName(info.param); });

// A mirror carried out as the mirror sheet does it: folders made, each copy queued with the
// decision to replace, against the real server.
class MirrorRun : public ScanRemote {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server().problem().isEmpty()) << server().problem().toStdString();
        ASSERT_TRUE(mine.isValid());
        pool = server().makePool(3);
        queue = std::make_unique<TransferQueue>(AppSettings{});
        // Whatever server a job names, it gets the fixture's one pool. The lambda reads that pool
        // through this, so the queue must not outlive the fixture.
        queue->setPoolProvider([this](ServerConfig) -> QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> {
            std::shared_ptr<ConnectionPool> lent = pool;
            co_return lent;
        });
    }

    void TearDown() override
    {
        // The queue goes before the pool is closed, since a living queue could still ask its
        // provider for connections.
        queue.reset();
        settle();
        runTask(pool->closeAll());
        settle();
    }

    // Both sides scanned, the upload from this computer's folder or the download into it.
    Plan preview(MirrorPlanner::Direction direction, const QString& localRoot, const QString& serverRoot)
    {
        const auto local = scanLocal(localRoot);
        auto connection = server().connect();
        // The local error is reported first; connection.error() is read only when the local scan
        // succeeded, and then the connection must be what failed. ADD_FAILURE is used because
        // ASSERT macros can't return a value.
        if (!local || !connection) {
            ADD_FAILURE() << "scan: " << (local ? connection.error() : local.error());
            return {};
        }
        const auto remote = runTask(scanRemote(*connection, serverRoot));
        // Closed before the result is looked at, so a failed scan doesn't leave the connection
        // open.
        runTask((*connection)->close());
        if (!remote) {
            ADD_FAILURE() << "scan: " << remote.error();
            return {};
        }
        const double tolerance = server().config().serverProtocol == ServerProtocol::sftp ? 2 : 60;
        // The first argument of plan is the source, so the two lists trade places with the
        // direction.
        return direction == MirrorPlanner::Direction::upload ? plan(*local, *remote, tolerance)
                                                             : plan(*remote, *local, tolerance);
    }

    // Makes the folders, then queues all copies and waits for them. Strays are not removed here,
    // so this suits only plans without any.
    void run(const Plan& planned, MirrorPlanner::Direction direction, const QString& localRoot, const QString& serverRoot)
    {
        const bool upload = direction == MirrorPlanner::Direction::upload;
        if (upload) {
            auto connection = server().connect();
            ASSERT_TRUE(connection.has_value()) << connection.error();
            // The plan lists a folder before its contents, so a parent exists by the time its
            // child is made.
            for (const QString& folder : planned.foldersToCreate) {
                const auto made = runTask((*connection)->makeDirectory(serverRoot + QLatin1Char('/') + folder));
                ASSERT_TRUE(made.has_value()) << made.error();
            }
            runTask((*connection)->close());
        } else {
            for (const QString& folder : planned.foldersToCreate)
                ASSERT_TRUE(QDir().mkpath(localRoot + QLatin1Char('/') + folder));
        }
        std::vector<TransferQueue::JobPointer> jobs;
        for (const Copy& copy : planned.copies) {
            // The source is read under its own spelling and written under destinationPath, which
            // may spell the same name differently.
            const QString source = (upload ? localRoot : serverRoot) + QLatin1Char('/') + copy.entry.relativePath;
            const QString destination = (upload ? serverRoot : localRoot) + QLatin1Char('/') + copy.destinationPath;
            // enqueueFile takes the server's path before the local one in both directions, so
            // destination and source swap places between the two calls.
            jobs.push_back(upload ? queue->enqueueFile(TransferJob::Direction::upload, server().config(), destination,
                                        source, copy.entry.size, std::nullopt, ConflictPolicy::replace)
                                  : queue->enqueueFile(TransferJob::Direction::download, server().config(), source,
                                        destination, copy.entry.size, copy.entry.modified, ConflictPolicy::replace));
        }
        ASSERT_TRUE(spinUntil([&] { return !queue->hasUnfinishedJobs(); }, 60));
        // A failed job is finished too, so an idle queue proves nothing about success and each
        // job's state is checked.
        for (const auto& job : jobs)
            EXPECT_EQ(job->state().kind(), TransferJob::State::Kind::completed) << job->remotePath().toStdString();
    }

    QTemporaryDir mine;
    std::shared_ptr<ConnectionPool> pool;
    std::unique_ptr<TransferQueue> queue;
};

// A changed file and a new one, spelled decomposed on the source side and composed on the
// destination (and the other way round): the run replaces the destination's files under their
// own names, and a second preview finds nothing to copy and no strays.
TEST_P(MirrorRun, ConvergesOverNamesSpelledOtherwiseOnEachSide)
{
    // The same visible name in two forms: three code points here, five in the decomposed one,
    // where each accent follows its letter.
    const QString composed = QStringLiteral("\u00C9t\u00E9");
    const QString decomposed = QStringLiteral("E\u0301te\u0301");
    const QString cafeComposed = QStringLiteral("caf\u00E9.txt");
    const QString cafeDecomposed = QStringLiteral("cafe\u0301.txt");
    for (const auto direction : {MirrorPlanner::Direction::upload, MirrorPlanner::Direction::download}) {
        const bool upload = direction == MirrorPlanner::Direction::upload;
        SCOPED_TRACE(storedName(direction).toStdString());
        const QString name = storedName(direction);
        const QString localRoot = mine.filePath(name);
        const QString serverRoot = server().remote(name);
        // The source's files, named as the source spells them; the destination holds older
        // copies under the other spelling.
        const auto sourceFile = [&](const QString& relative) {
            return upload ? localRoot + QLatin1Char('/') + relative : server().local(name + QLatin1Char('/') + relative);
        };
        const auto destinationFile = [&](const QString& relative) {
            return upload ? server().local(name + QLatin1Char('/') + relative) : localRoot + QLatin1Char('/') + relative;
        };
        const QString spelledBySource = upload ? decomposed : composed;
        const QString spelledByDestination = upload ? composed : decomposed;
        const QString cafeBySource = upload ? cafeDecomposed : cafeComposed;
        const QString cafeByDestination = upload ? cafeComposed : cafeDecomposed;
        ASSERT_TRUE(writeLocalFile(sourceFile(cafeBySource), "the new text"));
        ASSERT_TRUE(writeLocalFile(sourceFile(spelledBySource + "/kept.txt"), "same"));
        ASSERT_TRUE(writeLocalFile(sourceFile(spelledBySource + "/added.txt"), "added"));
        ASSERT_TRUE(writeLocalFile(sourceFile(spelledBySource + "/" + cafeBySource + ".d/deep.txt"), "deep"));
        // Of the four source files three need copying: the text has grown from 3 bytes to 12, and
        // added.txt and deep.txt are new. kept.txt has the same size, and its destination copy is
        // written later than the source's, so it stays.
        ASSERT_TRUE(writeLocalFile(destinationFile(cafeByDestination), "old"));
        ASSERT_TRUE(writeLocalFile(destinationFile(spelledByDestination + "/kept.txt"), "same"));

        const Plan first = preview(direction, localRoot, serverRoot);
        ASSERT_EQ(first.copies.size(), 3u) << testing::PrintToString(first.copies);
        EXPECT_TRUE(first.strays.empty()) << testing::PrintToString(first.strays);
        // An ASSERT inside run returns only from run; this wrapper stops the test as well.
        ASSERT_NO_FATAL_FAILURE(run(first, direction, localRoot, serverRoot));

        const Plan second = preview(direction, localRoot, serverRoot);
        EXPECT_TRUE(second.isEmpty()) << testing::PrintToString(second.copies) << testing::PrintToString(second.strays)
                                      << testing::PrintToString(second.foldersToCreate);
        // The three files copied and kept.txt.
        EXPECT_EQ(second.unchanged, 4);
        // Written over the destination's own files and into its own folder; no twin beside them.
        EXPECT_EQ(readLocalFile(destinationFile(cafeByDestination)), "the new text");
        EXPECT_FALSE(QFile::exists(destinationFile(cafeBySource)));
        EXPECT_EQ(readLocalFile(destinationFile(spelledByDestination + "/added.txt")), "added");
        // The path mixes both spellings: the outer folder was already there and keeps the
        // destination's, while the new folder inside it takes the source's.
        EXPECT_EQ(readLocalFile(destinationFile(spelledByDestination + "/" + cafeBySource + ".d/deep.txt")), "deep");
        EXPECT_FALSE(QFile::exists(destinationFile(spelledBySource)));
    }
}

// A derived fixture needs its own instantiation; the one for ScanRemote doesn't carry over to its
// tests.
INSTANTIATE_TEST_SUITE_P(Servers, MirrorRun,
    testing::Values(ServerFolderKind::proftpdFtp, ServerFolderKind::openSsh),
    [](const testing::TestParamInfo<ServerFolderKind>& info) { return serverFolderKindName(info.param); });
