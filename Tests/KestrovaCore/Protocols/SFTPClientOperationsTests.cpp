/*
 * Runs SFTPClient against real and scripted SSH servers on this machine and checks results,
 * transcript lines, server logs and the files on disk. The SFTPClientOperations fixture shares one
 * sshd, user key and trust store across its tests, while each test gets its own folder, transcript
 * and client. Transfers report progress from another thread, so tests that act during a transfer
 * hold it in a ProgressGate, act, then release it and await the task. The stall tests put a
 * FaultProxy between client and sshd, and the last two tests use a ScriptedSshServer for failures
 * that are hard to get from a real one. Since folder and server share a disk, remote paths can be
 * checked with local file calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include "KestrovaCore/Protocols/SFTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/FaultProxy.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ScriptedSshServer.h"
#include "Support/SshdServer.h"

using namespace Kestrova;
using namespace KestrovaTest;
using namespace std::chrono_literals;

namespace {

using Kind = RemoteError::Kind;

// Leave keyPath out for password log-ins; the configuration then holds no private key path.
ServerConfig configFor(std::uint16_t port, QString user, AuthMethod method, std::optional<QString> keyPath = {})
{
    ServerConfig config = KestrovaTest::loopbackServerConfig(ServerProtocol::sftp, port, std::move(user));
    config.authMethod = method;
    config.privateKeyPath = std::move(keyPath);
    return config;
}

// Opens once with an empty store, expecting the unknown-host-key error, and records the algorithm
// and fingerprint that the error carries. Later opens with this store get past the host-key check.
// Another kind of error leaves the store empty, and the caller's own open then shows the problem.
std::shared_ptr<TrustStore> trustingStore(const ServerConfig& config, const Credentials& credentials)
{
    auto trust = std::make_shared<TrustStore>();
    auto first = runTask(SFTPClient::open(config, credentials, trust, 10, std::make_shared<Transcript>()));
    // The record is filed under config.endpoint(), so a configuration with another port needs a
    // store of its own.
    if (!first && first.error().kind() == Kind::hostKeyUnknown)
        (void)trust->trust(config.endpoint(), TrustStore::Record::Kind::sshHostKey, first.error().hostKey().algorithm,
            first.error().hostKey().fingerprint);
    else if (first)
        runTask((*first)->close());
    return trust;
}

// The fixed seed gives the same bytes on each run, so a failed comparison can be repeated. A
// shorter result is a prefix of a longer one.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = static_cast<char>(generator.generate() & 0xFF);
    return bytes;
}

// Replaces what was there and counts a short write as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An unreadable file gives empty bytes, so a comparison with non-empty contents fails without a
// separate check.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A local file opened for the transfer, closed when the test ends.
struct LocalFile {
    int descriptor = -1;
    // A failed open leaves -1, which the destructor skips. The mode 0644 matters only when the
    // flags include O_CREAT.
    LocalFile(const QString& path, int flags) { descriptor = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0644); }
    ~LocalFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

// Lets a test hold a transfer inside its first progress report until the UI thread has acted,
// so "during a transfer" is a fixed point, not a race.
struct ProgressGate {
    // Guards the two flags and the reports, which the transfer's thread and the test's thread both
    // touch.
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
    std::vector<std::uint64_t> reports;

    // The returned callback keeps a pointer to this gate, so the gate must outlive the transfer.
    // The first report sets `reached` and blocks; later reports are recorded and return at once.
    ProgressCallback callback()
    {
        return [this](std::uint64_t done) {
            std::unique_lock lock(mutex);
            reports.push_back(done);
            if (reached)
                return;
            reached = true;
            changed.notify_all();
            // Waiting gives up the lock, which release() needs to set its flag. The 20 second
            // limit lets the transfer go on if a test ends early without releasing.
            changed.wait_for(lock, 20s, [this] { return released; });
        };
    }
    // Runs events rather than blocking, because the client's work may need the UI thread's event
    // loop to get as far as the first report. The number of rounds is bounded.
    void waitUntilReached()
    {
        for (int round = 0; round < 2000; ++round) {
            {
                // Held just for the check: the callback needs the same mutex, so it must be free
                // while events run.
                std::lock_guard lock(mutex);
                if (reached)
                    return;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    void release()
    {
        // The flag changes under the mutex, so the callback cannot miss the notification between
        // testing `released` and going to sleep.
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// The error an operation ended with, or none when it succeeded.
template <typename Task>
QCoro::Task<std::optional<RemoteError>> errorOf(Task task)
{
    // Results of different operations hold different value types; reducing them to an optional
    // error lets one test handle them alike. The task is taken by value, so it lives in this
    // coroutine until it has finished.
    auto result = co_await std::move(task);
    if (result)
        co_return std::nullopt;
    co_return result.error();
}

} // namespace

class SFTPClientOperations : public testing::Test {
protected:
    // The order matters: config() reads the server's port and the key path, so both must exist
    // before trustingStore() opens its first connection.
    static void SetUpTestSuite()
    {
        server_ = new SshdServer();
        key_ = new QString(server_->makeUserKey(QStringLiteral("ed25519")));
        trust_ = new std::shared_ptr<TrustStore>(trustingStore(config(), {}));
    }
    // Runs in reverse order of creation, with the server last.
    static void TearDownTestSuite()
    {
        delete trust_;
        delete key_;
        delete server_;
    }
    static ServerConfig config() { return configFor(server_->port(), SshdServer::currentUser(), AuthMethod::keyFile, *key_); }

    // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown(), which is
    // why that checks for a null client.
    void SetUp() override
    {
        ASSERT_TRUE(server_->isRunning()) << server_->log().toStdString();
        ASSERT_TRUE(folder_.isValid());
        auto opened = runTask(SFTPClient::open(config(), {}, *trust_, 10, transcript_));
        ASSERT_TRUE(opened) << opened.error();
        client_ = *opened;
    }
    void TearDown() override
    {
        // Tests that close the client themselves reset client_ first or rely on a second close
        // being harmless.
        if (client_)
            runTask(client_->close());
    }
    QString path(const QString& name) const { return folder_.filePath(name); }
    // Waits (up to 10 s) for sshd to log `text` after the first `from` characters of its log.
    static bool logGainsLine(qsizetype from, const QString& text)
    {
        // 1000 rounds of 10 ms make up the ten seconds. sshd is a separate process and may write
        // its line after the client call has returned, so one look would be a race. Take `from`
        // before the step being watched, or a line from an earlier test could match.
        for (int round = 0; round < 1000; ++round) {
            if (server_->log().mid(from).contains(text))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Just the texts, in transcript order, so that last() is the newest line.
    QStringList lines() const
    {
        QStringList texts;
        for (const auto& line : transcript_->lines())
            texts << line.text;
        return texts;
    }

    // These three are created once for the suite and shared; the members after them are new for
    // each test.
    static SshdServer* server_;
    static QString* key_;
    static std::shared_ptr<TrustStore>* trust_;
    QTemporaryDir folder_;
    std::shared_ptr<Transcript> transcript_ = std::make_shared<Transcript>();
    // Null until SetUp() has opened it, and again after a test resets it.
    std::shared_ptr<SFTPClient> client_;
};

SshdServer* SFTPClientOperations::server_ = nullptr;
QString* SFTPClientOperations::key_ = nullptr;
std::shared_ptr<TrustStore>* SFTPClientOperations::trust_ = nullptr;

TEST_F(SFTPClientOperations, ListsEntriesWithTheirLinksAndHidesUnsafeNames)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("a.txt")), "hello"));
    ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("sub")));
    // The link targets are relative, so they resolve inside the test folder.
    ASSERT_EQ(::symlink("sub", QFile::encodeName(path(QStringLiteral("toFolder"))).constData()), 0);
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(path(QStringLiteral("toFile"))).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path(QStringLiteral("broken"))).constData()), 0);
    // A line break in a name could forge a transcript or listing line elsewhere.
    ASSERT_TRUE(writeFile(path(QStringLiteral("bad\nname")), "x"));
    // A name that is not UTF-8 could only be shown with replacement characters, which name
    // nothing on the server.
    const QByteArray latin1Name = QFile::encodeName(folder_.path()) + "/caf\xE9.txt";
    // Opened with the raw bytes, since a QString cannot carry a lone 0xE9 byte through to the file
    // system unchanged.
    const int latin1File = ::open(latin1Name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(latin1File, 0);
    ::close(latin1File);

    // With and without a trailing slash the item paths must come out the same, with no doubled
    // slash.
    for (const QString& folderPath : {folder_.path(), folder_.path() + QLatin1Char('/')}) {
        auto listed = runTask(client_->list(folderPath));
        ASSERT_TRUE(listed) << listed.error();
        std::map<QString, RemoteItem> byName;
        for (const RemoteItem& item : *listed)
            byName[item.name] = item;
        // Seven names exist: the folder, two files with odd names, a.txt and three links. The
        // line-break and Latin-1 names are hidden, which leaves five.
        ASSERT_EQ(byName.size(), 5u);
        const RemoteItem& file = byName[QStringLiteral("a.txt")];
        EXPECT_EQ(file.path, folder_.path() + QStringLiteral("/a.txt"));
        EXPECT_EQ(file.kind, RemoteItem::Kind::file);
        EXPECT_EQ(file.size, 5u);
        EXPECT_EQ(file.permissions, 0644);
        // A listing gives the owner by name; the stat test further down gets a number for the same
        // user.
        EXPECT_EQ(file.owner, SshdServer::currentUser());
        EXPECT_TRUE(file.modified.has_value());
        EXPECT_EQ(byName[QStringLiteral("sub")].kind, RemoteItem::Kind::directory);
        EXPECT_FALSE(byName[QStringLiteral("sub")].size.has_value());

        // For a link the kind stays symlink, and a separate flag tells whether its target is a
        // folder. isDirectoryLike() combines both.
        const RemoteItem& toFolder = byName[QStringLiteral("toFolder")];
        EXPECT_EQ(toFolder.kind, RemoteItem::Kind::symlink);
        EXPECT_TRUE(toFolder.linkPointsToDirectory);
        EXPECT_TRUE(toFolder.isDirectoryLike());
        const RemoteItem& toFile = byName[QStringLiteral("toFile")];
        EXPECT_EQ(toFile.kind, RemoteItem::Kind::symlink);
        EXPECT_FALSE(toFile.linkPointsToDirectory);
        EXPECT_EQ(toFile.size, 5u);
        const RemoteItem& broken = byName[QStringLiteral("broken")];
        EXPECT_EQ(broken.kind, RemoteItem::Kind::symlink);
        EXPECT_FALSE(broken.linkPointsToDirectory);
        EXPECT_EQ(broken.size, std::uint64_t(7)); // its own size: the length of "nowhere"
    }
    // Written by the second pass, whose path already ended in a slash: the message still shows one
    // slash. The count of 2 tells the user that the listing is incomplete.
    EXPECT_EQ(lines().last(), QStringLiteral("Hid 2 item(s) in %1/ with unsafe names.").arg(folder_.path()));
    EXPECT_TRUE(client_->isAlive());
}

TEST_F(SFTPClientOperations, StatsWithoutFollowingLinksAndGivesNothingForMissingPaths)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("a.txt")), "hello"));
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    auto file = runTask(client_->stat(path(QStringLiteral("a.txt"))));
    ASSERT_TRUE(file && *file);
    EXPECT_EQ((*file)->name, QStringLiteral("a.txt"));
    EXPECT_EQ((*file)->path, path(QStringLiteral("a.txt")));
    EXPECT_EQ((*file)->size, 5u);
    EXPECT_EQ((*file)->owner, QString::number(::geteuid())); // stat has only the numeric ids
    // The link itself is described, not the a.txt it points to.
    auto link = runTask(client_->stat(path(QStringLiteral("link"))));
    ASSERT_TRUE(link && *link);
    EXPECT_EQ((*link)->kind, RemoteItem::Kind::symlink);
    EXPECT_FALSE((*link)->linkPointsToDirectory);
    // A missing parent counts the same as a missing last name.
    for (const QString& missing : {path(QStringLiteral("missing")), path(QStringLiteral("missing/below"))}) {
        auto nothing = runTask(client_->stat(missing));
        // A missing path is a successful answer with no item, so callers can test for existence
        // without handling an error. list() on the same path fails with notFound instead.
        ASSERT_TRUE(nothing) << nothing.error();
        EXPECT_FALSE(nothing->has_value());
    }
    auto notFolder = runTask(client_->list(path(QStringLiteral("missing"))));
    ASSERT_FALSE(notFolder);
    EXPECT_EQ(notFolder.error(), RemoteError::notFound(path(QStringLiteral("missing"))));
    EXPECT_TRUE(client_->isAlive());

    // A live client says goodbye when it closes (SSH disconnect "by application", "Bye").
    const qsizetype logBefore = server_->log().size();
    runTask(client_->close());
    // Stops TearDown() from closing this client again.
    client_.reset();
    EXPECT_TRUE(logGainsLine(logBefore, QStringLiteral(":11: Bye")));
}

TEST_F(SFTPClientOperations, ChangesTheTreeAndReportsRefusalsWithoutLosingTheConnection)
{
    // "%2" in the name: the texts that quote a path must show it as it is.
    const QString folder = path(QStringLiteral("made%2"));
    ASSERT_TRUE(runTask(client_->makeDirectory(folder)));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Others may read the new folder, so its mode was not narrowed to the owner.
    EXPECT_EQ(QFileInfo(folder).permissions() & QFile::ReadOther, QFile::ReadOther);

    ASSERT_TRUE(writeFile(folder + QStringLiteral("/inside"), "x"));
    // The folder still holds a file. SFTP status 4 is the general failure code, so the message can
    // name the path and status but no cause.
    auto notEmpty = runTask(client_->deleteDirectory(folder));
    ASSERT_FALSE(notEmpty);
    EXPECT_EQ(notEmpty.error().kind(), Kind::serverRefused);
    EXPECT_EQ(notEmpty.error().text(),
        QStringLiteral("The server refused the request for \u201C%1\u201D (SFTP status 4).").arg(folder));

    // When the source is missing, the error names the source path and not the new name.
    auto missing = runTask(client_->rename(path(QStringLiteral("nothing")), path(QStringLiteral("else"))));
    EXPECT_EQ(missing.error(), RemoteError::notFound(path(QStringLiteral("nothing"))));

    ASSERT_TRUE(runTask(client_->rename(folder + QStringLiteral("/inside"), path(QStringLiteral("moved")))));
    EXPECT_EQ(readFile(path(QStringLiteral("moved"))), "x");
    ASSERT_TRUE(runTask(client_->deleteFile(path(QStringLiteral("moved")))));
    ASSERT_TRUE(runTask(client_->deleteDirectory(folder)));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The file is gone by now, so deleting it a second time gives notFound and not a silent
    // success.
    EXPECT_EQ(runTask(client_->deleteFile(path(QStringLiteral("moved")))).error(),
        RemoteError::notFound(path(QStringLiteral("moved"))));

    // The rename line fills both places with one arg() call. Chained calls would go wrong: the
    // first would insert the folder path, and the second would then replace the "%2" inside it.
    EXPECT_THAT(lines(),
        testing::IsSupersetOf({QStringLiteral("mkdir ") + folder, QStringLiteral("rmdir ") + folder,
            QStringLiteral("rename %1/inside → %2").arg(folder, path(QStringLiteral("moved"))),
            QStringLiteral("rm ") + path(QStringLiteral("moved"))}));
    EXPECT_TRUE(client_->isAlive());
}

TEST_F(SFTPClientOperations, RenamingOrMakingAFolderOntoAnExistingNameFailsWithAlreadyExists)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("source")), "source"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("file")), "file"));
    ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("folder")));
    ASSERT_EQ(::symlink("file", QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    // A link to nothing is still a name in use: one server replaced it and reported success.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path(QStringLiteral("broken"))).constData()), 0);

    // Covers a file, a folder, a link to a file and a link to nothing. For each, both rename and
    // makeDirectory must name the target in the error and leave source and target alone.
    for (const char* name : {"file", "folder", "link", "broken"}) {
        SCOPED_TRACE(name);
        const QString target = path(QString::fromLatin1(name));
        const QFileInfo before(target);
        EXPECT_EQ(runTask(client_->rename(path(QStringLiteral("source")), target)).error(),
            RemoteError::alreadyExists(target));
        EXPECT_EQ(runTask(client_->makeDirectory(target)).error(), RemoteError::alreadyExists(target));
        EXPECT_EQ(readFile(path(QStringLiteral("source"))), "source");
        EXPECT_EQ(QFileInfo(target).isSymLink(), before.isSymLink());
        EXPECT_EQ(QFileInfo(target).isDir(), before.isDir());
    }
    // The rename onto "link" must not have written through to the file behind it either.
    EXPECT_EQ(readFile(path(QStringLiteral("file"))), "file");
    EXPECT_TRUE(client_->isAlive());
}

TEST_F(SFTPClientOperations, SetsPermissionBitsAndDates)
{
    const QString file = path(QStringLiteral("f"));
    ASSERT_TRUE(writeFile(file, "z"));
    // 0100644 carries file-type bits, which must be dropped before sending, so the transcript
    // shows 0644. 04755 keeps its set-user-ID bit, which shows that more than the lowest nine bits
    // are sent.
    const struct {
        std::uint16_t mode;
        mode_t expected;
        const char* line;
    } cases[] = {{0100644, 0644, "chmod 0644 "}, {04755, 04755, "chmod 4755 "}, {0600, 0600, "chmod 0600 "}};
    for (const auto& modeCase : cases) {
        ASSERT_TRUE(runTask(client_->setPermissions(file, modeCase.mode)));
        struct stat status{};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
        // The mask removes the file-type bits that stat() adds: 0100644 becomes 0644.
        EXPECT_EQ(status.st_mode & 07777, modeCase.expected);
        EXPECT_EQ(lines().last(), QString::fromLatin1(modeCase.line) + file);
    }

    // Remembered to show below that setting a date adds no transcript line.
    const qint64 linesBefore = transcript_->lastID();
    // The extra 900 ms would give 981173107 if the client rounded to the nearest second.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(981173106, Qt::UTC).addMSecs(900);
    auto set = runTask(client_->setModificationDate(file, date));
    // Two checks: the call had no error, and the value it returned is true.
    ASSERT_TRUE(set && *set);
    EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), 981173106); // rounded down
    // A time before 1970 is stored as 0, not wrapped to a date far in the future.
    ASSERT_TRUE(runTask(client_->setModificationDate(file, QDateTime::fromSecsSinceEpoch(-5000, Qt::UTC))));
    EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), 0);
    EXPECT_EQ(transcript_->lastID(), linesBefore);
    EXPECT_EQ(runTask(client_->setPermissions(path(QStringLiteral("none")), 0644)).error(),
        RemoteError::notFound(path(QStringLiteral("none"))));
}

TEST_F(SFTPClientOperations, DownloadsWholeOrFromAnOffsetInManyChunks)
{
    // Two whole chunks and a rest, so the transfer needs at least three reads. Starting from byte
    // 1000 still leaves more than two chunks.
    const QByteArray contents = randomBytes(SFTPClient::transferChunkSize * 2 + 12345);
    const QString remote = path(QStringLiteral("big.bin"));
    ASSERT_TRUE(writeFile(remote, contents));

    for (const std::uint64_t offset : {std::uint64_t(0), std::uint64_t(1000)}) {
        SCOPED_TRACE(offset);
        const QString local = path(QStringLiteral("local-%1").arg(offset));
        LocalFile file(local, O_WRONLY | O_CREAT | O_TRUNC);
        // The callback runs while the transfer works on another thread, so the vector is locked.
        std::mutex mutex;
        std::vector<std::uint64_t> reports;
        auto count = runTask(client_->download(remote, offset, file.descriptor, [&](std::uint64_t done) {
            std::lock_guard lock(mutex);
            reports.push_back(done);
        }));
        ASSERT_TRUE(count) << count.error();
        // The result counts the bytes moved by this call, while the reports are positions in the
        // whole file. From byte 1000 the count is size - 1000, but the last report is still the
        // full size.
        EXPECT_EQ(*count, contents.size() - offset);
        // The offset applies to the remote file. Local bytes go to the descriptor's own position,
        // so here the local file starts with remote byte 1000.
        EXPECT_EQ(readFile(local), contents.mid(static_cast<qsizetype>(offset)));
        ASSERT_GE(reports.size(), 3u);
        EXPECT_GT(reports.front(), offset);
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_EQ(reports.back(), static_cast<std::uint64_t>(contents.size()));
        EXPECT_EQ(lines().last(),
            offset ? QStringLiteral("get %1 from byte 1000").arg(remote) : QStringLiteral("get ") + remote);
    }
    LocalFile sink(path(QStringLiteral("sink")), O_WRONLY | O_CREAT | O_TRUNC);
    // An empty callback is allowed. The missing file is reported as notFound with its path.
    EXPECT_EQ(runTask(client_->download(path(QStringLiteral("absent")), 0, sink.descriptor, {})).error(),
        RemoteError::notFound(path(QStringLiteral("absent"))));
    EXPECT_TRUE(client_->isAlive());
}

TEST_F(SFTPClientOperations, UploadsTruncateOrContinueAndFailWhenTheLocalFileIsShort)
{
    const QByteArray contents = randomBytes(SFTPClient::transferChunkSize + 777);
    const QString local = path(QStringLiteral("local.bin"));
    ASSERT_TRUE(writeFile(local, contents));
    const QString remote = path(QStringLiteral("remote.bin"));
    // Twice as long as the upload, so a missing truncate would leave a tail of x bytes.
    ASSERT_TRUE(writeFile(remote, QByteArray(contents.size() * 2, 'x')));

    {
        LocalFile file(local, O_RDONLY);
        std::atomic<std::uint64_t> last{0};
        auto sent = runTask(client_->upload(file.descriptor, 0, contents.size(), remote, [&](std::uint64_t done) { last = done; }));
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_EQ(*sent, static_cast<std::uint64_t>(contents.size()));
        EXPECT_EQ(last.load(), static_cast<std::uint64_t>(contents.size()));
        EXPECT_EQ(readFile(remote), contents); // the longer old file was truncated
    }
    {
        // Resume: the first 1000 bytes stay, the rest comes from the local file's position.
        ASSERT_TRUE(writeFile(remote, contents.left(1000)));
        LocalFile file(local, O_RDONLY);
        // The caller has to place the local descriptor: the offset given to upload() moves the
        // remote position but not this one. Without the seek, bytes 0 onwards would land at remote
        // position 1000.
        ASSERT_EQ(::lseek(file.descriptor, 1000, SEEK_SET), 1000);
        std::vector<std::uint64_t> reports;
        std::mutex mutex;
        // The length is what remains to be sent, not the total size. Reports again count from the
        // start of the file, so the first is above 1000.
        auto sent = runTask(client_->upload(file.descriptor, 1000, contents.size() - 1000, remote, [&](std::uint64_t done) {
            std::lock_guard lock(mutex);
            reports.push_back(done);
        }));
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_EQ(*sent, static_cast<std::uint64_t>(contents.size() - 1000));
        EXPECT_EQ(readFile(remote), contents);
        ASSERT_FALSE(reports.empty());
        EXPECT_GT(reports.front(), 1000u);
        EXPECT_EQ(lines().last(), QStringLiteral("put %1 from byte 1000").arg(remote));
    }
    {
        LocalFile file(local, O_RDONLY);
        // A length of zero still truncates the remote file, though nothing is read locally.
        auto empty = runTask(client_->upload(file.descriptor, 0, 0, remote, {}));
        ASSERT_TRUE(empty);
        EXPECT_EQ(*empty, 0u);
        EXPECT_EQ(QFileInfo(remote).size(), 0);
        EXPECT_EQ(::lseek(file.descriptor, 0, SEEK_CUR), 0); // not read
    }
    {
        LocalFile file(local, O_RDONLY);
        // Promises ten bytes more than the file has, as if it had shrunk after its size was taken.
        auto shorter = runTask(client_->upload(file.descriptor, 0, contents.size() + 10, remote, {}));
        ASSERT_FALSE(shorter);
        EXPECT_EQ(shorter.error(), RemoteError::localFile(QStringLiteral("The file got shorter while it was being uploaded.")));
        EXPECT_EQ(readFile(remote), contents); // what could be read was sent
    }
    EXPECT_TRUE(client_->isAlive());
}

TEST_F(SFTPClientOperations, CancellingATransferShutsTheConnectionDown)
{
    // Four chunks, so the transfer still has work left when the gate holds it at its first report.
    const QByteArray contents = randomBytes(SFTPClient::transferChunkSize * 4);
    const QString remote = path(QStringLiteral("big.bin"));
    ASSERT_TRUE(writeFile(remote, contents));
    for (const bool downloading : {true, false}) {
        SCOPED_TRACE(downloading ? "download" : "upload");
        // Cancelling ends the connection, so each round opens its own client and leaves client_
        // usable for the check at the end.
        auto opened = runTask(SFTPClient::open(config(), {}, *trust_, 10, transcript_));
        ASSERT_TRUE(opened) << opened.error();
        auto client = *opened;
        const QString local = path(QStringLiteral("local.bin"));
        if (!downloading) {
            ASSERT_TRUE(writeFile(local, contents));
        }
        // Opening must follow the write above, since the upload needs an existing file to read.
        LocalFile file(local, downloading ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
        ProgressGate gate;
        std::stop_source source;
        auto transfer = downloading
            ? client->download(remote, 0, file.descriptor, gate.callback(), source.get_token())
            : client->upload(file.descriptor, 0, contents.size(), path(QStringLiteral("up.bin")), gate.callback(), source.get_token());
        // The stop must come while the transfer is held. If the gate were released first, the
        // transfer could finish and return success.
        gate.waitUntilReached();
        source.request_stop(); // shuts the socket down from this (the UI) thread
        gate.release();
        auto result = runTask(std::move(transfer));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), RemoteError::cancelled());
        // The stop cuts the connection in the middle of a request, so nothing more can be sent on
        // it.
        EXPECT_FALSE(client->isAlive());
        // Later operations fail instead of hanging; close() still frees everything.
        EXPECT_FALSE(runTask(client->stat(remote)));
        runTask(client->close());
    }
    // A stop requested before the operation starts leaves the connection alive.
    std::stop_source early;
    early.request_stop();
    // The token is checked before a request goes out, so there is no half-finished exchange and
    // the connection can stay.
    EXPECT_EQ(runTask(client_->stat(remote, early.get_token())).error(), RemoteError::cancelled());
    EXPECT_TRUE(client_->isAlive());
}

TEST_F(SFTPClientOperations, CloseDuringADownloadEndsItAndWhatWaitsAsCancelledAndSaysNoGoodbye)
{
    const qsizetype logBefore = server_->log().size();
    const QByteArray contents = randomBytes(SFTPClient::transferChunkSize * 4);
    const QString remote = path(QStringLiteral("big.bin"));
    ASSERT_TRUE(writeFile(remote, contents));
    LocalFile file(path(QStringLiteral("local.bin")), O_WRONLY | O_CREAT | O_TRUNC);
    ProgressGate gate;
    // A QCoro task starts when the call is made, so the download runs before the test awaits it.
    auto transfer = client_->download(remote, 0, file.descriptor, gate.callback());
    gate.waitUntilReached();
    // Queued behind the download: the user's close ends them too, which is no network failure
    // to retry; and a request that never went out never shows in the transcript.
    auto queuedDelete = client_->deleteFile(remote);
    auto queuedList = client_->list(folder_.path());
    auto closing = client_->close(); // shuts the socket down at once, then waits for the gate
    EXPECT_FALSE(client_->isAlive());
    // Must follow close(): the download is then sure to find its socket shut when it continues.
    gate.release();
    runTask(std::move(closing));
    // The tasks are awaited after the close has finished, which shows that their results outlast
    // the connection.
    auto result = runTask(std::move(transfer));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteError::cancelled());
    EXPECT_EQ(runTask(std::move(queuedDelete)).error(), RemoteError::cancelled());
    EXPECT_EQ(runTask(std::move(queuedList)).error(), RemoteError::cancelled());
    EXPECT_TRUE(QFileInfo::exists(remote));
    // The delete was waiting when the client closed, so it left neither a transcript line nor an
    // effect on the file. The download had started, so its line is there.
    EXPECT_FALSE(lines().contains(QStringLiteral("rm ") + remote));
    EXPECT_TRUE(lines().contains(QStringLiteral("get ") + remote));
    EXPECT_FALSE(client_->isAlive());
    // Work pending at the close ended as cancelled; a request made afterwards gets disconnected
    // instead.
    EXPECT_EQ(runTask(client_->list(folder_.path())).error(), RemoteError::disconnected());
    runTask(client_->close()); // a second close frees nothing and does not fail
    // Lets TearDown() skip a further close.
    client_.reset();
    // The client was dead before it closed: sshd sees the connection end without a goodbye.
    ASSERT_TRUE(logGainsLine(logBefore, QStringLiteral("Closing connection to 127.0.0.1")));
    // Checked after the closing line has arrived, because by then a goodbye would already be in
    // the log.
    EXPECT_FALSE(server_->log().mid(logBefore).contains(QStringLiteral(": Bye")));
}

TEST_F(SFTPClientOperations, ADroppedDownloadNeverWritesIntoAFileThatReusedItsDescriptorNumber)
{
    const QByteArray contents = randomBytes(SFTPClient::transferChunkSize * 3);
    const QString remote = path(QStringLiteral("big.bin"));
    ASSERT_TRUE(writeFile(remote, contents));
    const QString first = path(QStringLiteral("first.bin"));
    const QString unrelated = path(QStringLiteral("unrelated.txt"));
    // A plain descriptor instead of LocalFile, because the test must close it halfway and see its
    // number used again.
    const int descriptor = ::open(QFile::encodeName(first).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0);
    ProgressGate gate;
    {
        // The task is destroyed at the end of this block while the gate still holds the download.
        // The gate is declared outside, so its callback stays valid.
        auto dropped = client_->download(remote, 0, descriptor, gate.callback());
        gate.waitUntilReached();
    } // the task is gone, the download runs on
    // The caller is done with its number, and the next file it opens gets the same one.
    ::close(descriptor);
    // POSIX hands out the lowest free number, so this open is expected to get the one just closed.
    // The assertion below guards that, as the test would prove nothing with another number.
    const int reused = ::open(QFile::encodeName(unrelated).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(reused, descriptor);
    gate.release();
    // Queued behind the download: answered once the download has ended.
    ASSERT_TRUE(runTask(client_->stat(remote)));
    ::close(reused);
    // A transfer that went on using the bare number would have written its remaining chunks here.
    // The result therefore depends on the client keeping its own hold on the first file.
    EXPECT_EQ(QFileInfo(unrelated).size(), 0);
    // The download finished into the file it was given.
    EXPECT_EQ(readFile(first), contents);
}

// Stalls come from a fault proxy between the client and the suite's sshd: once it stalls, the
// server stops answering and the client's requests wait on a socket that stays open.
class SFTPClientStalls : public SFTPClientOperations {
protected:
    // Opens no client: each test makes its own through a proxy, client_ stays null and the
    // inherited TearDown() has nothing to close.
    void SetUp() override
    {
        ASSERT_TRUE(server_->isRunning()) << server_->log().toStdString();
        ASSERT_TRUE(folder_.isValid());
    }
    // The proxy listens on a port that the suite's store has no record for, so the host key is
    // recorded again through the proxy. A failed open is reported here and gives null, which
    // callers must check.
    std::shared_ptr<SFTPClient> openThrough(FaultProxy& proxy, int timeoutSeconds)
    {
        ServerConfig proxied = config();
        proxied.port = proxy.port();
        auto opened = runTask(SFTPClient::open(proxied, {}, trustingStore(proxied, {}), timeoutSeconds, transcript_));
        EXPECT_TRUE(opened) << opened.error();
        return opened ? *opened : nullptr;
    }
    static void stall(FaultProxy& proxy)
    {
        // Holds back the server's replies. Call it after the client has opened, or the log-in
        // itself would stall.
        proxy.addFault({.direction = FaultProxy::Direction::toClient, .action = FaultProxy::Action::stall});
    }
};

TEST_F(SFTPClientStalls, AStalledRequestEndsOnceAtTheTimeOutAndWhatWaitsBehindItFailsAtOnce)
{
    constexpr auto timeout = 2s;
    // Large enough that data is still outstanding after the first progress report.
    const QByteArray contents = randomBytes(SFTPClient::transferChunkSize * 4);
    const QString remote = path(QStringLiteral("big.bin"));
    ASSERT_TRUE(writeFile(remote, contents));
    enum class Operation { list, stat, download, upload };
    for (const Operation operation : {Operation::list, Operation::stat, Operation::download, Operation::upload}) {
        SCOPED_TRACE(static_cast<int>(operation));
        FaultProxy proxy(server_->port());
        auto client = openThrough(proxy, static_cast<int>(timeout.count()));
        ASSERT_TRUE(client);
        const bool transfer = operation == Operation::download || operation == Operation::upload;
        // An upload reads the prepared big file, which is on the same disk; the other operations
        // get a writable local.bin, although list and stat leave it unused.
        LocalFile file(transfer && operation == Operation::upload ? remote : path(QStringLiteral("local.bin")),
            operation == Operation::upload ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC);
        ProgressGate gate;
        // A list or stat is a short exchange, so its replies must be blocked before it starts.
        // Transfers are stalled further down, once their first report has come.
        if (!transfer)
            stall(proxy);
        // Called on the spot to give all four operations one task type. It is not a coroutine
        // itself: it hands back the task from errorOf(), so the temporary lambda may go away while
        // that task runs.
        auto stalled = [&]() -> QCoro::Task<std::optional<RemoteError>> {
            switch (operation) {
            case Operation::list: return errorOf(client->list(folder_.path()));
            case Operation::stat: return errorOf(client->stat(remote));
            case Operation::download: return errorOf(client->download(remote, 0, file.descriptor, gate.callback()));
            case Operation::upload:
                return errorOf(client->upload(
                    file.descriptor, 0, contents.size(), path(QStringLiteral("up.bin")), gate.callback()));
            }
            // Not reached by the four values above; it gives the function a return on each path.
            return errorOf(client->stat(remote));
        }();
        if (transfer) {
            // Mid-transfer: requests and data of the chunk are on their way when the server stops.
            gate.waitUntilReached();
            stall(proxy);
        }
        // Requested before the gate opens, so it waits behind the stalled operation.
        auto queued = errorOf(client->stat(remote));
        const auto stallStart = std::chrono::steady_clock::now();
        gate.release();
        const auto error = runTask(std::move(stalled));
        const auto ended = std::chrono::steady_clock::now();
        EXPECT_EQ(error, RemoteError::timedOut());
        // With a time-out of 2 s the limit is 3 s. Waiting a second full time-out, for example to
        // close the remote file, would take about 4 s and fail here.
        EXPECT_LT(ended - stallStart, timeout + 1s);
        EXPECT_FALSE(client->isAlive());
        // The connection is gone: what waited behind the stalled request needs no time-out of
        // its own to find that out.
        EXPECT_EQ(runTask(std::move(queued)), RemoteError::disconnected());
        // Half a second is well below the 2 s time-out, so the queued request cannot have waited
        // for one of its own.
        EXPECT_LT(std::chrono::steady_clock::now() - ended, 500ms);
        runTask(client->close());
        // Measured from the same moment, so closing a dead connection must not wait for the server
        // either.
        EXPECT_LT(std::chrono::steady_clock::now() - ended, 1s);
    }
}

TEST_F(SFTPClientStalls, AStopEndsAStalledListingOrStatAtOnce)
{
    for (const bool listing : {true, false}) {
        SCOPED_TRACE(listing ? "list" : "stat");
        FaultProxy proxy(server_->port());
        // A minute's time-out: only the stop can end these requests early.
        auto client = openThrough(proxy, 60);
        ASSERT_TRUE(client);
        stall(proxy);
        std::stop_source source;
        // Fires from the event loop that runTask() keeps running. The captured source is still
        // alive then, because the loop ends after the request has.
        QTimer::singleShot(200ms, [&source] { source.request_stop(); });
        const auto start = std::chrono::steady_clock::now();
        const auto error = listing ? runTask(errorOf(client->list(folder_.path(), source.get_token())))
                                   : runTask(errorOf(client->stat(folder_.path(), source.get_token())));
        EXPECT_EQ(error, RemoteError::cancelled());
        // The stop comes after 0.2 s, so 2 s leaves room for a slow machine and is still far from
        // the 60 s time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        // A reply to the abandoned request could still arrive, so the connection is given up and
        // not used again.
        EXPECT_FALSE(client->isAlive());
        runTask(client->close());
    }
}

// A server may report a full disk as late as the close, after accepting the data. The upload must
// therefore take the answer to its close into account before it reports success.
TEST(SFTPClientUploadClose, AnUploadWhoseCloseFailsIsNotReportedAsSent)
{
    ScriptedSshServer server(ScriptedSshMode::closeFails);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const ServerConfig config = configFor(server.port(), server.username(), AuthMethod::password);
    const Credentials credentials{server.password(), std::nullopt};
    auto trust = trustingStore(config, credentials);
    auto opened = runTask(SFTPClient::open(config, credentials, trust, 10, std::make_shared<Transcript>()));
    ASSERT_TRUE(opened) << opened.error();
    auto client = *opened;

    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("source"));
    ASSERT_TRUE(writeFile(source, randomBytes(100000)));
    // An upload of zero bytes sends no data, so its close is the step where the failure can show.
    for (const std::uint64_t length : {std::uint64_t(100000), std::uint64_t(0)}) {
        LocalFile file(source, O_RDONLY);
        auto sent = runTask(client->upload(file.descriptor, 0, length, QStringLiteral("/target"), {}));
        // A wrong success is recorded without ending the test, so the other length is still tried;
        // `continue` avoids reading an error that is not there.
        if (sent) {
            ADD_FAILURE() << "reported " << *sent << " bytes as sent";
            continue;
        }
        EXPECT_EQ(sent.error(), RemoteError::serverRefused(QStringLiteral("The server is out of space.")));
        EXPECT_TRUE(client->isAlive()); // an SFTP status leaves the connection usable
    }
    // Reading is unaffected: a download's close is not a commitment.
    LocalFile sink(local.filePath(QStringLiteral("copy")), O_WRONLY | O_CREAT | O_TRUNC);
    // The server still refuses closes, yet the download succeeds, because the bytes have already
    // arrived.
    auto got = runTask(client->download(QStringLiteral("/target"), 0, sink.descriptor, {}));
    ASSERT_TRUE(got) << got.error();
    runTask(client->close());
}

TEST(SFTPClientFailures, ATimeOutOrALostConnectionMidOperationLeavesTheClientDead)
{
    // The path selects the scripted behaviour: one request gets no answer, the other ends the
    // connection. The two must give different errors.
    const struct {
        const char* path;
        RemoteError expected;
    } cases[] = {{"/never-answers", RemoteError::timedOut()}, {"/hang-up", RemoteError::disconnected()}};
    for (const auto& failureCase : cases) {
        SCOPED_TRACE(failureCase.path);
        // A new server and client for each case, because the failure leaves the connection
        // unusable.
        ScriptedSshServer server(ScriptedSshMode::none);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        const ServerConfig config = configFor(server.port(), server.username(), AuthMethod::password);
        auto trust = trustingStore(config, {});
        // Three seconds: the scripted server's SFTP start alone can take more than one on a
        // loaded machine under the sanitizers, and the time-out bounds the open's steps too.
        auto opened = runTask(SFTPClient::open(config, {}, trust, 3, std::make_shared<Transcript>()));
        ASSERT_TRUE(opened) << opened.error();
        auto client = *opened;
        auto result = runTask(client->stat(QString::fromLatin1(failureCase.path)));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), failureCase.expected);
        // Both failures leave the client dead, so a caller has to open a new one. close() is still
        // called and must return on a dead client.
        EXPECT_FALSE(client->isAlive());
        runTask(client->close());
    }
}
