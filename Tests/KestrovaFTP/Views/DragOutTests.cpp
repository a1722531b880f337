/*
 * Checks how a remote file that is dragged out becomes a local copy: the download itself, the wait
 * for it during a drop, and the mime data that fetches when its content is read. The fixture lends
 * the download its services: a new folder, a connection pool, a progress callback and a way to
 * close the file. They are backed by a temporary directory and a fake server in memory. The pool
 * has a single connection, so a test can hold a download back by occupying it. The mime data tests
 * need no server and pass their own fetch function.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaFTP/Views/DragOutDownload.h"
#include "KestrovaFTP/Views/RemoteFileMimeData.h"
#include "Support/FakeRemoteFileSystem.h"
#include "Support/Latch.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"

using namespace Kestrova;
using KestrovaTest::FakeRemoteFileSystem;

namespace {

// The name is the last part of the path, so "/photo.jpg" gives "photo.jpg". A test that needs a
// name that differs from its path sets it afterwards.
RemoteItem remoteFile(const QString& path, RemoteItem::Kind kind = RemoteItem::Kind::file)
{
    RemoteItem item;
    item.path = path;
    item.name = path.section(QLatin1Char('/'), -1);
    item.kind = kind;
    return item;
}

// The temporary directory goes away with the fixture, and the downloaded copies with it. The
// counters let a test tell how far a download came before it failed.
struct DragOutFixture : testing::Test {
    QTemporaryDir cache;
    std::shared_ptr<FakeRemoteFileSystem> server = FakeRemoteFileSystem::create();
    std::shared_ptr<ConnectionPool> pool;
    int foldersMade = 0;
    std::vector<std::uint64_t> progress;

    DragOutFixture()
    {
        server->addFile(QStringLiteral("/photo.jpg"), QByteArray("JPEG BYTES"));
        // Each connection the pool opens is the same fake server. The lambda holds its own shared
        // pointer to it, and the final 1 is what makes a second user of the pool wait.
        pool = ConnectionPool::create(ServerConfig{}, Credentials{},
            [server = server](ServerConfig, Credentials, std::shared_ptr<Transcript>, std::stop_token)
                -> QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> {
                co_return std::static_pointer_cast<RemoteFileSystem>(server);
            },
            std::make_shared<Transcript>(), 1);
    }

    ~DragOutFixture()
    {
        // Closes the idle connection here, so no close is left half-way when the test ends.
        KestrovaTest::runTask(pool->closeAll());
    }

    // The functions capture the fixture, so the services must not be used after it is gone.
    DragOutServices services(std::function<int(int)> closeFile = {})
    {
        DragOutServices result;
        result.makePreviewFolder = [this]() -> Result<QString> {
            // The counter is raised before it is used, so the folders are named 1, 2 and so on,
            // and two downloads of the same name never share one.
            const QString folder = cache.filePath(QString::number(++foldersMade));
            QDir().mkpath(folder);
            return folder;
        };
        result.pool = [this]() -> QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> {
            // A named copy: GCC 12 moves from a member named in co_return.
            std::shared_ptr<ConnectionPool> lent = pool;
            co_return lent;
        };
        result.progress = [this](std::uint64_t bytes) { progress.push_back(bytes); };
        result.closeFile = std::move(closeFile);
        return result;
    }

    // Runs the coroutine to its end before returning, so tests can look at the file, the progress
    // and the server's calls straight away.
    Result<QString> download(const RemoteItem& item, std::function<int(int)> closeFile = {})
    {
        return KestrovaTest::runTask(downloadForDrag(item, services(std::move(closeFile))));
    }
};

} // namespace

TEST_F(DragOutFixture, DownloadsIntoAFreshPreviewFolderEachTime)
{
    const Result<QString> first = download(remoteFile("/photo.jpg"));
    const Result<QString> second = download(remoteFile("/photo.jpg"));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    QFile copy(*first);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("JPEG BYTES"));
    EXPECT_FALSE(progress.empty());
    // The last report must equal the whole size, the 10 bytes of "JPEG BYTES".
    EXPECT_EQ(progress.back(), 10u);
}

TEST_F(DragOutFixture, FailuresGiveTheirErrorAndNoFile)
{
    // A name that is not safe locally is refused after its folder was made, before any connection.
    RemoteItem unsafe = remoteFile("/x");
    // Only the name holds the line feed; the path stays "/x". The refusal must therefore come from
    // the check of the local name.
    unsafe.name = QStringLiteral("line\nfeed");
    const Result<QString> refused = download(unsafe);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RemoteError::Kind::invalidName);
    EXPECT_EQ(foldersMade, 1);
    EXPECT_TRUE(server->calls.isEmpty());

    const Result<QString> missing = download(remoteFile("/missing.bin"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), RemoteError::Kind::notFound);
}

// A deferred write that fails only when the file is closed (a full disk, a network folder)
// must not be handed to the drop target as a finished copy.
TEST_F(DragOutFixture, AFailedCloseIsAnErrorNotACopy)
{
    bool closedBeforeAnswer = false;
    // Closes the descriptor for real, so none is left open, and then answers as a full disk would.
    const Result<QString> result = download(remoteFile("/photo.jpg"), [&](int descriptor) {
        ::close(descriptor);
        closedBeforeAnswer = true;
        // Set after ::close, which may change errno itself.
        errno = ENOSPC;
        return -1;
    });
    EXPECT_TRUE(closedBeforeAnswer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), RemoteError::Kind::localFile);
    // Only the start is compared, so the reason after the colon is free to vary.
    EXPECT_TRUE(result.error().errorDescription().startsWith(QStringLiteral("“photo.jpg” couldn't be written completely: ")))
        << result.error().errorDescription().toStdString();
}

// The drop waits for its file in an event loop of its own. Escape, or the end of the
// application ending that loop, stops the download it waits for (here still waiting for the
// pool's one connection) and the drop gets `cancelled`, never a path.
TEST_F(DragOutFixture, EscapeOrTheApplicationsEndStopsTheWaitWithoutAFile)
{
    enum class Interruption { escape, applicationEnd };
    for (const Interruption interruption : {Interruption::escape, Interruption::applicationEnd}) {
        SCOPED_TRACE(interruption == Interruption::escape ? "Escape" : "the application's end");
        // Holds the pool's one connection until the latch opens.
        KestrovaTest::Latch release;
        // A QCoro task starts running when it is called, so the connection is already taken when
        // the timers below fire. The latch is declared first because the coroutine refers to it
        // until it ends.
        auto holder = pool->withConnection([&release](std::shared_ptr<RemoteFileSystem>) -> QCoro::Task<Result<void>> {
            co_await release.wait();
            co_return Result<void>{};
        });

        // The outer optional tells whether the wait has returned at all, the inner result what it
        // returned.
        std::optional<Result<QString>> dropped;
        QObject keyboardTarget;
        // Started from a timer because the call blocks in its own event loop. That loop then runs
        // inside the one the test starts below, as it would in a running application.
        QTimer::singleShot(0, [&] { dropped = waitForDraggedFile(remoteFile("/photo.jpg"), services()); });
        // Fires while the nested loop is running. One waiter proves that the download is held up
        // in the pool's queue when the interruption comes.
        QTimer::singleShot(100, [&] {
            EXPECT_EQ(pool->waiterCount(), 1u) << "the download waits for a connection";
            if (interruption == Interruption::escape) {
                // The target has nothing to do with the drop, so the wait must notice Escape
                // whichever object receives it.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&keyboardTarget, &escape);
            } else {
                QCoreApplication::exit(0);
            }
        });
        if (interruption == Interruption::escape) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return dropped.has_value(); }, 5000));
        } else {
            // exit() needs a running application loop to end, so this round runs exec() instead of
            // only polling.
            QCoreApplication::exec();
            EXPECT_TRUE(QTest::qWaitFor([&] { return dropped.has_value(); }, 5000));
        }
        ASSERT_TRUE(dropped.has_value());
        // The streamed value is evaluated only if the assertion fails, which is when there is a
        // path to print.
        ASSERT_FALSE(*dropped) << dropped->value().toStdString();
        EXPECT_EQ(dropped->error().kind(), RemoteError::Kind::cancelled);
        // The latch is still closed here, so the waiter can only have left the queue because it
        // was stopped, not because it got the connection.
        EXPECT_TRUE(QTest::qWaitFor([&] { return pool->waiterCount() == 0; }, 5000)) << "the stop left the queue";

        // The holder must finish in each round: the next round needs the connection again, and the
        // fixture closes the pool at the end.
        release.open();
        EXPECT_TRUE(KestrovaTest::runTask(std::move(holder)));
    }
    EXPECT_FALSE(server->calls.contains(QStringLiteral("download /photo.jpg")));
}

TEST(RemoteFileMimeData, FetchesOnDemandOnceAndOffersBytesAndUrl)
{
    QTemporaryDir folder;
    const QString local = folder.filePath(QStringLiteral("photo.jpg"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("JPEG BYTES");
    // Closing writes out the buffered bytes, so the mime data reads a complete file.
    file.close();

    int fetches = 0;
    std::unique_ptr<RemoteFileMimeData> data(
        RemoteFileMimeData::make({remoteFile("/photo.jpg")}, [&](const RemoteItem& item) -> Result<QString> {
            ++fetches;
            EXPECT_EQ(item.path, QStringLiteral("/photo.jpg"));
            return local;
        }));
    ASSERT_NE(data, nullptr);
    // Looking at the formats costs nothing.
    EXPECT_TRUE(data->hasUrls());
    // The type comes from the name alone, .jpg giving image/jpeg, so it can be offered before
    // there is a file.
    EXPECT_TRUE(data->hasFormat(QStringLiteral("image/jpeg")));
    EXPECT_EQ(fetches, 0);

    EXPECT_EQ(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(local)}));
    EXPECT_EQ(data->data(QStringLiteral("image/jpeg")), QByteArray("JPEG BYTES"));
    // The URL and the bytes were both read, yet there was one fetch: the first result is kept and
    // used again.
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(RemoteFileMimeData::mimeTypeForName(QStringLiteral("noextension")), QStringLiteral("application/octet-stream"));
}

TEST(RemoteFileMimeData, AFailedDownloadOffersNoUrl)
{
    std::unique_ptr<RemoteFileMimeData> data(
        RemoteFileMimeData::make({remoteFile("/a.bin")}, [](const RemoteItem&) -> Result<QString> {
            return fail(RemoteError::connectionFailed(QStringLiteral("Can't reach the server.")));
        }));
    // The mime data exists even though its download will fail, because the fetch is not tried
    // until content is asked for. The failure then shows as empty answers.
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->urls().isEmpty());
    EXPECT_TRUE(data->data(QStringLiteral("application/octet-stream")).isEmpty());

    // Without a single plain file in the list there is nothing to offer, and the result is null,
    // not an empty object. Callers have to check for it.
    EXPECT_EQ(RemoteFileMimeData::make({remoteFile("/d", RemoteItem::Kind::directory),
                  remoteFile("/l", RemoteItem::Kind::symlink), remoteFile("/o", RemoteItem::Kind::other)},
                  [](const RemoteItem&) -> Result<QString> { return QString(); }),
        nullptr);
}
