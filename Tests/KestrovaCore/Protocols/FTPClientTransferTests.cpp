/*
 * Runs whole uploads and downloads through FTPClient and checks what a caller sees: the returned
 * byte count or error, the reported progress and the bytes in the resulting file.
 * FTPClientTransfers uses a server whose files can be read straight from disk, so results are
 * compared without a second transfer. FTPClientStoppedTransfers uses a throttled server to cancel,
 * drop or close while a download is still running. Both fixtures open their connection in SetUp,
 * and the tests wait for client tasks with runTask.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include "KestrovaCore/Protocols/FTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/FtpConnection.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdTestSuite.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ScriptedFtpServer.h"
#include "Support/TestFiles.h"

using namespace Kestrova;
using KestrovaTest::readFile;
using KestrovaTest::runTask;
using KestrovaTest::writeFile;
using Connection = KestrovaTest::FtpConnection;

namespace {

ServerConfig ftpConfig(std::uint16_t port, QString username)
{
    return KestrovaTest::loopbackServerConfig(ServerProtocol::ftp, port, std::move(username));
}

// The index / 251 term shifts the sequence, so neighbouring blocks of 256 bytes differ: index 0
// gives 0 and index 256 gives (33536 + 1) & 0xFF = 1. Data that is lost, repeated or written at
// the wrong offset therefore shows up in a comparison, unless it moved by a multiple of 64256 (251
// * 256) bytes, where the pattern starts again.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = static_cast<char>((index * 131 + index / 251) & 0xFF);
    return bytes;
}

// A local file descriptor closed with the object.
struct LocalFile {
    int fd = -1;
    LocalFile(const QString& path, int flags) : fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600)) {}
    ~LocalFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Progress values as the client reports them, from its worker thread.
struct ProgressLog {
    // Guards values while the worker thread appends to it. The tests read values without the lock,
    // which works because they do so after runTask has returned.
    std::mutex mutex;
    std::vector<std::uint64_t> values;

    ProgressCallback callback()
    {
        return [this](std::uint64_t value) {
            std::lock_guard lock(mutex);
            values.push_back(value);
        };
    }
};

// Gives each test an open connection and a local folder. remote(name) and servedFile(name) lead to
// the same file, one by FTP and one by disk path, so a test can plant a file before a download or
// inspect one after an upload.
class FTPClientTransfers : public KestrovaTest::ProftpdTestSuite {
protected:
    void SetUp() override
    {
        ProftpdTestSuite::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the code below would go on without a usable server.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(localFolder.isValid());
        connection.emplace(config(), server->password());
        ASSERT_TRUE(connection->opened) << connection->opened.error();
    }
    void TearDown() override { connection.reset(); }

    QString remote(const QString& name) const { return folder + QLatin1Char('/') + name; }
    // The file on this computer that the server serves as remote(name).
    QString servedFile(const QString& name) const { return served(remote(name)); }
    QString local(const QString& name) const { return localFolder.filePath(name); }
    FTPClient& client() { return *connection->client; }

    QTemporaryDir localFolder;
    std::optional<Connection> connection;
};

} // namespace

TEST_F(FTPClientTransfers, DownloadsAWholeFileWithProgress)
{
    // 3145745 bytes: the odd 17 keep the length from being a multiple of a power-of-two buffer
    // size, so the last chunk is a partial one.
    const QByteArray content = pattern(3 * 1024 * 1024 + 17);
    writeFile(servedFile(QStringLiteral("big.bin")), content);
    LocalFile target(local(QStringLiteral("big.bin")), O_WRONLY | O_CREAT | O_TRUNC);
    ProgressLog progress;
    const auto written = runTask(client().download(remote(QStringLiteral("big.bin")), 0, target.fd, progress.callback()));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, static_cast<std::uint64_t>(content.size()));
    EXPECT_EQ(readFile(local(QStringLiteral("big.bin"))), content);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), static_cast<std::uint64_t>(content.size()));
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
}

TEST_F(FTPClientTransfers, ResumesADownloadFromAnOffset)
{
    const QByteArray content = pattern(200000);
    writeFile(servedFile(QStringLiteral("part.bin")), content);
    // A partial file holding the first 1000 bytes, positioned at its end by the caller.
    writeFile(local(QStringLiteral("part.bin")), content.left(1000));
    // A fresh descriptor starts at position 0; O_APPEND makes the writes land behind the 1000
    // bytes already there instead of over them.
    LocalFile target(local(QStringLiteral("part.bin")), O_WRONLY | O_APPEND);
    ProgressLog progress;
    const auto written = runTask(client().download(remote(QStringLiteral("part.bin")), 1000, target.fd, progress.callback()));
    ASSERT_TRUE(written) << written.error();
    // The result counts only what this call fetched, 200000 - 1000 = 199000, while progress counts
    // from the start of the file and so runs from 1000 to 200000.
    EXPECT_EQ(*written, 199000u);
    EXPECT_EQ(readFile(local(QStringLiteral("part.bin"))), content);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.front(), 1000u);
    EXPECT_EQ(progress.values.back(), 200000u);
}

TEST_F(FTPClientTransfers, UploadCreatesThenAppendsFromAnOffset)
{
    const QByteArray content = pattern(1024 * 1024 + 3);
    writeFile(local(QStringLiteral("up.bin")), content);
    LocalFile source(local(QStringLiteral("up.bin")), O_RDONLY);

    const auto first = runTask(client().upload(source.fd, 0, 500000, remote(QStringLiteral("up.bin")), nullptr));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 500000u);
    EXPECT_EQ(readFile(servedFile(QStringLiteral("up.bin"))), content.left(500000));

    // The caller positions the handle; the offset is what the server already holds.
    ProgressLog progress;
    // 1048579 - 500000 = 548579 bytes. Both calls use the same descriptor, with no seek in
    // between.
    const std::uint64_t rest = content.size() - 500000;
    const auto second = runTask(client().upload(source.fd, 500000, rest, remote(QStringLiteral("up.bin")), progress.callback()));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, rest);
    EXPECT_EQ(readFile(servedFile(QStringLiteral("up.bin"))), content);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.front(), 500000u);
    EXPECT_EQ(progress.values.back(), static_cast<std::uint64_t>(content.size()));

    // Offset 0 replaces what is there.
    LocalFile again(local(QStringLiteral("up.bin")), O_RDONLY);
    // Only ten bytes may remain of more than a million. Writing over the start of the old file
    // without cutting it would leave the old tail and fail the next check.
    ASSERT_TRUE(runTask(client().upload(again.fd, 0, 10, remote(QStringLiteral("up.bin")), nullptr)));
    EXPECT_EQ(readFile(servedFile(QStringLiteral("up.bin"))), content.left(10));
}

TEST_F(FTPClientTransfers, AResumeThatDoesNotMatchTheServersFileChangesNothing)
{
    const QByteArray content = pattern(100);
    writeFile(servedFile(QStringLiteral("held.bin")), content);
    writeFile(local(QStringLiteral("held.bin")), content);

    // An upload that continues at 50 what the server holds 100 bytes of (or none at all).
    for (const QString& name : {QStringLiteral("held.bin"), QStringLiteral("absent.bin")}) {
        LocalFile source(local(QStringLiteral("held.bin")), O_RDONLY);
        // Puts the source where a matching resume would have it: 50 readable bytes follow, so a
        // refusal cannot be blamed on the local file.
        ASSERT_EQ(::lseek(source.fd, 50, SEEK_SET), 50);
        const auto sent = runTask(client().upload(source.fd, 50, 50, remote(name), nullptr));
        ASSERT_FALSE(sent) << name.toStdString();
        EXPECT_NE(sent.error().kind(), RemoteError::Kind::localFile) << sent.error();
    }
    // Neither attempt may leave a trace: appending would have made held.bin 150 bytes long, and
    // absent.bin would have begun in the middle of the content.
    EXPECT_EQ(readFile(servedFile(QStringLiteral("held.bin"))), content);
    EXPECT_FALSE(QFile::exists(servedFile(QStringLiteral("absent.bin"))));
    EXPECT_TRUE(client().isAlive());

    // A download resumed at the end has nothing left to fetch; past the end the server's file is
    // not the one the partial file came from.
    LocalFile target(local(QStringLiteral("got.bin")), O_WRONLY | O_CREAT | O_TRUNC);
    // Offset 100 equals the file's length, which counts as a finished download: success with 0
    // bytes, not an error.
    const auto atEnd = runTask(client().download(remote(QStringLiteral("held.bin")), 100, target.fd, nullptr));
    ASSERT_TRUE(atEnd) << atEnd.error();
    EXPECT_EQ(*atEnd, 0u);
    const auto pastEnd = runTask(client().download(remote(QStringLiteral("held.bin")), 150, target.fd, nullptr));
    ASSERT_FALSE(pastEnd);
    EXPECT_EQ(pastEnd.error(),
        RemoteError::serverRefused(QStringLiteral("The file on the server is shorter than the part already downloaded.")));
    EXPECT_TRUE(client().isAlive());
}

TEST_F(FTPClientTransfers, AnEmptyUploadCreatesAnEmptyFile)
{
    writeFile(local(QStringLiteral("empty")), QByteArray());
    LocalFile source(local(QStringLiteral("empty")), O_RDONLY);
    const auto sent = runTask(client().upload(source.fd, 0, 0, remote(QStringLiteral("empty")), nullptr));
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, 0u);
    // QFileInfo::size() is 0 for a missing file too, so existence needs a check of its own.
    EXPECT_TRUE(QFile::exists(servedFile(QStringLiteral("empty"))));
    EXPECT_EQ(QFileInfo(servedFile(QStringLiteral("empty"))).size(), 0);
}

TEST_F(FTPClientTransfers, LocalFileFailuresAreReportedAsSuch)
{
    // A file shorter than the length asked for.
    writeFile(local(QStringLiteral("short")), pattern(1000));
    LocalFile shortSource(local(QStringLiteral("short")), O_RDONLY);
    // The source ends 4000 bytes before the promised length. That must be an error, because
    // success would leave a cut file that looks complete.
    const auto shortened = runTask(client().upload(shortSource.fd, 0, 5000, remote(QStringLiteral("short")), nullptr));
    ASSERT_FALSE(shortened);
    EXPECT_EQ(shortened.error(),
        RemoteError::localFile(QStringLiteral("The file got shorter while it was being uploaded.")));

    // A descriptor that cannot be read.
    LocalFile writeOnly(local(QStringLiteral("short")), O_WRONLY);
    const auto unreadable = runTask(client().upload(writeOnly.fd, 0, 10, remote(QStringLiteral("x")), nullptr));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), RemoteError::Kind::localFile);
    EXPECT_TRUE(unreadable.error().text().startsWith(QStringLiteral("Couldn't read the file to upload: ")))
        << unreadable.error();

    // A descriptor that cannot be written.
    writeFile(servedFile(QStringLiteral("data")), pattern(100000));
    LocalFile readOnly(local(QStringLiteral("short")), O_RDONLY);
    const auto unwritable = runTask(client().download(remote(QStringLiteral("data")), 0, readOnly.fd, nullptr));
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind(), RemoteError::Kind::localFile);
    EXPECT_TRUE(unwritable.error().text().startsWith(QStringLiteral("Couldn't write the downloaded data: ")))
        << unwritable.error();

    // None of these harmed the connection.
    EXPECT_TRUE(client().isAlive());
    EXPECT_TRUE(runTask(client().list(folder)));
}

TEST_F(FTPClientTransfers, CancellingAnUploadEndsItAsCancelledNotAsALocalFailure)
{
    const QByteArray content = pattern(8 * 1024 * 1024);
    writeFile(local(QStringLiteral("up.bin")), content);
    LocalFile source(local(QStringLiteral("up.bin")), O_RDONLY);
    std::stop_source stop;
    // Asked for once bytes have gone out; the read callback sees the flag at its next call.
    const auto sent = runTask(client().upload(source.fd, 0, content.size(), remote(QStringLiteral("up.bin")),
        [&stop](std::uint64_t done) {
            if (done > 0)
                stop.request_stop();
        },
        stop.get_token()));
    ASSERT_FALSE(sent);
    // The stop cuts the reading of the local source short, yet it must surface as cancelled() and
    // not as the localFile error that a source ending early gives in the test above.
    EXPECT_EQ(sent.error(), RemoteError::cancelled());
    EXPECT_TRUE(client().isAlive());
    EXPECT_TRUE(runTask(client().list(folder)));
}

TEST_F(FTPClientTransfers, DownloadingAMissingFileIsNotFound)
{
    LocalFile target(local(QStringLiteral("none")), O_WRONLY | O_CREAT | O_TRUNC);
    const auto written = runTask(client().download(remote(QStringLiteral("none")), 0, target.fd, nullptr));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), RemoteError::notFound(remote(QStringLiteral("none"))));
    EXPECT_TRUE(client().isAlive());
}

// A slow server, so that a transfer is surely running when it is stopped; the stop is asked for
// from the progress callback once bytes have arrived, so nothing depends on timing.
class FTPClientStoppedTransfers : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        ASSERT_TRUE(localFolder.isValid());
        // About 16 s at the throttled rate: far longer than the test runs.
        writeFile(server.homeFolder() + QStringLiteral("/slow.bin"), pattern(16 * KestrovaTest::ScriptedFtpServer::throttledBytesPerSecond));
        writeFile(server.homeFolder() + QStringLiteral("/small.txt"), "small");
        connection.emplace(ftpConfig(server.port(), server.username()), server.password());
        ASSERT_TRUE(connection->opened) << connection->opened.error();
    }

    // Declared first so that it is destroyed last: members go in reverse order, so the connection
    // ends while the server object still exists.
    KestrovaTest::ScriptedFtpServer server{KestrovaTest::ScriptedFtpMode::throttledDownload};
    QTemporaryDir localFolder;
    std::optional<Connection> connection;
};

TEST_F(FTPClientStoppedTransfers, CancellingADownloadEndsItAndKeepsTheConnection)
{
    auto client = connection->client;
    LocalFile target(localFolder.filePath(QStringLiteral("slow.bin")), O_WRONLY | O_CREAT | O_TRUNC);
    std::stop_source stop;
    const auto written = runTask(client->download(QStringLiteral("/slow.bin"), 0, target.fd,
        [&stop](std::uint64_t done) {
            if (done > 0)
                stop.request_stop();
        },
        stop.get_token()));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), RemoteError::cancelled());
    EXPECT_TRUE(client->isAlive());

    // The next operation works (libcurl logs in again when the aborted transfer closed it).
    LocalFile small(localFolder.filePath(QStringLiteral("small.txt")), O_WRONLY | O_CREAT | O_TRUNC);
    const auto fetched = runTask(client->download(QStringLiteral("/small.txt"), 0, small.fd, nullptr));
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(readFile(localFolder.filePath(QStringLiteral("small.txt"))), QByteArray("small"));
}

// Checks that the client keeps its own hold on the open file and not just the number. The test
// closes the number, lets another file take it over, waits for more data, and then looks at which
// of the two files was written.
TEST_F(FTPClientStoppedTransfers, ADroppedDownloadNeverWritesToTheNumberItWasGivenOnceClosed)
{
    auto client = connection->client;
    const QString droppedPath = localFolder.filePath(QStringLiteral("dropped.bin"));
    const QString unrelatedPath = localFolder.filePath(QStringLiteral("unrelated.bin"));
    // A bare descriptor instead of LocalFile, because the test must close it halfway through;
    // LocalFile would close the number again after it belongs to another file.
    int fd = ::open(QFile::encodeName(droppedPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Atomic because the progress callback writes it while this function polls it. The callback
    // holds a reference to it, so a full run waits for close() to end the download before
    // returning.
    std::atomic<std::uint64_t> received = 0;
    // Started and dropped: the task runs on by itself.
    (void)client->download(QStringLiteral("/slow.bin"), 0, fd, [&received](std::uint64_t done) { received = done; });
    // Keeps the Qt event loop turning in slices of up to 20 ms until enough bytes are reported or
    // 10 seconds pass, and returns whether the bytes came.
    const auto waitFor = [&received](std::uint64_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received < bytes && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return received >= bytes;
    };
    ASSERT_TRUE(waitFor(1));

    // The caller closes its descriptor and the number goes to another file.
    ::close(fd);
    // POSIX hands out the lowest free number, so this open gets the one just closed. With any
    // other number the test would prove nothing, hence the assertion that follows.
    const int reused = ::open(QFile::encodeName(unrelatedPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_EQ(reused, fd);
    const auto closeReused = qScopeGuard([reused] { ::close(reused); });
    // Marks how much had arrived at the moment of reuse. Waiting for 64 KiB more makes sure that
    // data comes in while the number belongs to the unrelated file.
    const std::uint64_t atReuse = received;
    ASSERT_TRUE(waitFor(atReuse + 64 * 1024));
    // close() ends the download; what it had received is written out as it ends.
    runTask(client->close());

    EXPECT_EQ(QFileInfo(unrelatedPath).size(), 0);
    // An empty unrelated file alone could also mean that the data was thrown away; this shows that
    // it went to the file first opened.
    EXPECT_GE(QFileInfo(droppedPath).size(), static_cast<qint64>(atReuse));
}

TEST_F(FTPClientStoppedTransfers, CloseDuringADownloadEndsItBeforeFreeingTheConnection)
{
    auto client = connection->client;
    LocalFile target(localFolder.filePath(QStringLiteral("slow.bin")), O_WRONLY | O_CREAT | O_TRUNC);
    std::optional<QCoro::Task<void>> closing;
    // Progress is reported many times. exchange(true) returns the old value, so only the first
    // report above 0 asks for close(), and the task in closing is not replaced while it runs.
    std::atomic<bool> closeAsked = false;
    auto download = client->download(QStringLiteral("/slow.bin"), 0, target.fd, [&](std::uint64_t done) {
        // close() belongs to the UI thread: ask for it there once the transfer is under way.
        if (done > 0 && !closeAsked.exchange(true))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { closing.emplace(client->close()); }, Qt::QueuedConnection);
    });
    // Queued behind the download: it must not start once close() has been asked for.
    auto queued = client->list(QStringLiteral("/"));
    const auto written = runTask(std::move(download));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), RemoteError::cancelled());
    const auto listed = runTask(std::move(queued));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), RemoteError::cancelled());
    ASSERT_TRUE(closing.has_value());
    runTask(std::move(*closing));
    EXPECT_FALSE(client->isAlive());
    // Work asked for after close() gets disconnected(), unlike the two tasks above, which were
    // already accepted and ended as cancelled().
    EXPECT_EQ(runTask(client->list(QStringLiteral("/"))).error(), RemoteError::disconnected());
}
