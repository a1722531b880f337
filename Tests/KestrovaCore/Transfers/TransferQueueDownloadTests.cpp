#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "KestrovaCore/Safety/LocalPathSafety.h"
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
            localPath(name), false, total, std::nullopt);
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
        if (test.partialSize >= 0) {
            // What an earlier attempt received: the start of the same file (junk past its end).
            writeLocal(QStringLiteral("f") + LocalPathSafety::partialSuffix(),
                (content + bytesOf(500, 'z')).left(test.partialSize));
        }
        auto download = job(test.total, test.decision);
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
    writeLocal(QStringLiteral("f") + LocalPathSafety::partialSuffix(), bytesOf(400));
    auto download = job(1000);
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
        if (test.partial)
            writeLocal(QStringLiteral("f") + LocalPathSafety::partialSuffix(), "new");
        auto download = job(11, test.decision);
        std::stop_source stop;
        auto task = TransferQueueSteps::download(queue.get(), download, poolFor(server), stop.get_token());
        settle(20);
        if (test.asks) {
            ASSERT_EQ(download->state().kind(), Kind::waitingForDecision) << test.name;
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
