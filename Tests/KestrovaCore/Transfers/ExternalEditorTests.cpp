/*
 * Exercises an external editor that downloads a remote file, watches the local copy and uploads
 * what gets saved. The fixture joins an in-memory server, a connection pool, a transfer queue and
 * the editor, so a save travels from the local file through poll() into a queued job and on to the
 * server. The usual order is begin(), save(), poll() to queue the upload, a wait for the job, and
 * a second poll() that lets the session take in the result. Tests count server calls through the
 * fake's call list and use its beforeCall hook to inject errors or act in mid-call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "Support/FakeRemoteFileSystem.h"
#include "Support/HeldTransferClock.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"

using namespace Kestrova;
using namespace KestrovaTest;
using State = EditSession::State;

namespace Kestrova {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// EditSession. Without it a failed state comparison would not show the conflict date or the
// failure text.
void PrintTo(const EditSession::State& state, std::ostream* stream)
{
    *stream << caseName(state.kind());
    // The server date belongs to a conflict and may be missing even there, hence the second check
    // before it is dereferenced.
    if (state.kind() == EditSession::State::Kind::conflict)
        *stream << " at " << (state.serverModified() ? state.serverModified()->toString(Qt::ISODate).toStdString() : "no date");
    if (state.kind() == EditSession::State::Kind::failed)
        *stream << ": " << state.failureText().toStdString();
}
} // namespace Kestrova

namespace {

// The queue's back-off pauses and refresh ticks pass at once (through the event loop).
class ShortClock final : public TransferClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    QCoro::Task<bool> sleep(std::chrono::milliseconds, std::stop_token stop) override
    {
        // The requested length is ignored, but a real 1 ms sleep remains, so the waiting coroutine
        // suspends and other tasks get their turn. The stop token is passed on to the system
        // clock, and its answer is returned as it is.
        co_return co_await system_.sleep(std::chrono::milliseconds(1), std::move(stop));
    }

private:
    SystemTransferClock system_;
};

// Notes every pause asked for and lets it pass at once (through the event loop).
class RecordingClock final : public TransferClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) override
    {
        // Noted before the coroutine suspends, so a pause that is later cut short by a stop still
        // counts.
        pauses.push_back(duration);
        co_return co_await system_.sleep(std::chrono::milliseconds(1), std::move(stop));
    }

    // In the order they were asked for, with the full requested length and not the 1 ms really
    // slept.
    std::vector<std::chrono::milliseconds> pauses;

private:
    SystemTransferClock system_;
};

// The editor under test gets this as its wall clock, so upload times and folder ages can be
// compared with exact values.
const auto wallNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));

// Server dates are whole seconds in UTC from a fixed base: serverDate(60) is one minute after
// serverDate(0), the date the fixture's file starts with.
QDateTime serverDate(int seconds)
{
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC);
}

// Spins the event loop until `done` or a generous limit (the queue's jobs run through it).
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is tested before the first turn, so one that already holds returns true
    // without running the event loop. On timeout the result is false, and callers that depend on
    // the condition must assert it.
    while (!done()) {
        if (elapsed.elapsed() > 20000)
            return false;
        // One turn lasts about 5 ms. Conditions that count their own calls use this to let a fixed
        // number of turns pass.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// An editor with its queue over one in-memory server holding /docs/notes.txt.
class EditorOnFakeServer : public testing::Test {
protected:
    EditorOnFakeServer()
    {
        fake->addFolder(QStringLiteral("/docs"));
        // These contents are 14 bytes long, and the date set next is serverDate(0). Both must
        // agree with what item() reports, or the first save would be taken for a conflict.
        fake->addFile(QStringLiteral("/docs/notes.txt"), "first version\n");
        (void)runTask(fake->setModificationDate(QStringLiteral("/docs/notes.txt"), serverDate(0)));
        config.id = QUuid::createUuid();
        config.name = QStringLiteral("Fake");
        config.host = QStringLiteral("127.0.0.1");
        config.username = QStringLiteral("user");
        // The connector captures this copy and returns it for each connection the pool asks for,
        // so all connections reach the same files, call list and hook.
        auto connection = fake;
        pool = ConnectionPool::create(config, Credentials{QStringLiteral("secret"), std::nullopt},
            [connection](ServerConfig, Credentials, std::shared_ptr<Transcript>, std::stop_token)
                -> QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> {
                co_return std::shared_ptr<RemoteFileSystem>(connection);
            },
            nullptr, 2);
        // The provider owns its own reference to the pool, which is why TearDown replaces the
        // provider as well as resetting the member.
        auto lent = pool;
        queue.setPoolProvider([lent](ServerConfig) -> QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> {
            co_return lent;
        });
    }

    // The polling task and the queue's tasks end through the event loop once told to stop.
    void TearDown() override
    {
        // Ending a session takes it out of the list, so the loop asks for the front again and
        // holds no iterator across the change.
        while (!editor.sessions().empty())
            editor.end(*editor.sessions().front());
        // Jobs are cancelled while their pool still exists; then the provider gives up its
        // reference, and only then are the connections closed and the member released.
        queue.cancelAll();
        queue.setPoolProvider({});
        runTask(pool->closeAll());
        pool.reset();
        // The counter passes 4 on the fifth check, so the event loop gets four turns, roughly 20
        // ms, for stopped tasks to unwind before the members are destroyed.
        int turns = 0;
        waitUntil([&] { return ++turns > 4; });
    }

    // Static, because it is called from the initializer of `queue`. Two retries are what the
    // expected text "Retrying (2 of 2)…" relies on.
    static AppSettings settings()
    {
        AppSettings settings;
        settings.automaticRetries = 2;
        return settings;
    }

    // Stands in for a directory listing, from which the session takes its baseline. Size and date
    // stay the same for other paths, which is enough for sessions that never save.
    RemoteItem item(const QString& path = QStringLiteral("/docs/notes.txt")) const
    {
        RemoteItem item;
        item.path = path;
        item.name = QFileInfo(path).fileName();
        item.size = 14;
        item.modified = serverDate(0);
        return item;
    }

    // A failed begin is reported but doesn't end the test; the caller gets null and has to assert
    // the pointer before using it.
    ExternalEditor::SessionPointer begin(const RemoteItem& remote, const ServerConfig& server)
    {
        auto session = runTask(editor.begin(remote, server, pool));
        EXPECT_TRUE(session.has_value()) << session.error();
        return session ? *session : nullptr;
    }
    ExternalEditor::SessionPointer begin() { return begin(item(), config); }

    // A save as an editor makes it: new contents and a new modification time.
    void save(const EditSession& session, const QByteArray& contents)
    {
        QFile file(session.localURL());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();
        // The count sets each save one second after the last: 1'720'000'001, then 1'720'000'002.
        // Two quick saves thus differ in time even where the file system's clock is coarse. The
        // time is set after the file is closed, since a later write would replace it.
        ++saves_;
        const timespec time{1'720'000'000 + saves_, 0};
        const timespec times[2] = {time, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(session.localURL()).constData(), times, 0), 0);
    }

    // Someone else's version of the file on the server.
    void putOnServer(const QByteArray& contents, const QDateTime& modified, const QString& path = QStringLiteral("/docs/notes.txt"))
    {
        QTemporaryDir scratch;
        QFile file(scratch.filePath(QStringLiteral("other")));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(contents);
        // The upload reads through the bare descriptor. Buffered bytes must reach the file first,
        // and the offset, left at the end by the write, must go back to 0, or nothing would be
        // read.
        file.flush();
        ::lseek(file.handle(), 0, SEEK_SET);
        ASSERT_TRUE(runTask(fake->upload(file.handle(), 0, std::uint64_t(contents.size()), path, [](std::uint64_t) {})));
        // The date goes last so that it is the one that stays, whatever the upload left behind.
        ASSERT_TRUE(runTask(fake->setModificationDate(path, modified)));
    }

    // Fetches the file through the fake's own download. The outcome is dropped on purpose: a
    // failed download gives contents that don't match what the test compares them with.
    QByteArray serverContent(const QString& path = QStringLiteral("/docs/notes.txt"))
    {
        QTemporaryDir scratch;
        const QString local = scratch.filePath(QStringLiteral("copy"));
        const int descriptor = ::open(QFile::encodeName(local).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        (void)runTask(fake->download(path, 0, descriptor, [](std::uint64_t) {}));
        ::close(descriptor);
        QFile file(local);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    // Waits for the job alone. The session stays in its uploading state until the next poll()
    // takes in the result and lets go of the job, so call this before that poll().
    bool pendingJobFinished(const EditSession& session)
    {
        return waitUntil([&] { return session.pendingJob() && session.pendingJob()->state().isFinished(); });
    }

    // Hidden folders are counted too, so nothing left behind under the root escapes the checks.
    QStringList sessionFolders() const
    {
        return QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // editor goes before the queue it refers to, and the temporary folder is removed after both.
    QTemporaryDir root;
    std::shared_ptr<FakeRemoteFileSystem> fake = FakeRemoteFileSystem::create();
    ServerConfig config;
    std::shared_ptr<ConnectionPool> pool;
    TransferQueue queue{settings(), std::make_shared<ShortClock>()};
    // Tests on this editor call poll() themselves, which fixes the point at which a save is
    // noticed; the poller's own rhythm has a separate test with its own editor.
    ExternalEditor editor{queue, root.path(), std::make_shared<KestrovaTest::HeldTransferClock>(), [] { return wallNow; }};

private:
    // Raised by save() to give each save a later modification time.
    int saves_ = 0;
};

} // namespace

TEST_F(EditorOnFakeServer, BeginDownloadsAPrivateCopyAndReusesTheSessionOfTheSameServerAndPath)
{
    int sessionsChanged = 0;
    QObject::connect(&editor, &ExternalEditor::sessionsChanged, [&] { ++sessionsChanged; });
    EXPECT_FALSE(editor.isPolling());
    const auto session = begin();
    ASSERT_TRUE(session);
    EXPECT_EQ(sessionsChanged, 1);
    EXPECT_TRUE(editor.isPolling());

    QFile copy(session->localURL());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "first version\n");
    EXPECT_EQ(session->name(), "notes.txt");
    // The session folder lies directly under the root, which is what sessionFolders() counts on.
    EXPECT_EQ(QFileInfo(session->folder()).path(), root.path());
    EXPECT_EQ(QFileInfo(session->localURL()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(session->state(), State::watching());
    // The baseline is the listing's; what was last seen locally is the fresh copy itself.
    EXPECT_EQ(session->baselineRemoteModified(), serverDate(0));
    EXPECT_EQ(session->baselineRemoteSize(), 14u);
    EXPECT_EQ(session->lastSeenLocal(), EditRules::localSignature(session->localURL()));
    EXPECT_TRUE(session->lastSeenLocal().modified.has_value());

    // The same file of the same server, also under changed settings: the same session, whatever
    // its state, and no new download.
    ServerConfig renamed = config;
    // The id stays the same and the name changes, so this shows that sessions are matched by the
    // server's id and path. The session keeps the settings it began with.
    renamed.name = QStringLiteral("Renamed");
    const int callsBefore = int(fake->calls.size());
    EXPECT_EQ(begin(item(), renamed), session);
    EXPECT_EQ(session->server().name, "Fake");
    EXPECT_EQ(int(fake->calls.size()), callsBefore);
    EXPECT_EQ(sessionFolders().size(), 1);

    // Another server, or another file of the same name: sessions of their own.
    ServerConfig other = config;
    // Host, user and name are still equal here; the new id alone makes it another server.
    other.id = QUuid::createUuid();
    const auto onOtherServer = begin(item(), other);
    fake->addFolder(QStringLiteral("/other"));
    // These 5 bytes don't match the 14 that item() claims. Beginning doesn't mind, as the baseline
    // is compared when a save is checked.
    fake->addFile(QStringLiteral("/other/notes.txt"), "other");
    const auto sameName = begin(item(QStringLiteral("/other/notes.txt")), config);
    ASSERT_TRUE(onOtherServer && sameName);
    EXPECT_NE(onOtherServer, session);
    EXPECT_NE(sameName->folder(), session->folder());
    // Sessions are listed in the order in which they began.
    EXPECT_EQ(editor.sessions(), (std::vector<ExternalEditor::SessionPointer>{session, onOtherServer, sameName}));

    // Ending removes the folder; ending the last stops the polling, and a new session starts it.
    editor.end(*session);
    // The test's pointer keeps the ended session alive, so its folder path can still be asked for.
    EXPECT_FALSE(QFileInfo::exists(session->folder()));
    EXPECT_TRUE(editor.isPolling());
    editor.end(*onOtherServer);
    editor.end(*sameName);
    EXPECT_TRUE(editor.sessions().empty());
    EXPECT_FALSE(editor.isPolling());
    EXPECT_TRUE(sessionFolders().isEmpty());
    ASSERT_TRUE(begin());
    EXPECT_TRUE(editor.isPolling());
}

TEST_F(EditorOnFakeServer, AFailedBeginLeavesNoSessionAndNoDownloadedFolder)
{
    struct Case {
        const char* description;
        RemoteItem item;
        std::optional<RemoteError> failingDownload;
        bool cancelled;
        RemoteError expected;
        // Folders expected under the root afterwards. It is 1 for the name that can't be used
        // locally, where the session's folder remains without a copy in it, and 0 for the other
        // cases.
        int foldersLeft;
    };
    RemoteItem link = item();
    link.kind = RemoteItem::Kind::symlink;
    RemoteItem unsafe = item(QStringLiteral("/docs/bell\x07.txt"));
    // The first two rows fail in the download; the last two are refused because of the item
    // itself.
    const Case cases[] = {
        {"the download fails", item(), RemoteError::permissionDenied(QStringLiteral("/docs/notes.txt")), false,
            RemoteError::permissionDenied(QStringLiteral("/docs/notes.txt")), 0},
        {"the download is cancelled", item(), std::nullopt, true, RemoteError::cancelled(), 0},
        {"a link", link, std::nullopt, false, *EditRules::refusalToEdit(link), 0},
        {"a name this computer can't take", unsafe, std::nullopt, false,
            RemoteError::invalidName(QStringLiteral("bell\x07.txt")), 1},
    };
    for (const auto& [description, remote, failingDownload, cancelled, expected, foldersLeft] : cases) {
        SCOPED_TRACE(description);
        // The error is copied into the hook, because the fake keeps the hook after this pass of
        // the loop and its variables are gone. Calls other than downloads go through.
        fake->beforeCall = [failure = failingDownload](const QString& call) -> std::optional<RemoteError> {
            return call.startsWith(QStringLiteral("download")) ? failure : std::nullopt;
        };
        // The stop is requested before begin() runs, so the token it receives has already been
        // stopped.
        std::stop_source stop;
        if (cancelled)
            stop.request_stop();
        const auto session = runTask(editor.begin(remote, config, pool, stop.get_token()));
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error(), expected);
        EXPECT_TRUE(editor.sessions().empty());
        EXPECT_FALSE(editor.isPolling());
        EXPECT_EQ(sessionFolders().size(), foldersLeft);
        // The folder left by one case must not be counted in the next.
        for (const QString& folder : sessionFolders())
            QDir(root.filePath(folder)).removeRecursively();
    }
}

TEST_F(EditorOnFakeServer, ASaveDuringAnUploadIsSentAfterwardsWithoutAConflict)
{
    const auto session = begin();
    ASSERT_TRUE(session);

    save(*session, "second version\n");
    runTask(editor.poll());
    EXPECT_EQ(session->state(), State::uploading());
    ASSERT_TRUE(session->pendingJob());
    // Held separately, since the session drops its pointer once the upload is settled and the test
    // still compares the job after that.
    const auto firstJob = session->pendingJob();
    // The server's copy was checked before the job was queued, so the job replaces it without
    // asking again.
    EXPECT_EQ(firstJob->decision(), ConflictPolicy::replace);
    EXPECT_EQ(firstJob->direction(), TransferJob::Direction::upload);
    EXPECT_EQ(firstJob->remotePath(), "/docs/notes.txt");

    // Saved again while the first upload is on its way: only noticed once that one is done.
    save(*session, "third version, longer\n");
    // If the job has already finished, a poll here would settle it, and the checks below expect
    // the next poll to do that.
    if (!firstJob->state().isFinished()) {
        runTask(editor.poll());
        EXPECT_EQ(session->pendingJob(), firstJob);
    }
    ASSERT_TRUE(pendingJobFinished(*session));
    EXPECT_EQ(firstJob->state(), TransferJob::State::completed());

    // This pass only settles the finished upload. The second save is left for the pass after it,
    // which is why the state is watching here and uploading after the next poll.
    runTask(editor.poll());
    EXPECT_EQ(session->uploads(), 1);
    EXPECT_EQ(session->lastUpload(), QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC));
    EXPECT_EQ(session->state(), State::watching());
    EXPECT_EQ(session->pendingJob(), nullptr);
    // The baseline is now the server's copy after the upload.
    EXPECT_NE(session->baselineRemoteModified(), serverDate(0));

    runTask(editor.poll());
    EXPECT_EQ(session->state(), State::uploading());
    ASSERT_TRUE(pendingJobFinished(*session));
    runTask(editor.poll());
    EXPECT_EQ(session->uploads(), 2);
    EXPECT_EQ(session->state(), State::watching());
    EXPECT_EQ(serverContent(), "third version, longer\n");
}

TEST_F(EditorOnFakeServer, UnchangedAndMomentarilyMissingCopiesAreLeftAlone)
{
    const auto session = begin();
    ASSERT_TRUE(session);
    // The list grows with each server call, so an unchanged length proves that a pass stayed
    // local.
    const int callsAfterBegin = int(fake->calls.size());

    runTask(editor.poll());
    EXPECT_EQ(int(fake->calls.size()), callsAfterBegin) << "an unchanged copy costs no server call";

    // Rewritten with the same contents and time: no save to notice.
    const auto signature = session->lastSeenLocal();
    {
        // Opened without truncating and overwritten from the start with the same bytes. The inner
        // scope closes the file before its time is put back, as a late flush would change the time
        // again.
        QFile file(session->localURL());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray contents = file.readAll();
        file.seek(0);
        file.write(contents);
    }
    // The signature holds nanoseconds, split here for timespec: 1'720'000'001'500'000'000 becomes
    // 1'720'000'001 s and 500'000'000 ns.
    const timespec time{signature.modified->count() / 1'000'000'000, signature.modified->count() % 1'000'000'000};
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(session->localURL()).constData(), times, 0), 0);
    runTask(editor.poll());
    EXPECT_EQ(int(fake->calls.size()), callsAfterBegin);

    // An editor that saves by replacing the file: gone for one pass, then back with the save.
    const QString aside = session->folder() + QStringLiteral("/.notes.txt.swap");
    // A rename within the session folder makes the copy vanish while its contents and time are
    // kept.
    ASSERT_TRUE(QFile::rename(session->localURL(), aside));
    runTask(editor.poll());
    EXPECT_EQ(session->state(), State::watching());
    // The pass that finds no file keeps the old signature, so the returning file is compared with
    // the state before it vanished and counts as a save.
    EXPECT_EQ(session->lastSeenLocal(), signature);
    EXPECT_EQ(int(fake->calls.size()), callsAfterBegin);
    ASSERT_TRUE(QFile::rename(aside, session->localURL()));
    save(*session, "saved by replacing\n");
    runTask(editor.poll());
    EXPECT_EQ(session->state(), State::uploading());
    ASSERT_TRUE(pendingJobFinished(*session));
    EXPECT_EQ(serverContent(), "saved by replacing\n");
}

TEST_F(EditorOnFakeServer, AServerCopyChangedMeanwhileIsAConflictUntilTheUserAnswers)
{
    const auto session = begin();
    ASSERT_TRUE(session);
    // Answers to a session that is not in conflict change nothing.
    editor.resolveConflict(*session, true);
    // Without a conflict an answer must not queue an upload, not even the one that means
    // overwrite.
    EXPECT_EQ(session->state(), State::watching());
    EXPECT_EQ(session->pendingJob(), nullptr);
    // Someone else changed the file on the server.
    ASSERT_TRUE(runTask(fake->setModificationDate(QStringLiteral("/docs/notes.txt"), serverDate(60))));

    // The local change alone would be uploaded; the server's date, 60 seconds past the baseline,
    // turns it into a conflict.
    save(*session, "mine\n");
    runTask(editor.poll());
    EXPECT_EQ(session->state(), State::conflict(serverDate(60)));
    EXPECT_EQ(session->pendingJob(), nullptr);

    // No checks while the conflict stands, whatever happens to the copy.
    const int callsInConflict = int(fake->calls.size());
    save(*session, "mine, again\n");
    runTask(editor.poll());
    EXPECT_EQ(int(fake->calls.size()), callsInConflict);

    // Keep the server's copy: watching again, and the next save is in conflict again.
    editor.resolveConflict(*session, false);
    EXPECT_EQ(session->state(), State::watching());
    editor.resolveConflict(*session, false);
    EXPECT_EQ(session->state(), State::watching());
    save(*session, "mine, third time\n");
    runTask(editor.poll());
    EXPECT_EQ(session->state(), State::conflict(serverDate(60)));

    // Overwrite: sent at once, with the server's date as the new base and no size base.
    editor.resolveConflict(*session, true);
    EXPECT_EQ(session->state(), State::uploading());
    EXPECT_EQ(session->baselineRemoteModified(), serverDate(60));
    EXPECT_EQ(session->baselineRemoteSize(), std::nullopt);
    // A second answer arrives while the upload is under way and is ignored; the upload count of 1
    // below proves that nothing was queued twice.
    editor.resolveConflict(*session, true);
    ASSERT_TRUE(pendingJobFinished(*session));
    runTask(editor.poll());
    EXPECT_EQ(session->state(), State::watching());
    EXPECT_EQ(session->uploads(), 1);
    EXPECT_EQ(serverContent(), "mine, third time\n");
}

TEST_F(EditorOnFakeServer, ConflictRowsAndOutcomeTexts)
{
    struct Case {
        const char* description;
        // Done to the server before the save is checked.
        std::function<void()> onServer;
        // Given to the upload when it runs.
        std::function<std::optional<RemoteError>(TransferQueue&, EditSession&)> duringUpload;
        State expected;
    };
    const QString path = QStringLiteral("/docs/notes.txt");
    // Lets the upload go ahead. The two conflict rows never get that far.
    const auto noUpload = [](TransferQueue&, EditSession&) -> std::optional<RemoteError> { return std::nullopt; };
    // A missing server file is no conflict, but a differing size or date is, and so is a lost
    // date. Each conflict row changes one thing: the longer text keeps serverDate(0), and the
    // dateless copy keeps the 14 bytes. In the failure rows the session shows the job's last note
    // where there is one, such as the second retry's, and a general sentence otherwise.
    const Case cases[] = {
        {"deleted on the server: the save puts it back", [&] { (void)runTask(fake->deleteFile(path)); }, noUpload,
            State::watching()},
        {"another size on the server under the same date", [&] { putOnServer("someone else's, longer\n", serverDate(0)); },
            noUpload, State::conflict(serverDate(0))},
        {"the server gives no date where the baseline has one", [&] { putOnServer("first version\n", QDateTime()); },
            noUpload, State::conflict(std::nullopt)},
        {"a cancelled upload", {}, [](TransferQueue& queue, EditSession& session) -> std::optional<RemoteError> {
             queue.cancel(*session.pendingJob());
             return std::nullopt;
         }, State::failed(QStringLiteral("The upload was cancelled."))},
        {"an upload that fails at once without a note", {}, [](TransferQueue&, EditSession&) -> std::optional<RemoteError> {
             return RemoteError::permissionDenied(QStringLiteral("/docs/notes.txt"));
         }, State::failed(QStringLiteral("The upload failed."))},
        {"an upload that fails after its retries", {}, [](TransferQueue&, EditSession&) -> std::optional<RemoteError> {
             return RemoteError::disconnected();
         }, State::failed(QStringLiteral("The connection to the server was lost. Retrying (2 of 2)…"))},
    };
    for (const auto& [description, onServer, duringUpload, expected] : cases) {
        SCOPED_TRACE(description);
        // Cleared first, because putOnServer() uploads too and would run into the hook of the row
        // before.
        fake->beforeCall = {};
        // Restores the contents, size and date that item() describes, so each row starts without a
        // difference from its baseline.
        putOnServer("first version\n", serverDate(0));
        const auto session = begin();
        ASSERT_TRUE(session);
        if (onServer)
            onServer();
        auto* queueForUpload = &queue;
        auto* sessionForUpload = session.get();
        fake->beforeCall = [&, queueForUpload, sessionForUpload](const QString& call) -> std::optional<RemoteError> {
            if (call.startsWith(QStringLiteral("upload")))
                return duringUpload(*queueForUpload, *sessionForUpload);
            return std::nullopt;
        };
        save(*session, "saved\n");
        runTask(editor.poll());
        // Rows that end in a conflict have no job, and waiting for one would run into the time
        // limit.
        if (session->state() == State::uploading()) {
            ASSERT_TRUE(pendingJobFinished(*session));
            runTask(editor.poll());
        }
        EXPECT_EQ(session->state(), expected);
        editor.end(*session);
    }
}

TEST_F(EditorOnFakeServer, ARetriedReUploadReplacesTheServersCopyAndNeverAppendsToIt)
{
    // The server's copy is shorter than the save and begins differently: continuing it after a
    // lost connection would leave "old\n" followed by the save's tail.
    putOnServer("old\n", serverDate(0));
    // The baseline must match the 4 bytes of "old\n". With the usual 14 the save would stop at a
    // conflict and never reach the retry.
    RemoteItem shortItem = item();
    shortItem.size = 4;
    const auto session = begin(shortItem, config);
    ASSERT_TRUE(session);

    int uploadCalls = 0;
    fake->beforeCall = [&](const QString& call) -> std::optional<RemoteError> {
        // The counter rises for uploads alone, and the first of them loses its connection. The
        // hook is set after putOnServer(), whose upload is therefore not counted.
        if (call.startsWith(QStringLiteral("upload")) && ++uploadCalls == 1)
            return RemoteError::disconnected();
        return std::nullopt;
    };
    save(*session, "brand new contents\n");
    runTask(editor.poll());
    ASSERT_TRUE(pendingJobFinished(*session));
    runTask(editor.poll());
    EXPECT_EQ(uploadCalls, 2) << "the lost connection was retried";
    EXPECT_EQ(session->state(), State::watching());
    // Two attempts at one job count as one upload of the session.
    EXPECT_EQ(session->uploads(), 1);
    EXPECT_EQ(serverContent(), "brand new contents\n");
}

TEST_F(EditorOnFakeServer, TheSweepKeepsTheFoldersOfLiveSessionsWhateverTheirAge)
{
    const auto session = begin();
    ASSERT_TRUE(session);
    const QString stale = root.filePath(QStringLiteral("0A0B0C0D-0000-0000-0000-000000000000"));
    ASSERT_TRUE(QDir().mkpath(stale));
    // Four times 604801 seconds before the editor's clock: 1'750'000'000 − 2'419'204 =
    // 1'747'580'796. That is well past the limit of 604800 seconds given to the sweep.
    const auto ancient = std::chrono::duration_cast<std::chrono::seconds>(wallNow.time_since_epoch()).count() - 604801 * 4;
    const timespec times[2] = {{ancient, 0}, {ancient, 0}};
    // Both folders get the same age, so age can't explain why one survives. This comes after the
    // download, since creating a file in a folder renews the folder's time.
    for (const QString& folder : {stale, session->folder()})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);

    // Waiting for the sweep to finish makes sure that the checks below don't run ahead of the
    // removal.
    editor.removeStaleFolders(604800).waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(session->localURL()));
}

TEST_F(EditorOnFakeServer, ThePollerPausesASecondBetweenPassesWhileSessionsExist)
{
    auto clock = std::make_shared<RecordingClock>();
    // A second editor on the same queue and root, with a clock that records its pauses. The
    // fixture's own editor has no session here and adds no passes.
    ExternalEditor polled(queue, root.path(), clock, [] { return wallNow; });
    auto begun = runTask(polled.begin(item(), config, pool));
    ASSERT_TRUE(begun.has_value()) << begun.error();
    const auto session = *begun;

    save(*session, "noticed by the poller\n");
    // No poll() is called here: the editor's own passes have to notice the save, queue it and, in
    // a later pass, record the finished upload.
    ASSERT_TRUE(waitUntil([&] { return session->uploads() == 1; }));
    EXPECT_EQ(serverContent(), "noticed by the poller\n");
    EXPECT_GE(clock->pauses.size(), 2u);
    for (const auto pause : clock->pauses)
        EXPECT_EQ(pause, std::chrono::seconds(1));

    // TearDown ends the sessions of the fixture's editor only, so this one is ended by hand.
    polled.end(*session);
    EXPECT_FALSE(polled.isPolling());
    // Three turns let the stopped task finish before the count is taken. During the ten turns
    // after that, a poller still running would add pauses, as its sleeps really last about 1 ms.
    int turns = 0;
    waitUntil([&] { return ++turns > 3; });
    const auto pausesAtEnd = clock->pauses.size();
    turns = 0;
    waitUntil([&] { return ++turns > 10; });
    EXPECT_EQ(clock->pauses.size(), pausesAtEnd) << "no passes without sessions";
}

TEST_F(EditorOnFakeServer, ASessionEndedWhileItsSaveIsCheckedQueuesNoUpload)
{
    const auto session = begin();
    ASSERT_TRUE(session);
    save(*session, "saved just before the user stopped editing\n");
    // Ends the session from inside the server call that poll() makes to check the file, so the
    // check resumes for a session that is already gone. The test's own pointer keeps the object
    // valid for the checks below.
    fake->beforeCall = [&](const QString& call) -> std::optional<RemoteError> {
        if (call.startsWith(QStringLiteral("stat")))
            editor.end(*session);
        return std::nullopt;
    };
    runTask(editor.poll());
    EXPECT_TRUE(editor.sessions().empty());
    EXPECT_TRUE(queue.jobs().empty());
    EXPECT_EQ(session->pendingJob(), nullptr);
}
