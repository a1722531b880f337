/*
 * Drives the upload step of the transfer queue against a fake server and compares what the server
 * holds, what it was called with and how the job ends. Most tests build a running job by hand and
 * pass it straight to TransferQueueSteps::upload, so the returned state or error can be checked
 * without the queue's scheduling. The last test enqueues jobs instead, because slots and sending
 * order belong to the queue. Local files are written before the attempt that reads them, and the
 * fake's files, links and shortened or held calls are set up before the upload they affect.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include "KestrovaCore/Transfers/TransferQueueSteps.h"
#include "Support/QtPrinters.h"
#include "Support/TransferQueueHarness.h"

using namespace Kestrova;
using namespace KestrovaTest;
using Kind = TransferJob::State::Kind;
using State = TransferJob::State;

namespace {

// Adds one server with a folder /d to the queue harness. job() and attempt() both rely on the
// members that SetUp() fills.
class Upload : public TransferQueueHarness {
protected:
    void SetUp() override
    {
        TransferQueueHarness::SetUp();
        // newServer() has to come before the lookup, which uses the new server's id to get the
        // fake that stands behind it. The test then shapes that fake directly.
        server = newServer();
        fake = servers[server.id];
        fake->addFolder(QStringLiteral("/d"));
    }

    std::shared_ptr<TransferJob> job(const QString& local, const QString& remote,
        std::optional<ConflictPolicy> decision = std::nullopt)
    {
        auto made = std::make_shared<TransferJob>(
            TransferJob::Direction::upload, server, remote, localPath(local), false, std::nullopt, std::nullopt);
        made->setDecision(decision);
        // The job never enters the queue's list here, so the state it would have when its turn
        // comes is set by hand.
        made->setState(State::running());
        return made;
    }

    // Blocks until the attempt ends, so it suits jobs that need no answer from the user. One that
    // stops to ask about a conflict would wait here forever; such a test starts the task itself
    // and resolves the question.
    Result<State> attempt(const std::shared_ptr<TransferJob>& job)
    {
        std::stop_source stop;
        return QCoro::waitFor(TransferQueueSteps::upload(queue.get(), job, poolFor(server), stop.get_token()));
    }

    ServerConfig server;
    std::shared_ptr<FakeTransferServer> fake;
};

} // namespace

TEST_F(Upload, SendsTheWholeFileOrTheRestAfterAShorterRemoteCopy)
{
    const auto content = bytesOf(100);
    writeLocal(QStringLiteral("a"), content);
    auto fresh = job(QStringLiteral("a"), QStringLiteral("/d/new"));
    ASSERT_TRUE(attempt(fresh));
    EXPECT_EQ(fake->content(QStringLiteral("/d/new")), content);
    EXPECT_EQ(fresh->totalBytes(), 100u);

    // Forty of the hundred bytes are already there, so resuming has to add the other sixty and
    // leave the first forty in place.
    fake->addFile(QStringLiteral("/d/part"), content.left(40));
    auto resumed = job(QStringLiteral("a"), QStringLiteral("/d/part"), ConflictPolicy::resume);
    std::vector<std::uint64_t> starts;
    QObject::connect(resumed.get(), &TransferJob::bytesDoneChanged, [&] { starts.push_back(resumed->bytesDone()); });
    ASSERT_TRUE(attempt(resumed));
    EXPECT_EQ(fake->content(QStringLiteral("/d/part")), content);
    // bytesDone is announced once, with the starting offset of 40. Progress while sending is read
    // from the counter, which includes the resumed part and therefore ends at 100, not 60.
    EXPECT_EQ(starts, std::vector<std::uint64_t>{40});
    EXPECT_EQ(resumed->counter().read(), 100u);
}

TEST_F(Upload, ARemoteCopyThatCannotBeContinuedAsks)
{
    writeLocal(QStringLiteral("a"), bytesOf(100));
    struct Case {
        const char* name;
        int remoteSize;
    };
    // Against a local file of 100 bytes, resuming needs a remote size above 0 and below 100. These
    // are the two bounds and a size past the upper one.
    const Case cases[] = {{"equal", 100}, {"empty", 0}, {"larger", 150}};
    for (const auto& test : cases) {
        fake->addFile(QStringLiteral("/d/a"), bytesOf(test.remoteSize, 'r'));
        auto upload = job(QStringLiteral("a"), QStringLiteral("/d/a"), ConflictPolicy::resume);
        std::stop_source stop;
        // Started without waiting, since the task suspends on its question. The event loop then
        // runs inside spinUntil until the job asks, and the answer given below lets the task
        // finish.
        auto task = TransferQueueSteps::upload(queue.get(), upload, poolFor(server), stop.get_token());
        ASSERT_TRUE(spinUntil([&] { return upload->state().kind() == Kind::waitingForDecision; })) << test.name;
        const auto& conflict = upload->state().conflict();
        EXPECT_FALSE(conflict.canResume) << test.name;
        EXPECT_EQ(conflict.existingSize, static_cast<std::uint64_t>(test.remoteSize));
        EXPECT_EQ(conflict.incomingSize, 100u);
        queue->resolve(*upload, ConflictPolicy::skip, false);
        const auto result = QCoro::waitFor(std::move(task));
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, State::skipped());
        EXPECT_EQ(fake->content(QStringLiteral("/d/a")), bytesOf(test.remoteSize, 'r'));
    }
    // Counted over all three cases: asking and skipping never started an upload.
    EXPECT_EQ(fake->callCount(QStringLiteral("upload")), 0);
}

TEST_F(Upload, KeepBothSendsToTheNextFreeName)
{
    writeLocal(QStringLiteral("a.txt"), "new");
    fake->addFile(QStringLiteral("/d/a.txt"), "one");
    fake->addFile(QStringLiteral("/d/a 2.txt"), "two");
    // "a.txt" and "a 2.txt" are taken, so the count goes on to 3. The job's own remote path
    // changes with it, which keeps the job pointing at the file it really wrote.
    auto upload = job(QStringLiteral("a.txt"), QStringLiteral("/d/a.txt"), ConflictPolicy::keepBoth);
    ASSERT_TRUE(attempt(upload));
    EXPECT_EQ(upload->remotePath(), QStringLiteral("/d/a 3.txt"));
    EXPECT_EQ(fake->content(QStringLiteral("/d/a 3.txt")), QByteArray("new"));

    // The parent of this file is "/" itself, so joining folder and new name must not give "//r
    // 2.txt".
    fake->addFile(QStringLiteral("/r.txt"), "root");
    auto inRoot = job(QStringLiteral("a.txt"), QStringLiteral("/r.txt"), ConflictPolicy::keepBoth);
    ASSERT_TRUE(attempt(inRoot));
    EXPECT_EQ(inRoot->remotePath(), QStringLiteral("/r 2.txt"));
}

TEST_F(Upload, UniqueNames)
{
    const QSet<QString> taken{QStringLiteral("report.pdf"), QStringLiteral("report 2.pdf"), QStringLiteral("archive.tar.gz"),
        QStringLiteral("README"), QStringLiteral(".profile"), QStringLiteral("dot.")};
    // The number starts at 2 and goes before the last extension, hence "archive.tar 2.gz". A dot
    // at the very start or end doesn't begin an extension, so ".profile" and "dot." get the number
    // at their end. A free name comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report 3.pdf"},
        {"archive.tar.gz", "archive.tar 2.gz"},
        {"README", "README 2"},
        {".profile", ".profile 2"},
        {"dot.", "dot. 2"},
        {"free.txt", "free.txt"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(TransferQueueSteps::uniqueName(QString::fromLatin1(name), taken), QString::fromLatin1(expected)) << name;
}

TEST_F(Upload, RefusalsBeforeAnythingIsSent)
{
    fake->addFolder(QStringLiteral("/d/folder"));
    fake->addLink(QStringLiteral("/d/linked"), QStringLiteral("/d/folder"));
    writeLocal(QStringLiteral("a"), "a");
    // Even the decision to replace doesn't let a file take the place of a folder, or of a link
    // that leads to one. The error names the path the job asked for, not the link's target.
    for (const auto* remote : {"/d/folder", "/d/linked"}) {
        const auto result = attempt(job(QStringLiteral("a"), QString::fromLatin1(remote), ConflictPolicy::replace));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), RemoteError::alreadyExists(QString::fromLatin1(remote)));
    }
    auto missing = job(QStringLiteral("gone.txt"), QStringLiteral("/d/gone.txt"));
    const auto result = attempt(missing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteError::localFile(QStringLiteral("“gone.txt” can't be read: No such file or directory")));
    // The size is learned from the local file, so it stays unknown when that file can't be opened.
    EXPECT_FALSE(missing->totalBytes());
    EXPECT_EQ(fake->callCount(QStringLiteral("upload")), 0);
}

// The local item became a named pipe after it was queued: the attempt refuses it at once. An
// open(2) that waits for a writer would hold the attempt forever; the writer that turns up
// after three seconds only keeps a faulty build from hanging here.
TEST_F(Upload, ALocalItemThatIsNoLongerAFileIsRefusedWithoutWaiting)
{
    const QByteArray pipe = QFile::encodeName(localPath(QStringLiteral("pipe")));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    std::atomic<bool> finished = false;
    std::thread writer([&] {
        // At most 300 waits of 10 ms, about three seconds, cut short as soon as the attempt has
        // returned.
        for (int waited = 0; waited < 300 && !finished; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // With O_NONBLOCK, opening a pipe for writing fails at once when nobody is reading, so
        // this thread can't get stuck itself. If a reader is waiting, the open succeeds and
        // releases it.
        if (const int descriptor = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); descriptor >= 0)
            ::close(descriptor);
    });
    QElapsedTimer timer;
    timer.start();
    const auto result = attempt(job(QStringLiteral("pipe"), QStringLiteral("/d/pipe"), ConflictPolicy::replace));
    const auto elapsed = timer.elapsed();
    // Set before the join, which would otherwise sit out the three seconds, and joined before the
    // first ASSERT: a failed one returns from the test, and destroying a thread that is still
    // joinable ends the process.
    finished = true;
    writer.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteError::localFile(QStringLiteral("“pipe” isn't a file or a folder.")));
    // Below the writer's three seconds, so an attempt that had to be released by the writer fails
    // here.
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(fake->callCount(QStringLiteral("upload")), 0);
}

TEST_F(Upload, VerifiesWhatTheServerKept)
{
    writeLocal(QStringLiteral("a"), bytesOf(100));
    // The server kept 99 bytes: the transfer was cut short and is retried from there.
    fake->shortenCall(QStringLiteral("upload"), 99);
    const auto cut = attempt(job(QStringLiteral("a"), QStringLiteral("/d/a")));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), RemoteError::disconnected());
    // Continuing brings nothing more: the server refuses the rest.
    fake->shortenCall(QStringLiteral("upload"), 0);
    // This attempt starts at 99 and the server still has 99 afterwards. A short upload that made
    // no headway is a refusal with the sizes in its message, where the first one was reported as a
    // lost connection.
    const auto result = attempt(job(QStringLiteral("a"), QStringLiteral("/d/a"), ConflictPolicy::resume));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteError::serverRefused(
        QStringLiteral("The upload is incomplete: the server has 99 of 100 bytes. Retry to resume it.")));

    // Zero bytes sent and zero kept is a complete upload, and the empty file must exist on the
    // server.
    writeLocal(QStringLiteral("empty"), "");
    ASSERT_TRUE(attempt(job(QStringLiteral("empty"), QStringLiteral("/d/empty"))));
    EXPECT_EQ(fake->content(QStringLiteral("/d/empty")), QByteArray());
}

// A link on either side is measured by what it leads to: a link to a file on the server must not
// make every upload through it "incomplete", and a local link sends its file.
TEST_F(Upload, LinksAreMeasuredByWhatTheyLeadTo)
{
    writeLocal(QStringLiteral("real"), bytesOf(64));
    // The size of a symbolic link itself is the length of the path it holds, so the 64 expected
    // below shows that the link was followed.
    ASSERT_TRUE(QFile::link(localPath(QStringLiteral("real")), localPath(QStringLiteral("alias"))));
    fake->addFile(QStringLiteral("/d/target"), "old");
    fake->addLink(QStringLiteral("/d/current"), QStringLiteral("/d/target"));
    auto upload = job(QStringLiteral("alias"), QStringLiteral("/d/current"), ConflictPolicy::replace);
    const auto result = attempt(upload);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(upload->totalBytes(), 64u);
    EXPECT_EQ(fake->content(QStringLiteral("/d/current")), bytesOf(64));

    // Cut short behind the link, as a dropped FTP data connection looks to the server: the file
    // it leads to is measured, and the upload is a lost connection, not complete.
    fake->shortenCall(QStringLiteral("upload"), 40);
    writeLocal(QStringLiteral("hundred"), bytesOf(100));
    const auto cut = attempt(job(QStringLiteral("hundred"), QStringLiteral("/d/current"), ConflictPolicy::replace));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), RemoteError::disconnected());
    EXPECT_EQ(fake->content(QStringLiteral("/d/target"))->size(), 40);
}

TEST_F(Upload, ModificationDates)
{
    writeLocal(QStringLiteral("a"), "a");
    struct Case {
        bool preserve;
        bool serverSupports;
        QString detail;
        int dateCalls;
    };
    // The second case still completes: a server that can't set dates costs the job a notice, not
    // its success. With the setting off, the server isn't asked at all.
    const Case cases[] = {
        {true, true, QString(), 1},
        {true, false, QStringLiteral("The server doesn't support setting modification dates."), 1},
        {false, true, QString(), 0},
    };
    for (const auto& test : cases) {
        auto changed = settings;
        changed.preserveModificationDates = test.preserve;
        queue->setSettings(changed);
        fake->supportsDates = test.serverSupports;
        // The fake's count runs on through the cases, so each one is measured as a difference.
        const int before = fake->callCount(QStringLiteral("setModificationDate"));
        auto upload = job(QStringLiteral("a"), QStringLiteral("/d/dated"), ConflictPolicy::replace);
        // A successful attempt must not leave this old text behind; it is cleared, or replaced by
        // the notice about dates.
        upload->setDetail(QStringLiteral("an earlier retry notice"));
        const auto result = attempt(upload);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, State::completed());
        EXPECT_EQ(upload->detail(), test.detail);
        EXPECT_EQ(fake->callCount(QStringLiteral("setModificationDate")) - before, test.dateCalls);
    }
}

// While every slot is taken, the next uploads in line open their local files (and learn their
// sizes) and stay queued; a cancel ends such a job at once. They send in list order.
TEST_F(Upload, QueuedUploadsOpenTheirFilesWhileEverySlotIsTaken)
{
    queue->setSettings([&] { auto changed = settings; changed.connectionsPerServer = 1; return changed; }());
    // The sizes are 10, 11 and 12 bytes, so a size seen later tells which file it came from.
    for (const auto* name : {"a", "b", "c"})
        writeLocal(QString::fromLatin1(name), bytesOf(10 + name[0] - 'a', name[0]));
    // Placed before anything is enqueued, so that the first upload is caught and keeps the single
    // slot until release().
    auto sending = fake->holdCall(QStringLiteral("upload"));
    const auto enqueue = [&](const char* name) {
        return queue->enqueueFile(TransferJob::Direction::upload, server, QStringLiteral("/d/") + QLatin1String(name),
            localPath(QString::fromLatin1(name)), std::nullopt, std::nullopt, std::nullopt);
    };
    auto a = enqueue("a");
    auto b = enqueue("b");
    auto c = enqueue("c");
    // No size was given when enqueuing, so the 11 bytes can only have come from opening b's file,
    // while a still holds the slot.
    ASSERT_TRUE(spinUntil([&] { return sending->reached() && b->totalBytes() == 11u; }));
    EXPECT_EQ(b->state(), State::queued());
    EXPECT_EQ(c->state(), State::queued());

    // The state is checked straight after the call, with no event loop in between: the cancel
    // doesn't wait for the slot to come free.
    queue->cancel(*b);
    EXPECT_EQ(b->state(), State::cancelled());
    sending->release();
    ASSERT_TRUE(finishes(*a));
    ASSERT_TRUE(finishes(*c));
    EXPECT_EQ(c->state(), State::completed());
    EXPECT_EQ(fake->content(QStringLiteral("/d/c")), bytesOf(12, 'c'));
    EXPECT_FALSE(fake->content(QStringLiteral("/d/b")));
    // The space in the filter keeps the command name apart from longer words. The log holds a
    // before c and nothing for b, so the cancelled job never reached the server.
    EXPECT_EQ(fake->calls.filter(QStringLiteral("upload ")),
        (QStringList{QStringLiteral("upload /d/a"), QStringLiteral("upload /d/c")}));
}
