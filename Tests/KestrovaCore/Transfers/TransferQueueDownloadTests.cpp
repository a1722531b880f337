#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Transfers/PartialFile.h"
#include "KestrovaCore/Transfers/TransferQueueSteps.h"
#include "Support/QtPrinters.h"
#include "Support/TransferQueueHarness.h"

using namespace Kestrova;
using namespace KestrovaTest;
using Kind = TransferJob::State::Kind;
using State = TransferJob::State;

namespace {

class Download : public TransferQueueHarness {
protected:
    void SetUp() override
    {
        TransferQueueHarness::SetUp();
        server = newServer();
        fake = servers[server.id];
    }

    std::shared_ptr<TransferJob> job(std::optional<std::uint64_t> total, std::optional<ConflictPolicy> decision = std::nullopt,
        const QString& name = QStringLiteral("f"))
    {
        auto made = std::make_shared<TransferJob>(TransferJob::Direction::download, server, QStringLiteral("/f"),
            localPath(name), false, total, listedDate);
        made->setDecision(decision);
        made->setState(State::running());
        return made;
    }

    Result<State> attempt(const std::shared_ptr<TransferJob>& job)
    {
        std::stop_source stop;
        return QCoro::waitFor(TransferQueueSteps::download(queue.get(), job, poolFor(server), stop.get_token()));
    }

    QString partial(const QString& name = QStringLiteral("f")) const
    {
        return LocalPathSafety::partialPath(localPath(name));
    }

    // What an earlier attempt of `download` left: its partial file, with the queue's record.
    void leavePartial(const TransferJob& download, const QByteArray& bytes)
    {
        const QString path = LocalPathSafety::partialPath(download.localURL());
        QFile::remove(path);
        writeLocal(path.mid(local.path().size() + 1), bytes);
        recordOrigin(path, PartialFile::Origin{download.server().id, download.remotePath(), download.totalBytes(),
                               download.remoteModified()});
    }

    static void recordOrigin(const QString& path, const PartialFile::Origin& origin)
    {
        LocalFile::Handle file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC));
        ASSERT_GE(file.descriptor(), 0);
        ASSERT_TRUE(PartialFile::writeOrigin(file.descriptor(), path, origin));
    }

    const QDateTime listedDate = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

    ServerConfig server;
    std::shared_ptr<FakeTransferServer> fake;
};

} // namespace

TEST_F(Download, ContinuesOrRestartsThePartialFile)
{
    const auto content = bytesOf(1000);
    fake->addFile(QStringLiteral("/f"), content);
    struct Case {
        const char* name;
        int partialSize;
        std::optional<std::uint64_t> total;
        std::optional<ConflictPolicy> decision;
        std::uint64_t startsAt;
    };
    const Case cases[] = {
        {"no partial", -1, 1000, std::nullopt, 0},
        {"partial of 400", 400, 1000, std::nullopt, 400},
        {"partial larger than the file", 1200, 1000, std::nullopt, 0},
        {"partial complete", 1000, 1000, std::nullopt, 1000},
        {"size unknown", 700, std::nullopt, std::nullopt, 700},
        {"replace starts over", 400, 1000, ConflictPolicy::replace, 0},
    };
    for (const auto& test : cases) {
        QFile::remove(localPath(QStringLiteral("f")));
        QFile::remove(partial());
        auto download = job(test.total, test.decision);
        // What an earlier attempt received: the start of the same file (junk past its end).
        if (test.partialSize >= 0)
            leavePartial(*download, (content + bytesOf(500, 'z')).left(test.partialSize));
        std::vector<std::uint64_t> firstCounts;
        QObject::connect(download.get(), &TransferJob::bytesDoneChanged, [&] { firstCounts.push_back(download->bytesDone()); });
        const auto result = attempt(download);
        ASSERT_TRUE(result) << test.name << result.error();
        EXPECT_EQ(*result, State::completed()) << test.name;
        EXPECT_EQ(readLocal(QStringLiteral("f")), content) << test.name;
        EXPECT_FALSE(QFileInfo::exists(partial())) << test.name;
        EXPECT_EQ(download->totalBytes(), 1000u) << test.name;
        EXPECT_EQ(download->counter().read(), 1000u) << test.name;
        EXPECT_EQ(download->bytesDone(), test.startsAt) << test.name;
        EXPECT_EQ(download->detail(), QString()) << test.name;
    }
}

TEST_F(Download, ResumingSaysWhereItStarts)
{
    fake->addFile(QStringLiteral("/f"), bytesOf(1000));
    auto download = job(1000);
    leavePartial(*download, bytesOf(400));
    QStringList details;
    QObject::connect(download.get(), &TransferJob::detailChanged, [&] { details.append(download->detail()); });
    ASSERT_TRUE(attempt(download));
    ASSERT_EQ(details.size(), 2);
    EXPECT_TRUE(details[0].startsWith(QStringLiteral("Resuming from 400"))) << details[0].toStdString();
    EXPECT_EQ(fake->calls.last(), QStringLiteral("download /f"));
}

TEST_F(Download, AnExistingTargetIsAConflictUnlessThePartialFileIsContinued)
{
    fake->addFile(QStringLiteral("/f"), "new content");
    struct Case {
        const char* name;
        std::optional<ConflictPolicy> decision;
        bool partial;
        bool asks;
    };
    const Case cases[] = {
        {"no decision", std::nullopt, false, true},
        {"resume with a partial file", ConflictPolicy::resume, true, false},
        {"resume without one", ConflictPolicy::resume, false, true},
    };
    for (const auto& test : cases) {
        writeLocal(QStringLiteral("f"), "old");
        QFile::remove(partial());
        auto download = job(11, test.decision);
        if (test.partial)
            leavePartial(*download, "new");
        std::stop_source stop;
        auto task = TransferQueueSteps::download(queue.get(), download, poolFor(server), stop.get_token());
        if (test.asks) {
            // The look at the disk runs on a worker: real time passes.
            ASSERT_TRUE(spinUntil([&] { return download->state().kind() == Kind::waitingForDecision; })) << test.name;
            const auto& conflict = download->state().conflict();
            EXPECT_EQ(conflict.name, QStringLiteral("f"));
            EXPECT_EQ(conflict.existingSize, 3u);
            EXPECT_EQ(conflict.incomingSize, 11u);
            EXPECT_FALSE(conflict.canResume);
            queue->resolve(*download, ConflictPolicy::skip, false);
            const auto result = QCoro::waitFor(std::move(task));
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, State::skipped());
            EXPECT_EQ(readLocal(QStringLiteral("f")), QByteArray("old")) << test.name;
            EXPECT_EQ(QFileInfo::exists(partial()), test.partial) << test.name;
        } else {
            const auto result = QCoro::waitFor(std::move(task));
            ASSERT_TRUE(result) << test.name;
            EXPECT_EQ(readLocal(QStringLiteral("f")), QByteArray("new content")) << test.name;
        }
    }
}

TEST_F(Download, KeepBothWritesToTheNextFreeName)
{
    fake->addFile(QStringLiteral("/f"), "incoming");
    writeLocal(QStringLiteral("a.txt"), "one");
    writeLocal(QStringLiteral("a 2.txt"), "two");
    auto download = job(8, ConflictPolicy::keepBoth, QStringLiteral("a.txt"));
    ASSERT_TRUE(attempt(download));
    EXPECT_EQ(download->localURL(), localPath(QStringLiteral("a 3.txt")));
    EXPECT_EQ(download->name(), QStringLiteral("a 3.txt"));
    EXPECT_EQ(readLocal(QStringLiteral("a 3.txt")), QByteArray("incoming"));
    EXPECT_EQ(readLocal(QStringLiteral("a.txt")), QByteArray("one"));
}

TEST_F(Download, AFolderAtTheTargetIsNeverReplaced)
{
    fake->addFile(QStringLiteral("/f"), "x");
    QDir().mkpath(localPath(QStringLiteral("f")));
    for (const auto decision : {std::optional<ConflictPolicy>(ConflictPolicy::replace), std::optional(ConflictPolicy::resume)}) {
        // Also when a partial file would be continued.
        writeLocal(QStringLiteral("f") + LocalPathSafety::partialSuffix(), "");
        const auto result = attempt(job(1, decision));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), RemoteError::alreadyExists(localPath(QStringLiteral("f"))));
        EXPECT_EQ(fake->callCount(QStringLiteral("download")), 0);
    }
}

TEST_F(Download, ReplacesTheTargetInOneRename)
{
    fake->addFile(QStringLiteral("/f"), "fresh");
    writeLocal(QStringLiteral("f"), "old");
    // A second name for the old file: a rename gives the target a new file, so the old one
    // (still open in some program) keeps its bytes.
    ASSERT_EQ(::link(QFile::encodeName(localPath(QStringLiteral("f"))).constData(),
                  QFile::encodeName(localPath(QStringLiteral("old-link"))).constData()),
        0);
    struct stat before {};
    ::stat(QFile::encodeName(localPath(QStringLiteral("f"))).constData(), &before);
    ASSERT_TRUE(attempt(job(5, ConflictPolicy::replace)));
    struct stat after {};
    ::stat(QFile::encodeName(localPath(QStringLiteral("f"))).constData(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(readLocal(QStringLiteral("f")), QByteArray("fresh"));
    EXPECT_EQ(readLocal(QStringLiteral("old-link")), QByteArray("old"));
}

TEST_F(Download, ASizeThatChangedOnTheServerIsFetchedAgainFromThePartialFile)
{
    // Listed at 10 and at 20 bytes; the file has 15 now.
    fake->addFile(QStringLiteral("/f"), bytesOf(15));
    for (const std::uint64_t listed : {10u, 20u}) {
        QFile::remove(localPath(QStringLiteral("f")));
        auto download = job(listed);
        const auto result = attempt(download);
        ASSERT_TRUE(result) << listed << result.error();
        EXPECT_EQ(download->totalBytes(), 15u);
        EXPECT_EQ(readLocal(QStringLiteral("f")), bytesOf(15));
    }
}

TEST_F(Download, ReceivingLessThanAnUnchangedFileIsALostConnectionOrIncomplete)
{
    fake->addFile(QStringLiteral("/f"), bytesOf(30));
    // Ended early after 10 bytes: the connection was lost, and a retry goes on from there.
    fake->shortenCall(QStringLiteral("download"), 10);
    const auto cut = attempt(job(30));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), RemoteError::disconnected());
    EXPECT_EQ(QFileInfo(partial()).size(), 10);
    EXPECT_FALSE(localExists(QStringLiteral("f")));

    // Nothing more arrives: the server keeps sending less than the file it lists.
    fake->shortenCall(QStringLiteral("download"), 0);
    const auto stuck = attempt(job(30));
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error(), RemoteError::serverRefused(
        QStringLiteral("The download is incomplete: received 10 of 30 bytes. Retry to resume it.")));

    ASSERT_TRUE(attempt(job(30)));
    EXPECT_EQ(readLocal(QStringLiteral("f")), bytesOf(30));
}

TEST_F(Download, KeepsTheServersDateWhenAsked)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    fake->addFile(QStringLiteral("/f"), "x");
    for (const bool preserve : {true, false}) {
        auto changed = settings;
        changed.preserveModificationDates = preserve;
        queue->setSettings(changed);
        QFile::remove(localPath(QStringLiteral("f")));
        auto download = job(1);
        download->setRemoteModified(date);
        ASSERT_TRUE(attempt(download));
        const auto modified = QFileInfo(localPath(QStringLiteral("f"))).lastModified().toUTC();
        EXPECT_EQ(modified == date, preserve) << preserve;
    }
}

namespace {

// Downloads through the whole queue, for what a partial file left by one job means to another.
class PartialFiles : public Download {
protected:
    void SetUp() override
    {
        Download::SetUp();
        settings.automaticRetries = 0;
        makeQueue();
    }

    std::shared_ptr<TransferJob> enqueue(const QString& remotePath, const QString& localName, qint64 size,
        const QDateTime& modified, std::optional<ConflictPolicy> decision = std::nullopt)
    {
        return queue->enqueueFile(TransferJob::Direction::download, server, remotePath, localPath(localName),
            static_cast<std::uint64_t>(size), modified, decision);
    }

    // A download of `remotePath` that fails for good after 40 bytes, leaving them in its
    // partial file.
    void failAfter40Bytes(const QString& remotePath, const QString& localName, qint64 size, const QDateTime& modified)
    {
        fake->failCall(QStringLiteral("download"), RemoteError::serverRefused(QStringLiteral("Refused.")), 0, 40);
        auto failed = enqueue(remotePath, localName, size, modified);
        ASSERT_TRUE(finishes(*failed));
        ASSERT_EQ(failed->state().kind(), Kind::failed);
        ASSERT_EQ(QFileInfo(LocalPathSafety::partialPath(localPath(localName))).size(), 40);
    }

    QStringList leftInFolder(const QString& folder) const
    {
        return QDir(localPath(folder)).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    }
};

} // namespace

// A partial file holds the start of one remote file as it was: only a download of that same
// file, unchanged, continues it; any other starts over, and the result is byte for byte the
// file it fetched.
TEST_F(PartialFiles, APartialFileIsContinuedOnlyByTheDownloadItBelongsTo)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC);
    struct Case {
        const char* name;
        const char* secondPath;
        QByteArray secondContent;
        QDateTime secondDate;
    };
    const Case cases[] = {
        // Same size, same date: only the path tells them apart.
        {"another file of the same name", "/b/index.html", bytesOf(100, 'B'), date},
        {"the same file rewritten with the same size", "/a/index.html", bytesOf(100, 'C'), date.addSecs(60)},
        {"the same file rewritten with another size", "/a/index.html", bytesOf(120, 'D'), date},
    };
    int number = 0;
    for (const auto& test : cases) {
        const QString folder = QStringLiteral("case%1").arg(++number);
        fake->addFile(QStringLiteral("/a/index.html"), bytesOf(100, 'A'), date);
        failAfter40Bytes(QStringLiteral("/a/index.html"), folder + QStringLiteral("/index.html"), 100, date);

        const QString second = QString::fromLatin1(test.secondPath);
        fake->addFile(second, test.secondContent, test.secondDate);
        auto job = enqueue(second, folder + QStringLiteral("/index.html"), test.secondContent.size(), test.secondDate);
        ASSERT_TRUE(finishes(*job)) << test.name;
        EXPECT_EQ(job->state(), State::completed()) << test.name << " " << job->detail().toStdString();
        EXPECT_EQ(readLocal(folder + QStringLiteral("/index.html")), test.secondContent) << test.name;
        EXPECT_EQ(leftInFolder(folder), QStringList{QStringLiteral("index.html")}) << test.name;
    }
}

// A file the queue did not make, here the server's own file that happens to carry the partial
// suffix, is never continued, cut, renamed or removed as a partial file: the download beside it
// uses a partial name of its own, also when it is cancelled.
TEST_F(PartialFiles, AFileTheQueueDidNotMakeIsNeverTakenForAPartialFile)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC);
    const QString suffixed = QStringLiteral("a") + LocalPathSafety::partialSuffix();
    fake->addFile(QStringLiteral("/d/a"), bytesOf(100, 'a'), date);
    fake->addFile(QStringLiteral("/d/") + suffixed, bytesOf(30, 'p'), date);
    auto first = enqueue(QStringLiteral("/d/") + suffixed, QStringLiteral("d/") + suffixed, 30, date);
    auto second = enqueue(QStringLiteral("/d/a"), QStringLiteral("d/a"), 100, date);
    ASSERT_TRUE(finishes(*first));
    ASSERT_TRUE(finishes(*second));
    EXPECT_EQ(first->state(), State::completed());
    EXPECT_EQ(second->state(), State::completed()) << second->detail().toStdString();
    EXPECT_EQ(readLocal(QStringLiteral("d/a")), bytesOf(100, 'a'));
    EXPECT_EQ(readLocal(QStringLiteral("d/") + suffixed), bytesOf(30, 'p'));

    // Cancelled halfway, the download removes its own partial file and nothing else.
    QFile::remove(localPath(QStringLiteral("d/a")));
    auto hold = fake->holdCall(QStringLiteral("download"));
    auto cancelled = enqueue(QStringLiteral("/d/a"), QStringLiteral("d/a"), 100, date);
    ASSERT_TRUE(spinUntil([&] { return hold->reached(); }));
    EXPECT_EQ(leftInFolder(QStringLiteral("d")),
        (QStringList{QStringLiteral("a-2") + LocalPathSafety::partialSuffix(), suffixed}));
    queue->cancel(*cancelled);
    ASSERT_TRUE(finishes(*cancelled));
    EXPECT_EQ(cancelled->state(), State::cancelled());
    EXPECT_EQ(leftInFolder(QStringLiteral("d")), QStringList{suffixed});
    EXPECT_EQ(readLocal(QStringLiteral("d/") + suffixed), bytesOf(30, 'p'));
}

// A job cancelled before it wrote anything leaves another job's partial file alone, and that
// job continues it later.
TEST_F(PartialFiles, CancellingADownloadRemovesOnlyThePartialFileItWrote)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC);
    fake->addFile(QStringLiteral("/a/index.html"), bytesOf(100, 'A'), date);
    fake->addFile(QStringLiteral("/b/index.html"), bytesOf(100, 'B'), date);
    failAfter40Bytes(QStringLiteral("/a/index.html"), QStringLiteral("index.html"), 100, date);
    auto failed = queue->jobs().back();

    // The second job asks about the file already at its target, and is cancelled there.
    writeLocal(QStringLiteral("index.html"), "mine");
    auto second = enqueue(QStringLiteral("/b/index.html"), QStringLiteral("index.html"), 100, date);
    ASSERT_TRUE(spinUntil([&] { return second->state().kind() == Kind::waitingForDecision; }));
    queue->cancel(*second);
    ASSERT_TRUE(finishes(*second));
    EXPECT_EQ(second->state(), State::cancelled());
    EXPECT_EQ(readLocal(QStringLiteral("index.html") + LocalPathSafety::partialSuffix()), bytesOf(40, 'A'));

    QFile::remove(localPath(QStringLiteral("index.html")));
    std::vector<std::uint64_t> progress;
    QObject::connect(failed.get(), &TransferJob::bytesDoneChanged, [&] { progress.push_back(failed->bytesDone()); });
    queue->retry(*failed);
    ASSERT_TRUE(finishes(*failed));
    EXPECT_EQ(failed->state(), State::completed());
    EXPECT_EQ(readLocal(QStringLiteral("index.html")), bytesOf(100, 'A'));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 40u);
}

// What someone else put at the partial name in a shared folder is never written through: not a
// link to another file, not a link to another download's partial file, not a link to nowhere,
// not a named pipe.
TEST_F(Download, NothingPlantedAtThePartialNameIsWrittenThrough)
{
    fake->addFile(QStringLiteral("/f"), bytesOf(50, 'n'));
    writeLocal(QStringLiteral("elsewhere/precious"), "precious bytes");
    const QString precious = localPath(QStringLiteral("elsewhere/precious"));
    const QString nowhere = localPath(QStringLiteral("elsewhere/new"));
    const QString otherPartial = localPath(QStringLiteral("elsewhere/other") + LocalPathSafety::partialSuffix());
    writeLocal(QStringLiteral("elsewhere/other") + LocalPathSafety::partialSuffix(), "another download's bytes");
    recordOrigin(otherPartial, PartialFile::Origin{server.id, QStringLiteral("/other"), 100, listedDate});
    struct Case {
        const char* name;
        std::function<bool(const QString& path)> plant;
    };
    const Case cases[] = {
        {"a link to a file", [&](const QString& path) { return QFile::link(precious, path); }},
        {"a link to a partial file", [&](const QString& path) { return QFile::link(otherPartial, path); }},
        {"a link to nowhere", [&](const QString& path) { return QFile::link(nowhere, path); }},
        {"a named pipe", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
    };
    int number = 0;
    for (const auto& test : cases) {
        const QString name = QStringLiteral("case%1").arg(++number);
        ASSERT_TRUE(test.plant(partial(name))) << test.name;
        const auto result = attempt(job(50, std::nullopt, name));
        ASSERT_TRUE(result) << test.name << " " << result.error();
        EXPECT_EQ(readLocal(name), bytesOf(50, 'n')) << test.name;
        EXPECT_FALSE(QFileInfo(localPath(name)).isSymLink()) << test.name;
        EXPECT_TRUE(QFileInfo(partial(name)).isSymLink() || QFileInfo(partial(name)).exists()) << test.name;
        EXPECT_EQ(readLocal(QStringLiteral("elsewhere/precious")), QByteArray("precious bytes")) << test.name;
        EXPECT_EQ(readLocal(QStringLiteral("elsewhere/other") + LocalPathSafety::partialSuffix()),
            QByteArray("another download's bytes"))
            << test.name;
        EXPECT_FALSE(QFileInfo::exists(nowhere)) << test.name;
        EXPECT_FALSE(QFileInfo::exists(PartialFile::candidatePath(localPath(name), 2))) << test.name;
    }
}

// A folder where strangers' files hold more partial names than a first look covers: the download
// goes on to further names, writes none of theirs, and leaves only its own file behind.
TEST_F(Download, StrangersFilesAtManyPartialNamesArePassedOver)
{
    fake->addFile(QStringLiteral("/f"), bytesOf(40, 's'), listedDate);
    constexpr int taken = 6;
    for (int number = 1; number <= taken; ++number) {
        QFile stranger(PartialFile::candidatePath(localPath(QStringLiteral("f")), number));
        ASSERT_TRUE(stranger.open(QIODevice::WriteOnly));
        stranger.write("not the queue's");
    }
    ASSERT_TRUE(attempt(job(40)));
    EXPECT_EQ(readLocal(QStringLiteral("f")), bytesOf(40, 's'));
    for (int number = 1; number <= taken; ++number) {
        QFile stranger(PartialFile::candidatePath(localPath(QStringLiteral("f")), number));
        ASSERT_TRUE(stranger.open(QIODevice::ReadOnly)) << number;
        EXPECT_EQ(stranger.readAll(), QByteArray("not the queue's")) << number;
    }
    EXPECT_FALSE(QFileInfo::exists(PartialFile::candidatePath(localPath(QStringLiteral("f")), taken + 1)));
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden).size(), taken + 1);
}

// The record of a partial file is an attribute of the file where the file system takes one,
// else a file beside it; either speaks only for the file it was written on, and neither stays
// behind once the download is in place.
TEST_F(Download, ThePartialFilesRecordSpeaksOnlyForItsOwnFile)
{
    fake->addFile(QStringLiteral("/f"), bytesOf(100, 'r'), listedDate);
    for (const auto store : {PartialFile::RecordStore::attribute, PartialFile::RecordStore::besideFile}) {
        const char* label = store == PartialFile::RecordStore::attribute ? "attribute" : "file beside";
        auto download = job(100);
        const PartialFile::Origin origin{server.id, QStringLiteral("/f"), 100, listedDate};
        writeLocal(QStringLiteral("f") + LocalPathSafety::partialSuffix(), bytesOf(100, 'r').left(60));
        {
            LocalFile::Handle file(::open(QFile::encodeName(partial()).constData(), O_RDWR | O_CLOEXEC));
            ASSERT_TRUE(PartialFile::writeOrigin(file.descriptor(), partial(), origin, store)) << label;
            const auto recorded = PartialFile::readOrigin(file.descriptor(), partial());
            ASSERT_TRUE(recorded) << label;
            EXPECT_TRUE(recorded->matches(origin)) << label;
            const PartialFile::Origin others[] = {
                {QUuid::createUuid(), origin.remotePath, origin.size, origin.modified},
                {origin.server, QStringLiteral("/g"), origin.size, origin.modified},
                {origin.server, origin.remotePath, 101, origin.modified},
                {origin.server, origin.remotePath, std::nullopt, origin.modified},
                {origin.server, origin.remotePath, origin.size, listedDate.addSecs(1)},
            };
            for (const auto& other : others)
                EXPECT_FALSE(recorded->matches(other)) << label << " " << other.remotePath.toStdString();
        }
        // Another file put at the name (a new inode) carries no record.
        const QString moved = localPath(QStringLiteral("moved"));
        ASSERT_TRUE(QFile::rename(partial(), moved));
        writeLocal(QStringLiteral("f") + LocalPathSafety::partialSuffix(), "someone else's");
        {
            LocalFile::Handle file(::open(QFile::encodeName(partial()).constData(), O_RDONLY | O_CLOEXEC));
            EXPECT_FALSE(PartialFile::readOrigin(file.descriptor(), partial())) << label;
        }
        QFile::remove(partial());
        ASSERT_TRUE(QFile::rename(moved, partial()));

        std::vector<std::uint64_t> progress;
        QObject::connect(download.get(), &TransferJob::bytesDoneChanged, [&] { progress.push_back(download->bytesDone()); });
        ASSERT_TRUE(attempt(download)) << label;
        ASSERT_FALSE(progress.empty()) << label;
        EXPECT_EQ(progress.front(), 60u) << label;
        EXPECT_EQ(readLocal(QStringLiteral("f")), bytesOf(100, 'r')) << label;
        EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f")}) << label;
        EXPECT_EQ(::getxattr(QFile::encodeName(localPath(QStringLiteral("f"))).constData(), "user.kestrova.partial-origin",
                      nullptr, 0),
            -1)
            << label;
        QFile::remove(localPath(QStringLiteral("f")));
    }
}

namespace {

// Keeps the queue's disk worker busy until released (or the test ends), so a test can see
// which steps wait for it.
class HeldDiskWorker {
public:
    explicit HeldDiskWorker(TransferQueue& queue)
    {
        QtConcurrent::run(&TransferQueueSteps::localFileWorkers(queue), [this] { gate_.acquire(); });
    }
    ~HeldDiskWorker() { release(); }
    void release()
    {
        if (!released_)
            gate_.release();
        released_ = true;
    }

private:
    QSemaphore gate_;
    bool released_ = false;
};

} // namespace

// A download's steps on the local disk (its folder, the look at its target, its partial file,
// the rename, a cancel's removal) never run on the UI thread: while the disk worker is busy, the
// job waits for it and the event loop goes on.
TEST_F(PartialFiles, ADownloadsDiskStepsRunOffTheUIThread)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC);
    fake->addFile(QStringLiteral("/f"), bytesOf(10, 'f'), date);
    auto held = std::make_unique<HeldDiskWorker>(*queue);
    auto job = enqueue(QStringLiteral("/f"), QStringLiteral("deep/er/f"), 10, date);
    bool ticked = false;
    QTimer::singleShot(50, [&] { ticked = true; });
    ASSERT_TRUE(spinUntil([&] { return ticked; }));
    EXPECT_FALSE(QFileInfo::exists(localPath(QStringLiteral("deep"))));
    EXPECT_EQ(fake->callCount(QStringLiteral("download")), 0);
    EXPECT_EQ(job->state(), State::running());
    held->release();
    ASSERT_TRUE(finishes(*job));
    EXPECT_EQ(job->state(), State::completed());
    EXPECT_EQ(readLocal(QStringLiteral("deep/er/f")), bytesOf(10, 'f'));

    // A cancelled download ends once its partial file is gone, removed off the UI thread.
    auto transfer = fake->holdCall(QStringLiteral("download"));
    auto cancelled = enqueue(QStringLiteral("/f"), QStringLiteral("g"), 10, date);
    ASSERT_TRUE(spinUntil([&] { return transfer->reached(); }));
    held = std::make_unique<HeldDiskWorker>(*queue);
    queue->cancel(*cancelled);
    settle();
    EXPECT_FALSE(cancelled->state().isFinished());
    EXPECT_TRUE(localExists(QStringLiteral("g") + LocalPathSafety::partialSuffix()));
    held->release();
    ASSERT_TRUE(finishes(*cancelled));
    EXPECT_EQ(cancelled->state(), State::cancelled());
    EXPECT_FALSE(localExists(QStringLiteral("g") + LocalPathSafety::partialSuffix()));
}

// The flush and the rename need no connection: a download gives its connection back, and its
// slot to the next queued job, as soon as its last byte has arrived, and is completed only once
// its file is in place.
TEST_F(PartialFiles, TheConnectionGoesBackBeforeTheFileIsPutInPlace)
{
    settings.connectionsPerServer = 1;
    makeQueue();
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC);
    fake->addFile(QStringLiteral("/one"), bytesOf(10, '1'), date);
    fake->addFile(QStringLiteral("/two"), bytesOf(10, '2'), date);
    auto receiving = fake->holdCall(QStringLiteral("download"));
    auto one = enqueue(QStringLiteral("/one"), QStringLiteral("one"), 10, date);
    auto two = enqueue(QStringLiteral("/two"), QStringLiteral("two"), 10, date);
    ASSERT_TRUE(spinUntil([&] { return receiving->reached(); }));
    // The second readies its partial file meanwhile, and stays queued.
    ASSERT_TRUE(spinUntil([&] { return localExists(QStringLiteral("two") + LocalPathSafety::partialSuffix()); }));
    settle();
    EXPECT_EQ(two->state(), State::queued());
    EXPECT_EQ(TransferQueueSteps::runningCount(*queue, server.id), 1);

    // The first file cannot be put in place while the disk worker is held; its connection
    // carries the second file meanwhile.
    auto receivingSecond = fake->holdCall(QStringLiteral("download"));
    HeldDiskWorker held(*queue);
    receiving->release();
    ASSERT_TRUE(spinUntil([&] { return receivingSecond->reached(); }));
    EXPECT_EQ(two->state(), State::running());
    EXPECT_EQ(pools.at(server.id)->busyCount(), 1);
    EXPECT_EQ(TransferQueueSteps::runningCount(*queue, server.id), 1);
    EXPECT_EQ(one->state(), State::running());
    EXPECT_FALSE(localExists(QStringLiteral("one")));

    held.release();
    receivingSecond->release();
    ASSERT_TRUE(finishes(*one));
    ASSERT_TRUE(finishes(*two));
    EXPECT_EQ(one->state(), State::completed());
    EXPECT_EQ(two->state(), State::completed());
    EXPECT_EQ(readLocal(QStringLiteral("one")), bytesOf(10, '1'));
    EXPECT_EQ(readLocal(QStringLiteral("two")), bytesOf(10, '2'));
    EXPECT_EQ(TransferQueueSteps::runningCount(*queue, server.id), 0);
}

// While every slot is taken, the next downloads in line ready their partial files and stay
// queued. A cancel ends such a job at once, as any queued job, and its partial file goes; one
// whose target is taken asks only once it has its slot, about the target as it is then.
TEST_F(PartialFiles, QueuedDownloadsReadyTheirPartialFilesWhileEverySlotIsTaken)
{
    settings.connectionsPerServer = 1;
    settings.conflictPolicy = ConflictPolicy::ask;
    makeQueue();
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC);
    for (const auto* name : {"/one", "/two", "/three"})
        fake->addFile(QString::fromLatin1(name), bytesOf(10, name[1]), date);
    writeLocal(QStringLiteral("three"), "mine");
    auto receiving = fake->holdCall(QStringLiteral("download"));
    auto one = enqueue(QStringLiteral("/one"), QStringLiteral("one"), 10, date);
    auto two = enqueue(QStringLiteral("/two"), QStringLiteral("two"), 10, date);
    auto three = enqueue(QStringLiteral("/three"), QStringLiteral("three"), 10, date);
    ASSERT_TRUE(spinUntil([&] { return receiving->reached(); }));
    settleDiskSteps();
    EXPECT_TRUE(localExists(QStringLiteral("two") + LocalPathSafety::partialSuffix()));
    EXPECT_FALSE(localExists(QStringLiteral("three") + LocalPathSafety::partialSuffix()));
    EXPECT_EQ(two->state(), State::queued());
    EXPECT_EQ(three->state(), State::queued());
    EXPECT_EQ(queue->activeCount(), 1);

    queue->cancel(*two);
    EXPECT_EQ(two->state(), State::cancelled());
    ASSERT_TRUE(spinUntil([&] { return !localExists(QStringLiteral("two") + LocalPathSafety::partialSuffix()); }));
    // The cancelled one may be queued again at once; it keeps its place in line.
    queue->retry(*two);
    EXPECT_EQ(two->state(), State::queued());

    // The target of the third is free by the time it has its slot: nothing to ask.
    QFile::remove(localPath(QStringLiteral("three")));
    receiving->release();
    ASSERT_TRUE(finishes(*one));
    ASSERT_TRUE(finishes(*two));
    ASSERT_TRUE(finishes(*three));
    EXPECT_EQ(two->state(), State::completed());
    EXPECT_EQ(three->state(), State::completed());
    EXPECT_EQ(readLocal(QStringLiteral("two")), bytesOf(10, 't'));
    EXPECT_EQ(readLocal(QStringLiteral("three")), bytesOf(10, 't'));
    EXPECT_EQ(fake->calls.filter(QStringLiteral("download ")),
        (QStringList{QStringLiteral("download /one"), QStringLiteral("download /two"), QStringLiteral("download /three")}));
    EXPECT_EQ(leftInFolder(QString()), (QStringList{QStringLiteral("one"), QStringLiteral("three"), QStringLiteral("two")}));
}

// The end of the application keeps the partial files that hold bytes, to be continued next
// time: the one being received, and one an earlier run left that a readying job had taken up.
// The empty one of a job that was still readying goes.
TEST_F(PartialFiles, TheEndOfTheApplicationKeepsOnlyPartialFilesThatHoldBytes)
{
    settings.connectionsPerServer = 1;
    makeQueue();
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC);
    for (const auto* name : {"/one", "/two", "/three"})
        fake->addFile(QString::fromLatin1(name), bytesOf(100, name[1]), date);
    failAfter40Bytes(QStringLiteral("/three"), QStringLiteral("three"), 100, date);
    const auto partialOf = [](const char* name) { return QString::fromLatin1(name) + LocalPathSafety::partialSuffix(); };

    auto receiving = fake->holdCall(QStringLiteral("download"));
    auto one = enqueue(QStringLiteral("/one"), QStringLiteral("one"), 100, date);
    auto two = enqueue(QStringLiteral("/two"), QStringLiteral("two"), 100, date);
    auto three = enqueue(QStringLiteral("/three"), QStringLiteral("three"), 100, date);
    ASSERT_TRUE(spinUntil([&] { return receiving->reached(); }));
    settleDiskSteps();
    ASSERT_TRUE(localExists(partialOf("two")));

    queue->shutDown();
    receiving->release();
    ASSERT_TRUE(spinUntil([&] { return !queue->hasRunningTasks(); }));
    EXPECT_TRUE(localExists(partialOf("one")));
    EXPECT_FALSE(localExists(partialOf("two")));
    EXPECT_EQ(readLocal(partialOf("three")), bytesOf(40, 't'));
}

// The attribute holds a digest of the origin, small enough to stay inside the file's inode
// (a whole origin took a disk block of its own for every file). A whole origin, as earlier
// versions wrote it, still makes the file the queue's, and the download continues it.
TEST_F(Download, AnAttributeRecordIsSmallAndAWholeOneStillCounts)
{
    fake->addFile(QStringLiteral("/f"), bytesOf(100, 'r'), listedDate);
    const PartialFile::Origin origin{server.id, QStringLiteral("/f"), 100, listedDate};
    writeLocal(QStringLiteral("f") + LocalPathSafety::partialSuffix(), bytesOf(100, 'r').left(60));
    {
        LocalFile::Handle file(::open(QFile::encodeName(partial()).constData(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(PartialFile::writeOrigin(file.descriptor(), partial(), origin));
        char value[4096];
        const auto length = ::fgetxattr(file.descriptor(), "user.kestrova.partial-origin", value, sizeof value);
        if (length < 0)
            GTEST_SKIP() << "this file system keeps no extended attributes";
        EXPECT_LE(length, 32);

        const QByteArray whole = QStringLiteral(R"({"modified":"%1","path":"/f","server":"%2","size":"100"})")
                                     .arg(listedDate.toMSecsSinceEpoch())
                                     .arg(server.id.toString(QUuid::WithoutBraces))
                                     .toUtf8();
        ASSERT_EQ(::fsetxattr(file.descriptor(), "user.kestrova.partial-origin", whole.constData(),
                      static_cast<size_t>(whole.size()), 0),
            0);
        const auto recorded = PartialFile::readOrigin(file.descriptor(), partial());
        ASSERT_TRUE(recorded);
        EXPECT_TRUE(recorded->matches(origin));
        EXPECT_FALSE(recorded->matches(PartialFile::Origin{server.id, QStringLiteral("/f"), 100, listedDate.addSecs(1)}));
    }
    auto download = job(100);
    std::vector<std::uint64_t> counts;
    QObject::connect(download.get(), &TransferJob::bytesDoneChanged, [&] { counts.push_back(download->bytesDone()); });
    ASSERT_TRUE(attempt(download));
    EXPECT_EQ(readLocal(QStringLiteral("f")), bytesOf(100, 'r'));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 60u);
}
