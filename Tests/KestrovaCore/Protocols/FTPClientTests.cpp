/*
 * Exercises an FTP client against a real ProFTPD on loopback, against scripted servers that each
 * misbehave in a chosen way, and, for its pure pieces, against no server at all. The server tests
 * share one path: files are put in place on the local disk, a client is opened and must report
 * success, its coroutines are run to the end with runTask, and the result is compared with the
 * disk. The transcript is the second witness, because counting the commands in it shows what was
 * sent, what was left out and whether a new login was needed. The pure tests feed URLs, libcurl
 * codes, reply lines and raw callbacks straight into the helpers, and the last test measures how
 * long a huge listing holds up the event loop.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QUuid>

#include <curl/curl.h>

#include "KestrovaCore/Protocols/FTPClient.h"
#include "KestrovaCore/Protocols/FTPClientCallbackBox.h"
#include "KestrovaCore/Protocols/FTPClientErrors.h"
#include "KestrovaCore/Protocols/FTPClientURL.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/CertificateEvaluation.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/FreePort.h"
#include "Support/FtpConnection.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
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

// The calls in these tests leave the protocol out and so get plain FTP, which lets them read
// commands and replies without any TLS set-up. The user name is taken by value because it is moved
// into the configuration.
ServerConfig ftpConfig(std::uint16_t port, QString username, ServerProtocol serverProtocol = ServerProtocol::ftp)
{
    return KestrovaTest::loopbackServerConfig(serverProtocol, port, std::move(username));
}

// Sorts the names because a server may list a folder in an order of its own, so {sub, a.txt}
// compares equal to {a.txt, sub}. Duplicates are kept: an item listed twice makes the comparison
// fail instead of vanishing.
QStringList names(const std::vector<RemoteItem>& items)
{
    QStringList result;
    for (const auto& item : items)
        result.append(item.name);
    result.sort();
    return result;
}

// Each test works in a folder of its own under the shared home.
class FTPClientOnProftpd : public KestrovaTest::ProftpdTestSuite {};

} // namespace

TEST_F(FTPClientOnProftpd, LogsInAndWritesTheConversationWithoutThePassword)
{
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    EXPECT_TRUE(connection.client->isAlive());
    EXPECT_EQ(connection.client->homePath(), QStringLiteral("/"));
    EXPECT_EQ(connection.client->serverProtocol(), ServerProtocol::ftp);

    // The text is copied once, after the login is over, so the checks below look at the same
    // finished conversation. Markers tell the kinds of line apart: a bullet for the client's own
    // notes, a right arrow for what was sent and a left arrow for what the server replied.
    const QString text = connection.transcript->text();
    EXPECT_TRUE(text.contains(QStringLiteral("\u2022 Connecting to 127.0.0.1 port %1 (FTP (unencrypted))\u2026")
                                  .arg(server->ftpPort())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\u2022 Plain FTP: the password and files are sent unencrypted.")));
    EXPECT_TRUE(text.contains(QStringLiteral("\u2022 Logging in as kestrova\u2026")));
    EXPECT_TRUE(text.contains(QStringLiteral("\u2192 USER kestrova")));
    EXPECT_TRUE(text.contains(QStringLiteral("\u2190 230")));
    EXPECT_TRUE(text.contains(QStringLiteral("\u2022 Logged in. Start folder: /")));
    // Searches the whole transcript and not just the PASS line, so a password that slipped into a
    // note or into a reply echoed by the server would fail here too.
    EXPECT_FALSE(text.contains(server->password()));
}

TEST_F(FTPClientOnProftpd, RefusedLoginIsAnAuthenticationFailureAndLeavesTheClientNotAlive)
{
    // The user name in the configuration is a valid one and the server is running, so the password
    // is the single thing that can make the login fail. That separates this case from a failed
    // connection, which has a kind of its own.
    Connection connection(config(), QStringLiteral("wrong password"));
    ASSERT_FALSE(connection.opened);
    EXPECT_EQ(connection.opened.error().kind(), RemoteError::Kind::authenticationFailed);
    // Compares the text up to the reply code 530 and leaves the rest open, because the words after
    // the code are the server's. The user name must appear in the sentence, since that is what the
    // user can correct.
    EXPECT_TRUE(connection.opened.error().text().startsWith(
        QStringLiteral("The server rejected the login for \u201Ckestrova\u201D. 530")))
        << connection.opened.error();
    EXPECT_FALSE(connection.client->isAlive());
}

TEST(FTPClient, NothingListeningIsAConnectionFailure)
{
    // Takes a port that was free a moment ago, so the connection attempt finds no listener. The
    // reason that follows the address in the error text is not compared, as it is not fixed by
    // this test.
    const std::uint16_t port = KestrovaTest::freeLoopbackPort();
    Connection connection(ftpConfig(port, QStringLiteral("someone")), QStringLiteral("secret"));
    ASSERT_FALSE(connection.opened);
    EXPECT_EQ(connection.opened.error().kind(), RemoteError::Kind::connectionFailed);
    EXPECT_TRUE(connection.opened.error().text().startsWith(
        QStringLiteral("Could not connect to 127.0.0.1 port %1. ").arg(port)))
        << connection.opened.error();
    EXPECT_FALSE(connection.client->isAlive());
}

// The steps build on one another and cannot be reordered: the folder holds the file, the file is
// listed, changed and renamed, the folder is refused for deletion while the file is in it, and
// both are then removed. Each result is checked on the server's disk or in the transcript besides
// the client's own answer.
TEST_F(FTPClientOnProftpd, EveryOperationChangesTheServerAsAsked)
{
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;

    // A name that needs percent-encoding in the URL and is sent unquoted in commands.
    const QString sub = folder + QStringLiteral("/a b#%?\u00E9");
    ASSERT_TRUE(runTask(client.makeDirectory(sub)));
    EXPECT_TRUE(QFileInfo(served(sub)).isDir());
    EXPECT_EQ(connection.countSent(QStringLiteral("MKD ") + sub), 1);

    // Written directly to disk, behind the client's back, so the listing has to come from the
    // server and not from anything the client remembers about its own requests. The five bytes of
    // "hello" are the size expected below.
    writeFile(served(sub + QStringLiteral("/file.txt")), "hello");
    const auto listed = runTask(client.list(sub));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().path, sub + QStringLiteral("/file.txt"));
    EXPECT_EQ(listed->front().size, std::optional<std::uint64_t>(5));
    EXPECT_EQ(client.listCommand(), QStringLiteral("MLSD"));

    const auto found = runTask(client.stat(sub + QStringLiteral("/file.txt")));
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->kind, RemoteItem::Kind::file);
    // A look-up has three outcomes: an error, a value, or success without a value. A missing item
    // is the last of these, and so is one whose parent folder is missing, so a caller must check
    // the outer result before the inner one.
    const auto missing = runTask(client.stat(sub + QStringLiteral("/nothing")));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());
    const auto missingParent = runTask(client.stat(folder + QStringLiteral("/no/such")));
    ASSERT_TRUE(missingParent) << missingParent.error();
    EXPECT_FALSE(missingParent->has_value());

    // File-type bits are masked off: SITE CHMOD gets the twelve permission bits only.
    ASSERT_TRUE(runTask(client.setPermissions(sub + QStringLiteral("/file.txt"), 0100640)));
    // 0100640 carries the regular-file bit above the permissions. Masked with 07777 it leaves
    // 0640, which goes out in octal without a leading zero as "640".
    EXPECT_EQ(connection.countSent(QStringLiteral("SITE CHMOD 640 ") + sub + QStringLiteral("/file.txt")), 1);
    // Qt gives owner, current user, group and others one hex digit each, hence a hex mask. Mode
    // 640 reads back as 0x6640: the user digit repeats the owner digit because the process running
    // the test owns the file.
    EXPECT_EQ(QFileInfo(served(sub + QStringLiteral("/file.txt"))).permissions() & 0x7777,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
            | QFileDevice::ReadGroup);

    // 0.75 s past a full second: sent (and set) as that second, in UTC.
    const QDateTime date(QDate(2021, 3, 4), QTime(5, 6, 7, 750), QTimeZone(3600));
    const auto dated = runTask(client.setModificationDate(sub + QStringLiteral("/file.txt"), date));
    ASSERT_TRUE(dated) << dated.error();
    EXPECT_TRUE(*dated);
    // 05:06:07.750 at one hour east of UTC is 04:06:07.750 UTC, and dropping the fraction gives
    // 20210304040607. The space at the end makes sure the time stamp stops there, with no fraction
    // behind the seconds.
    EXPECT_EQ(connection.countSent(QStringLiteral("MFMT 20210304040607 ")), 1);
    // Compares whole seconds on both sides. toSecsSinceEpoch drops the 750 ms of the requested
    // date, just as the command did, so a server that rounded up would be one second off.
    EXPECT_EQ(QFileInfo(served(sub + QStringLiteral("/file.txt"))).lastModified().toSecsSinceEpoch(),
        date.toSecsSinceEpoch());

    ASSERT_TRUE(runTask(client.rename(sub + QStringLiteral("/file.txt"), sub + QStringLiteral("/moved.txt"))));
    EXPECT_EQ(readFile(served(sub + QStringLiteral("/moved.txt"))), QByteArray("hello"));

    // The renamed file is still inside, so the server has to refuse. The refusal must leave the
    // client alive, because the two deletions that follow use the same connection.
    const auto notEmpty = runTask(client.deleteDirectory(sub));
    ASSERT_FALSE(notEmpty);
    EXPECT_EQ(notEmpty.error().kind(), RemoteError::Kind::serverRefused);
    EXPECT_TRUE(notEmpty.error().text().startsWith(QStringLiteral("The server said: 550"))) << notEmpty.error();
    EXPECT_TRUE(client.isAlive());

    ASSERT_TRUE(runTask(client.deleteFile(sub + QStringLiteral("/moved.txt"))));
    ASSERT_TRUE(runTask(client.deleteDirectory(sub)));
    EXPECT_FALSE(QFileInfo::exists(served(sub)));
}

TEST_F(FTPClientOnProftpd, RenameOntoAnExistingItemFailsAndChangesNothing)
{
    writeFile(served(folder + QStringLiteral("/old.txt")), "old");
    writeFile(served(folder + QStringLiteral("/taken.txt")), "taken");
    ASSERT_TRUE(QDir(served(folder)).mkdir(QStringLiteral("taken folder")));
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();

    // Both kinds of target are tried, a file and a folder, because a server may treat them
    // differently: renaming onto an existing file can replace it without a word, while renaming
    // onto a folder usually fails.
    for (const QString& target : {QStringLiteral("/taken.txt"), QStringLiteral("/taken folder")}) {
        const auto renamed = runTask(connection.client->rename(folder + QStringLiteral("/old.txt"), folder + target));
        ASSERT_FALSE(renamed) << target.toStdString();
        EXPECT_EQ(renamed.error(), RemoteError::alreadyExists(folder + target));
    }
    // No RNFR at all shows that the client found the target by looking it up first and gave up
    // there. Had it left the decision to the server, the command would be counted here and the
    // contents of taken.txt could be gone.
    EXPECT_EQ(connection.countSent(QStringLiteral("RNFR")), 0);
    EXPECT_EQ(readFile(served(folder + QStringLiteral("/old.txt"))), QByteArray("old"));
    EXPECT_EQ(readFile(served(folder + QStringLiteral("/taken.txt"))), QByteArray("taken"));
    EXPECT_TRUE(connection.client->isAlive());
}

TEST_F(FTPClientOnProftpd, RenameOfAMissingItemStopsAtRNFR)
{
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    // The target "/x" does not exist, so the look-up of the target passes and the rename gets as
    // far as naming its source. That makes RNFR the step that fails.
    const auto renamed = runTask(connection.client->rename(folder + QStringLiteral("/ghost"), folder + QStringLiteral("/x")));
    ASSERT_FALSE(renamed);
    // ProFTPD's 550 names the reason.
    EXPECT_EQ(renamed.error(), RemoteError::notFound(folder + QStringLiteral("/ghost")));
    // An FTP rename is a pair of commands, RNFR for the source and RNTO for the target. The second
    // makes sense only after the first was accepted, so a refused RNFR must end the operation and
    // be reported against the source path.
    EXPECT_EQ(connection.countSent(QStringLiteral("RNFR ") + folder + QStringLiteral("/ghost")), 1);
    EXPECT_EQ(connection.countSent(QStringLiteral("RNTO")), 0);
}

TEST_F(FTPClientOnProftpd, ListingAMissingFolderIsNotFoundAndKeepsTheConnectionAndItsCommand)
{
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    // A successful listing has to come first, because the client knows no listing command until
    // one has worked. Without it the later check that MLSD is still remembered would prove
    // nothing.
    ASSERT_TRUE(runTask(connection.client->list(folder)));
    ASSERT_EQ(connection.client->listCommand(), QStringLiteral("MLSD"));

    const auto listed = runTask(connection.client->list(folder + QStringLiteral("/missing")));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), RemoteError::notFound(folder + QStringLiteral("/missing")));
    EXPECT_TRUE(connection.client->isAlive());
    EXPECT_EQ(connection.client->listCommand(), QStringLiteral("MLSD"));
    // A fallback to LIST would mean the client took the refusal of this folder for a server that
    // lacks MLSD. One missing folder would then downgrade the listings for the rest of the
    // connection.
    EXPECT_EQ(connection.countSent(QStringLiteral("LIST")), 0);
}

TEST_F(FTPClientOnProftpd, LineBreaksInPathsAreRefusedBeforeAnythingIsSent)
{
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;
    // The number of the newest transcript line serves as a mark. If it is unchanged at the end, no
    // command was sent and no note was written by any of the calls in between.
    const auto linesBefore = connection.transcript->lastID();
    // An FTP command ends at its line break. Sent as it stands, this path would reach the server
    // as two commands, the second being "DELE /b", so it has to be refused as a whole and not cut
    // or cleaned.
    const QString injected = folder + QStringLiteral("/a\r\nDELE /b");

    EXPECT_EQ(runTask(client.list(injected)).error(), RemoteError::invalidName(injected));
    EXPECT_EQ(runTask(client.stat(injected)).error(), RemoteError::invalidName(injected));
    // The error names what was checked. Operations that put the path into a command report the
    // whole command with its verb, here "MKD " and the path, while list, stat, download and upload
    // report the bare path.
    EXPECT_EQ(runTask(client.makeDirectory(folder + QStringLiteral("/a\nb"))).error(),
        RemoteError::invalidName(QStringLiteral("MKD ") + folder + QStringLiteral("/a\nb")));
    EXPECT_EQ(runTask(client.deleteFile(folder + QStringLiteral("/a\rb"))).error(),
        RemoteError::invalidName(QStringLiteral("DELE ") + folder + QStringLiteral("/a\rb")));
    // The source path is fine and the target holds the NUL, yet nothing may be sent. So the RNTO
    // command has to be checked before RNFR goes out, or the server would be left waiting for the
    // second half of a rename.
    EXPECT_EQ(runTask(client.rename(folder + QStringLiteral("/a"), folder + QStringLiteral("/b") + QChar(0))).error(),
        RemoteError::invalidName(QStringLiteral("RNTO ") + folder + QStringLiteral("/b") + QChar(0)));
    // The descriptor is -1 here and in the upload below. Getting invalidName and not a local file
    // error shows that the path is checked before the descriptor is touched.
    EXPECT_EQ(runTask(client.download(injected, 0, -1, nullptr)).error(), RemoteError::invalidName(injected));
    EXPECT_EQ(runTask(client.upload(-1, 0, 0, injected, nullptr)).error(), RemoteError::invalidName(injected));
    EXPECT_EQ(connection.transcript->lastID(), linesBefore);
    EXPECT_TRUE(client.isAlive());
}

TEST_F(FTPClientOnProftpd, NamesThatCannotBeSentBackAreHiddenAndCounted)
{
    // A Latin-1 name: not UTF-8, so no path could name it again.
    const QByteArray latin1Name = QFile::encodeName(served(folder)) + "/caf\xE9.txt";
    // Created with the raw system call so that the byte 0xE9 reaches the disk unchanged. In UTF-8
    // that byte must be followed by continuation bytes, and here a dot follows, so the name has no
    // valid decoding.
    const int fd = ::open(latin1Name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Qt cannot name it to remove the server's folder afterwards: the test removes it itself.
    const auto removeName = qScopeGuard([&latin1Name] { ::unlink(latin1Name.constData()); });
    writeFile(served(folder + QStringLiteral("/fine.txt")), "x");
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    const auto listed = runTask(connection.client->list(folder + QStringLiteral("/")));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(names(*listed), QStringList{QStringLiteral("fine.txt")});
    // The note gives the number of hidden items and the folder as the caller wrote it, with its
    // trailing slash. The names themselves stay out, and without the note a user would take the
    // folder for complete.
    EXPECT_TRUE(connection.transcript->text().contains(
        QStringLiteral("\u2022 Hid 1 item(s) in ") + folder + QStringLiteral("/ with unsafe names.")))
        << connection.transcript->text().toStdString();
}

TEST_F(FTPClientOnProftpd, ActiveModeListsThroughAConnectionTheServerOpens)
{
    ServerConfig active = config();
    // In active mode the client listens and announces its address, and the server opens the data
    // connection. This therefore tests the listening side, which the passive default does not
    // reach.
    active.passiveMode = false;
    writeFile(served(folder + QStringLiteral("/a.txt")), "a");
    Connection connection(active, server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    const auto listed = runTask(connection.client->list(folder));
    ASSERT_TRUE(listed) << listed.error() << connection.transcript->text().toStdString();
    EXPECT_EQ(names(*listed), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(connection.countSent(QStringLiteral("EPSV")) + connection.countSent(QStringLiteral("PASV")), 0);
    // The two commands are added up because either one announces the address: EPRT is the newer
    // form, and libcurl falls back to PORT when a server refuses it. The zero above rules out that
    // the client quietly went passive.
    EXPECT_GE(connection.countSent(QStringLiteral("EPRT")) + connection.countSent(QStringLiteral("PORT")), 1);
}

TEST_F(FTPClientOnProftpd, AClientDroppedWithoutCloseLetsGoSafely)
{
    // The owner is meant to close(); one that forgets must not leave libcurl calling back into
    // the freed client while it says goodbye.
    auto transcript = std::make_shared<Transcript>();
    {
        // The transcript is declared outside the block and so outlives the client. The listing
        // matters as well: it leaves a session open, so that dropping the client has a live
        // connection to wind down.
        auto client = FTPClient::make(config(), server->username(), server->password(), std::make_shared<TrustStore>(),
            10, transcript);
        ASSERT_TRUE(runTask(client->open()));
        ASSERT_TRUE(runTask(client->list(folder)));
    }
    // A new login and its success are the visible proof that the process and the server both came
    // through the drop.
    Connection next(config(), server->password());
    ASSERT_TRUE(next.opened) << next.opened.error();
}

TEST_F(FTPClientOnProftpd, CancelledBeforeTheStartSendsNothing)
{
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    // The token is already stopped when the calls begin, which is the earliest moment a
    // cancellation can arrive. Each operation has to look at it before sending its first byte.
    std::stop_source stop;
    stop.request_stop();
    const auto linesBefore = connection.transcript->lastID();
    EXPECT_EQ(runTask(connection.client->list(folder, stop.get_token())).error(), RemoteError::cancelled());
    EXPECT_EQ(runTask(connection.client->makeDirectory(folder + QStringLiteral("/x"), stop.get_token())).error(),
        RemoteError::cancelled());
    // A transfer that never started lets go of its progress function: the next transfers of the
    // connection must not report to an operation that is over.
    std::atomic<int> staleReports = 0;
    // Counts calls from two transfers that must not begin. The count is read at the very end,
    // after later requests have used the same connection, because a function left behind would be
    // called during those and not before.
    const auto report = [&staleReports](std::uint64_t) { ++staleReports; };
    EXPECT_EQ(runTask(connection.client->download(folder + QStringLiteral("/f"), 0, -1, report, stop.get_token())).error(),
        RemoteError::cancelled());
    EXPECT_EQ(runTask(connection.client->upload(-1, 5, 0, folder + QStringLiteral("/f"), report, stop.get_token())).error(),
        RemoteError::cancelled());
    EXPECT_EQ(connection.transcript->lastID(), linesBefore);
    EXPECT_TRUE(connection.client->isAlive());
    // Real requests after the cancelled ones show two things: the cancellation did not cost the
    // connection, and these requests are not cancelled by a stop that belonged to earlier calls.
    // The folder "/x" can be created now because the first attempt did not reach the server.
    ASSERT_TRUE(runTask(connection.client->list(folder)));
    ASSERT_TRUE(runTask(connection.client->makeDirectory(folder + QStringLiteral("/x"))));
    EXPECT_EQ(staleReports, 0);
}

TEST_F(FTPClientOnProftpd, AfterCloseOperationsAreDisconnectedButTheRootStillAnswers)
{
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    runTask(connection.client->close());
    EXPECT_FALSE(connection.client->isAlive());
    EXPECT_EQ(runTask(connection.client->list(folder)).error(), RemoteError::disconnected());
    EXPECT_EQ(runTask(connection.client->deleteFile(folder + QStringLiteral("/x"))).error(), RemoteError::disconnected());
    // The root has no parent to be listed in and is known to exist, so it can be answered without
    // a connection. Callers get a directory for "/" even after close(), while other paths and
    // operations report disconnected.
    const auto root = runTask(connection.client->stat(QStringLiteral("/")));
    ASSERT_TRUE(root && root->has_value());
    EXPECT_EQ((*root)->kind, RemoteItem::Kind::directory);
    EXPECT_EQ((*root)->path, QStringLiteral("/"));
    runTask(connection.client->close()); // again: nothing more to do
}

TEST_F(FTPClientOnProftpd, OperationsOfOneConnectionRunOneAfterAnother)
{
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;
    // Started together: the gate lets the first finish before the second sends anything.
    auto made = client.makeDirectory(folder + QStringLiteral("/x"));
    // A task starts running when it is created, so all three operations are under way before the
    // first is awaited. The results prove the order: the listing shows "x" only if it ran after
    // the creation and before the removal, and the removal succeeds only after the creation.
    auto listed = client.list(folder);
    auto removed = client.deleteDirectory(folder + QStringLiteral("/x"));
    ASSERT_TRUE(runTask(std::move(made)));
    const auto items = runTask(std::move(listed));
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(names(*items), QStringList{QStringLiteral("x")});
    ASSERT_TRUE(runTask(std::move(removed)));
}

TEST_F(FTPClientOnProftpd, EachRequestIsJudgedByItsOwnReplyNotAnEarlierOne)
{
    writeFile(served(folder + QStringLiteral("/a.txt")), "abc");
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;
    // A refused listing leaves its 550 as the connection's last reply.
    ASSERT_EQ(runTask(client.list(folder + QStringLiteral("/missing"))).error().kind(), RemoteError::Kind::notFound);

    std::stop_source stop;
    stop.request_stop();
    // This request is cancelled before it reaches the server, so it has no reply of its own. If
    // the old 550 were still consulted, the look-up would answer "no such item" and the listing
    // notFound, both of them wrong.
    EXPECT_EQ(runTask(client.stat(folder + QStringLiteral("/a.txt"), stop.get_token())).error(), RemoteError::cancelled());
    EXPECT_EQ(runTask(client.list(folder, stop.get_token())).error(), RemoteError::cancelled());
    const auto found = runTask(client.stat(folder + QStringLiteral("/a.txt")));
    ASSERT_TRUE(found && found->has_value()) << (found ? "nothing" : found.error().text().toStdString());

    // Repeated so that a 550 is again the last reply when the connection closes. The checks after
    // close() then test the same mix-up for a disconnected client, where disconnected has to win
    // over the stale refusal.
    ASSERT_EQ(runTask(client.list(folder + QStringLiteral("/missing"))).error().kind(), RemoteError::Kind::notFound);
    runTask(client.close());
    EXPECT_EQ(runTask(client.stat(folder + QStringLiteral("/a.txt"))).error(), RemoteError::disconnected());
    EXPECT_EQ(runTask(client.list(folder)).error(), RemoteError::disconnected());
}

TEST_F(FTPClientOnProftpd, AFolderRemovedSinceItWasListedIsNotFoundNotEmpty)
{
    ASSERT_TRUE(QDir(served(folder)).mkdir(QStringLiteral("gone")));
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;
    const QString gone = folder + QStringLiteral("/gone");
    ASSERT_TRUE(runTask(client.list(gone)));
    // The server's session still stands in the removed folder, which lists as empty there.
    ASSERT_TRUE(runTask(client.deleteDirectory(gone)));
    // ProFTPD notices; other servers list what their session's removed folder holds: nothing.
    EXPECT_EQ(runTask(client.list(gone)).error(), RemoteError::notFound(gone));
    // One change into the folder for the first listing and one for the refused listing. libcurl
    // leaves out CWD when it believes the session already stands in the folder. Had the client
    // relied on that, the count would be 1 and the removed folder could come back as empty.
    EXPECT_EQ(connection.countSent(QStringLiteral("CWD ") + gone), 2);
    ASSERT_TRUE(QDir(served(folder)).mkdir(QStringLiteral("gone")));
    writeFile(served(gone + QStringLiteral("/new.txt")), "new");
    const auto again = runTask(client.list(gone));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(names(*again), QStringList{QStringLiteral("new.txt")});
    // Listed twice more: each time one change into the folder, by libcurl or as a command.
    ASSERT_TRUE(runTask(client.list(gone)));
    // Two from before plus one for each of the last two listings makes 4. A higher count would
    // mean that the client's own check and libcurl both changed into the folder for a single
    // listing.
    EXPECT_EQ(connection.countSent(QStringLiteral("CWD ") + gone), 4);
}

TEST_F(FTPClientOnProftpd, NamesAreComparedExactlyAsTheServerSentThem)
{
    // The two names look the same on screen but differ in their bytes: the first ends in one code
    // point, the second in a plain "e" and a combining accent. In UTF-8 that is five bytes against
    // six, and Linux file systems usually keep them as two separate files.
    const QString composed = QStringLiteral("caf\u00E9");
    const QString decomposed = QStringLiteral("cafe\u0301");
    writeFile(served(folder + QLatin1Char('/') + decomposed), "decomposed");
    writeFile(served(folder + QStringLiteral("/other.txt")), "other");
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;

    const auto missing = runTask(client.stat(folder + QLatin1Char('/') + composed));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());
    // The composed name is free: the rename check must not take the decomposed one for it.
    ASSERT_TRUE(runTask(client.rename(folder + QStringLiteral("/other.txt"), folder + QLatin1Char('/') + composed)));
    EXPECT_EQ(readFile(served(folder + QLatin1Char('/') + composed)), QByteArray("other"));
    EXPECT_EQ(readFile(served(folder + QLatin1Char('/') + decomposed)), QByteArray("decomposed"));
    for (const QString& name : {composed, decomposed}) {
        const auto found = runTask(client.stat(folder + QLatin1Char('/') + name));
        ASSERT_TRUE(found && found->has_value());
        EXPECT_EQ((*found)->name, name);
        // The contents were chosen for their lengths. "other" has 5 bytes and "decomposed" has 10,
        // so the size tells which of the two files the look-up really found, even if the name were
        // reported wrongly.
        EXPECT_EQ((*found)->size, std::optional<std::uint64_t>(name == composed ? 5 : 10));
    }
}

// A look-up asks the server about the one item (MLST) instead of listing its whole folder, and
// ProFTPD's refusal for a missing item ("cannot be listed") is an answer, not a broken session.
TEST_F(FTPClientOnProftpd, StatAsksAboutTheItemAloneAndAMissingItemCostsNoNewLogin)
{
    writeFile(served(folder + QStringLiteral("/a.txt")), "abc");
    ASSERT_TRUE(QDir(served(folder)).mkdir(QStringLiteral("sub")));
    // The link's target is relative, so it resolves beside the link both on the local disk and
    // inside the root that the server shows to its clients. An absolute local path would dangle
    // there.
    ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), served(folder + QStringLiteral("/link.txt"))));
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;

    // An empty kind stands for a missing item, and an empty size means the size is not compared.
    // The first row comes back as the last one, to show that an ordinary look-up still works after
    // the two refusals.
    const struct {
        const char* name;
        std::optional<RemoteItem::Kind> kind;
        std::optional<std::uint64_t> size;
    } rows[] = {
        {"a.txt", RemoteItem::Kind::file, 3},
        {"sub", RemoteItem::Kind::directory, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
        {"no/such", std::nullopt, std::nullopt},
        {"a.txt", RemoteItem::Kind::file, 3},
    };
    for (const auto& row : rows) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(row.name);
        const auto found = runTask(client.stat(path));
        ASSERT_TRUE(found) << row.name << ": " << found.error();
        ASSERT_EQ(found->has_value(), row.kind.has_value()) << row.name;
        if (!row.kind)
            continue;
        EXPECT_EQ((*found)->kind, *row.kind) << row.name;
        EXPECT_EQ((*found)->path, path);
        EXPECT_EQ((*found)->name, RemotePath::lastComponent(path));
        if (row.size) {
            EXPECT_EQ((*found)->size, row.size) << row.name;
        }
    }
    // One MLST for each of the five rows, found or missing. Together with no MLSD and a single
    // USER, this shows that a missing item caused neither a listing of its folder nor a new login.
    EXPECT_EQ(connection.countSent(QStringLiteral("MLST ")), int(std::size(rows)));
    EXPECT_EQ(connection.countSent(QStringLiteral("MLSD")), 0);
    EXPECT_EQ(connection.countSent(QStringLiteral("USER ")), 1) << connection.transcript->text().toStdString();
    EXPECT_TRUE(client.isAlive());

    // A link is what the folder's listing calls it, so that every caller reads it one way.
    const auto listed = runTask(client.list(folder));
    ASSERT_TRUE(listed) << listed.error();
    const auto linkInListing = std::find_if(
        listed->begin(), listed->end(), [](const RemoteItem& item) { return item.name == QStringLiteral("link.txt"); });
    ASSERT_NE(linkInListing, listed->end());
    const auto link = runTask(client.stat(folder + QStringLiteral("/link.txt")));
    ASSERT_TRUE(link && link->has_value());
    // The link is compared with what the listing says and not with a fixed kind, since servers
    // differ in how they describe links. What matters is that list and stat agree, so that a
    // caller gets one answer whichever it uses.
    EXPECT_EQ((*link)->kind, linkInListing->kind) << connection.transcript->text().toStdString();
}

TEST_F(FTPClientOnProftpd, SettingTheDateOfAMissingFileIsAnErrorNotAServerWithoutDates)
{
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    const auto dated = runTask(connection.client->setModificationDate(folder + QStringLiteral("/ghost"), QDateTime::currentDateTimeUtc()));
    // The result has three meanings: true for a date that was set, false for a server that cannot
    // set dates, and an error for a failure. A missing file must be the error, since false would
    // tell the caller that dates are out of reach on this server.
    ASSERT_FALSE(dated) << "answered " << *dated;
    EXPECT_EQ(dated.error(), RemoteError::notFound(folder + QStringLiteral("/ghost")));
    EXPECT_TRUE(connection.client->isAlive());
    // The refusal kept the session: the next request needs no new login.
    ASSERT_TRUE(runTask(connection.client->makeDirectory(folder + QStringLiteral("/after"))));
    EXPECT_EQ(connection.countSent(QStringLiteral("USER ")), 1) << connection.transcript->text().toStdString();
}

// Listing fallbacks and refusals, against scripted servers that lack a command or refuse the
// listing in the ways real servers do.
struct FallbackCase {
    KestrovaTest::ScriptedFtpMode mode;
    const char* command; // the one that works and is remembered
    int triedCommands;   // listing commands sent by the first listing
};

// The fixture holds no state of its own. Each case starts its own server and connection inside the
// test, so a listing command remembered in one case cannot leak into the next.
class FTPClientListingFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(FTPClientListingFallback, UsesTheFirstCommandTheServerKnowsAndRemembersIt)
{
    KestrovaTest::ScriptedFtpServer server(GetParam().mode);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    writeFile(server.homeFolder() + QStringLiteral("/a.txt"), "abc");
    ASSERT_TRUE(QDir(server.homeFolder()).mkdir(QStringLiteral("sub")));
    Connection connection(ftpConfig(server.port(), server.username()), server.password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();

    // Counting "LIST" takes in "LIST -a" as well, since both begin alike. For the server that
    // accepts only the bare form this gives MLSD once and LIST twice, which is the expected 3.
    const auto countListings = [&] {
        return connection.countSent(QStringLiteral("MLSD")) + connection.countSent(QStringLiteral("LIST"));
    };
    const auto first = runTask(connection.client->list(QStringLiteral("/")));
    ASSERT_TRUE(first) << first.error() << connection.transcript->text().toStdString();
    EXPECT_EQ(names(*first), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));
    EXPECT_EQ(connection.client->listCommand(), QLatin1String(GetParam().command));
    EXPECT_EQ(countListings(), GetParam().triedCommands);

    // Each listing changes into the folder and lists there, without a path.
    const auto second = runTask(connection.client->list(QStringLiteral("/sub")));
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->empty());
    // A remembered command costs exactly one more listing. For the last case that is 3 + 1 = 4,
    // while a client that searched again from the start would reach 6.
    EXPECT_EQ(countListings(), GetParam().triedCommands + 1);
    EXPECT_EQ(connection.countSent(QStringLiteral("CWD /sub")), 1);
    EXPECT_EQ(connection.countSent(QLatin1String(GetParam().command) + QStringLiteral(" /sub")), 0);

    // A missing folder is refused when the client changes into it: no listing, no fallback,
    // no change of the remembered command.
    const auto missing = runTask(connection.client->list(QStringLiteral("/missing")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), RemoteError::notFound(QStringLiteral("/missing")));
    EXPECT_EQ(connection.countSent(QStringLiteral("CWD /missing")), 1);
    EXPECT_EQ(countListings(), GetParam().triedCommands + 1);
    EXPECT_EQ(connection.client->listCommand(), QLatin1String(GetParam().command));
    EXPECT_TRUE(connection.client->isAlive());
}

// The numbers follow from the order of the attempts: MLSD first, then "LIST -a", then "LIST". A
// server that knows the first needs 1 command, one that lacks it needs 2, and one that also
// refuses the option needs 3. A new step in that order changes the later numbers.
INSTANTIATE_TEST_SUITE_P(Servers, FTPClientListingFallback,
    testing::Values(FallbackCase{KestrovaTest::ScriptedFtpMode::normal, "MLSD", 1},
        // pyftpdlib takes a lone "-a" for the ls option it is.
        FallbackCase{KestrovaTest::ScriptedFtpMode::noMachineListing, "LIST -a", 2},
        FallbackCase{KestrovaTest::ScriptedFtpMode::noListAll, "LIST", 3}));

// Servers with and without MLST answer a look-up alike; one without it is asked once per
// connection, then its folders are listed.
TEST(FTPClient, StatGivesTheSameAnswersWithAndWithoutMLST)
{
    for (const auto mode : {KestrovaTest::ScriptedFtpMode::normal, KestrovaTest::ScriptedFtpMode::noMachineListing}) {
        const std::string modeName = KestrovaTest::scriptedFtpModeName(mode).toStdString();
        KestrovaTest::ScriptedFtpServer server(mode);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        writeFile(server.homeFolder() + QStringLiteral("/a b.txt"), "abc");
        ASSERT_TRUE(QDir(server.homeFolder()).mkpath(QStringLiteral("sub")));
        Connection connection(ftpConfig(server.port(), server.username()), server.password());
        ASSERT_TRUE(connection.opened) << connection.opened.error();

        // The missing rows cover three situations: an absent item in an existing folder, an item
        // whose folder is absent, and an item "inside" a file. The last one matters for listings,
        // where the file's own entry could be mistaken for the content of a folder.
        const struct {
            const char* path;
            std::optional<RemoteItem::Kind> kind;
        } rows[] = {
            {"/a b.txt", RemoteItem::Kind::file},
            {"/sub", RemoteItem::Kind::directory},
            {"/missing", std::nullopt},
            {"/missing/deeper", std::nullopt},
            {"/a b.txt/inside", std::nullopt},
        };
        for (const auto& row : rows) {
            const auto found = runTask(connection.client->stat(QLatin1String(row.path)));
            ASSERT_TRUE(found) << modeName << " " << row.path << ": " << found.error();
            ASSERT_EQ(found->has_value(), row.kind.has_value()) << modeName << " " << row.path;
            if (row.kind) {
                EXPECT_EQ((*found)->kind, *row.kind) << modeName << " " << row.path;
                EXPECT_EQ((*found)->path, QLatin1String(row.path));
            }
        }
        const auto found = runTask(connection.client->stat(QStringLiteral("/a b.txt")));
        ASSERT_TRUE(found && found->has_value());
        EXPECT_EQ((*found)->size, std::optional<std::uint64_t>(3));

        const bool hasMLST = mode == KestrovaTest::ScriptedFtpMode::normal;
        // With MLST each look-up asks once, so five rows and the extra one for the size make 6.
        // Without it the first refusal is remembered, and the count stays at 1 for the whole
        // connection.
        EXPECT_EQ(connection.countSent(QStringLiteral("MLST ")), hasMLST ? int(std::size(rows)) + 1 : 1) << modeName;
        // The comparison binds before the equality, so this reads as "some listing was sent" being
        // equal to "the server has no MLST". It checks both directions: no listing where MLST
        // works, and at least one where it does not.
        EXPECT_EQ(connection.countSent(QStringLiteral("LIST")) + connection.countSent(QStringLiteral("MLSD")) > 0, !hasMLST)
            << modeName;
        EXPECT_EQ(connection.countSent(QStringLiteral("USER ")), 1) << modeName;
        EXPECT_TRUE(connection.client->isAlive());
    }
}

// The parameter is the way in which the server refuses: before the transfer starts, or after a 150
// has already announced it. In the second case the data connection may end like that of an empty
// folder, so only the final reply tells them apart.
class FTPClientListingRefusal : public testing::TestWithParam<KestrovaTest::ScriptedFtpMode> {};

TEST_P(FTPClientListingRefusal, IsTheServersAnswerNotAnEmptyFolderNorALostConnection)
{
    KestrovaTest::ScriptedFtpServer server(GetParam());
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    writeFile(server.homeFolder() + QStringLiteral("/a.txt"), "abc");
    Connection connection(ftpConfig(server.port(), server.username()), server.password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();

    // The 150-then-refusal server closes its data listener at once, which resets a data
    // connection it has not accepted yet; libcurl opens it just before TYPE, which only the
    // first listing of a connection sends, so only that one is free of the race.
    const int attempts = GetParam() == KestrovaTest::ScriptedFtpMode::refuseList450 ? 2 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto listed = runTask(connection.client->list(QStringLiteral("/")));
        ASSERT_FALSE(listed) << "listed " << listed->size() << " items";
        EXPECT_EQ(listed.error().kind(), RemoteError::Kind::serverRefused)
            << listed.error() << connection.transcript->text().toStdString();
        // The prefix stops after "45", so any reply from 450 to 459 will do. These are temporary
        // refusals, and the user should see the server's own words and not a guess about the
        // folder.
        EXPECT_TRUE(listed.error().text().startsWith(QStringLiteral("The server said: 45"))) << listed.error();
        EXPECT_TRUE(connection.client->isAlive());
        // A refusal of the folder is not a command the server lacks: no fallback, nothing kept.
        EXPECT_EQ(connection.client->listCommand(), QString());
        EXPECT_EQ(connection.countSent(QStringLiteral("LIST")), 0);
    }
    // The connection still works for everything else.
    ASSERT_TRUE(runTask(connection.client->makeDirectory(QStringLiteral("/made"))));
    EXPECT_TRUE(QFileInfo(server.homeFolder() + QStringLiteral("/made")).isDir());
    EXPECT_EQ(connection.countSent(QStringLiteral("USER ")), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, FTPClientListingRefusal,
    testing::Values(KestrovaTest::ScriptedFtpMode::refuseList450, KestrovaTest::ScriptedFtpMode::refuseAfter150));

TEST(FTPClient, AServerWithoutMFMTAnswersFalseNotAnError)
{
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::noModificationTime);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    writeFile(server.homeFolder() + QStringLiteral("/a.txt"), "abc");
    Connection connection(ftpConfig(server.port(), server.username()), server.password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    // As after every upload: asked once, and the refusal costs no new connection.
    for (int upload = 0; upload < 3; ++upload) {
        const auto dated
            = runTask(connection.client->setModificationDate(QStringLiteral("/a.txt"), QDateTime::currentDateTimeUtc()));
        ASSERT_TRUE(dated) << dated.error();
        // The outer result is a success and the inner value is false. An upload that has already
        // gone through must not be reported as failed merely because its date could not be set.
        EXPECT_FALSE(*dated);
    }
    EXPECT_TRUE(connection.client->isAlive());
    // Three calls, one command: the client remembers for the rest of the connection that the
    // server lacks MFMT. Without that, each uploaded file would cost one more round trip that ends
    // in the same refusal.
    EXPECT_EQ(connection.countSent(QStringLiteral("MFMT ")), 1);
    EXPECT_EQ(connection.countSent(QStringLiteral("USER ")), 1) << connection.transcript->text().toStdString();
    ASSERT_TRUE(runTask(connection.client->makeDirectory(QStringLiteral("/after"))));
    EXPECT_EQ(connection.countSent(QStringLiteral("USER ")), 1);
}

TEST(FTPClient, AServerThatNeverAnswersTimesOut)
{
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::silent);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // The last argument is the time-out in seconds, kept at 2 so that the test ends soon. The
    // server accepts the connection but stays silent, so it is the waiting for a reply that has to
    // be limited, not just the connecting.
    Connection connection(ftpConfig(server.port(), server.username()), server.password(), 2);
    ASSERT_FALSE(connection.opened);
    EXPECT_EQ(connection.opened.error(), RemoteError::timedOut());
    EXPECT_FALSE(connection.client->isAlive());
}

TEST(FTPClient, TheStartFolderIsTheServersAbsoluteEntryPathElseTheRoot)
{
    struct Row {
        KestrovaTest::ScriptedFtpMode mode;
        const char* homePath;
    };
    // One mode has a usable start folder, and two must fall back to "/": one where the server's
    // answer is not taken as a path, and one where it refuses to answer. In neither case may the
    // login fail, since the root is a start folder that works without the answer.
    for (const Row& row : {Row{KestrovaTest::ScriptedFtpMode::pwdHome, "/home/kestrova"},
             Row{KestrovaTest::ScriptedFtpMode::pwdDrive, "/"}, Row{KestrovaTest::ScriptedFtpMode::pwdRefused, "/"}}) {
        KestrovaTest::ScriptedFtpServer server(row.mode);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        Connection connection(ftpConfig(server.port(), server.username()), server.password());
        ASSERT_TRUE(connection.opened) << connection.opened.error();
        EXPECT_EQ(connection.client->homePath(), QLatin1String(row.homePath))
            << connection.transcript->text().toStdString();
        // Uses endsWith and not contains, so the note has to be the last line of the login. Any
        // command sent after the start folder was decided would show up here.
        EXPECT_TRUE(connection.transcript->text().endsWith(
            QStringLiteral("\u2022 Logged in. Start folder: ") + QLatin1String(row.homePath)))
            << connection.transcript->text().toStdString();
    }
}

TEST(FTPClient, FailuresMidSessionDecideWhetherTheConnectionLives)
{
    // aliveAfter is what a caller relies on to choose between going on and connecting again. A
    // time-out or a dropped connection leaves the session in an unknown state and ends it, while a
    // complete reply, even a refusal, leaves it usable.
    struct Row {
        KestrovaTest::ScriptedFtpMode mode;
        RemoteError expected;
        bool aliveAfter;
    };
    // The sentence is the client's own and the server's whole reply follows it. The folder
    // creation and both uploads are compared with this one text, so they have to produce the same
    // wording.
    const QString outOfSpace = QStringLiteral(
        "The server is out of space. 552 Requested file action aborted: exceeded storage allocation.");
    for (const Row& row : {
             Row{KestrovaTest::ScriptedFtpMode::stallOnMakeDirectory, RemoteError::timedOut(), false},
             Row{KestrovaTest::ScriptedFtpMode::dropOnMakeDirectory, RemoteError::disconnected(), false},
             Row{KestrovaTest::ScriptedFtpMode::outOfSpace, RemoteError::serverRefused(outOfSpace), true},
         }) {
        KestrovaTest::ScriptedFtpServer server(row.mode);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        // The two seconds bound the case in which the server stalls. The login itself has to
        // finish within them, and the other two cases do not wait that long.
        Connection connection(ftpConfig(server.port(), server.username()), server.password(), 2);
        ASSERT_TRUE(connection.opened) << connection.opened.error();
        const auto made = runTask(connection.client->makeDirectory(QStringLiteral("/new")));
        ASSERT_FALSE(made) << KestrovaTest::scriptedFtpModeName(row.mode).toStdString();
        EXPECT_EQ(made.error(), row.expected) << connection.transcript->text().toStdString();
        EXPECT_EQ(connection.client->isAlive(), row.aliveAfter) << KestrovaTest::scriptedFtpModeName(row.mode).toStdString();
    }

    // A full disk refuses uploads the same way, whether they create or append.
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::outOfSpace);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    writeFile(server.homeFolder() + QStringLiteral("/local.bin"), "0123456789");
    Connection connection(ftpConfig(server.port(), server.username()), server.password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    // The partial file an upload at offset 4 continues.
    writeFile(server.homeFolder() + QStringLiteral("/remote.bin"), "0123");
    // Offset 0 sends a new file and offset 4 continues the four bytes already on the server. FTP
    // uses different requests for creating and appending, so the refusal has to be recognised on
    // both.
    for (const std::uint64_t offset : {0u, 4u}) {
        const int fd = ::open(QFile::encodeName(server.homeFolder() + QStringLiteral("/local.bin")).constData(),
            O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The test opens the descriptor and closes it, so the client only borrows it. The guard
        // also closes it when an assertion leaves the test early, and runTask returns before the
        // guard runs, so the descriptor is open for the whole transfer.
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        const auto sent = runTask(connection.client->upload(fd, offset, 6, QStringLiteral("/remote.bin"), nullptr));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), RemoteError::serverRefused(outOfSpace)) << "offset " << offset;
    }
    EXPECT_TRUE(connection.client->isAlive());
}

TEST(FTPClient, AFolderThatMayNotBeListedIsStillAPlaceToUploadTo)
{
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::writeOnlyIncoming);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ASSERT_TRUE(QDir(server.homeFolder()).mkdir(QStringLiteral("incoming")));
    Connection connection(ftpConfig(server.port(), server.username()), server.password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;

    // Listing it is refused, and says why.
    const auto listed = runTask(client.list(QStringLiteral("/incoming")));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), RemoteError::permissionDenied(QStringLiteral("/incoming")));

    // Looking up an item inside cannot tell, which is not an error: the folder and file
    // creation that follow such a look-up get the server's own answer.
    const auto found = runTask(client.stat(QStringLiteral("/incoming/new")));
    // "No value" here means that nothing is known to stand there, not that the place is proven
    // free. A caller goes on with the creation and lets the server decide, which the next step
    // does.
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value());
    ASSERT_TRUE(runTask(client.makeDirectory(QStringLiteral("/incoming/new"))));
    EXPECT_TRUE(QFileInfo(server.homeFolder() + QStringLiteral("/incoming/new")).isDir());
    EXPECT_TRUE(client.isAlive());
}

TEST(FTPClient, ListingWhatIsNotAReadableFolderFailsOnServersThatListLikeLsLd)
{
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::lsLdListing);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const QString home = server.homeFolder();
    writeFile(home + QStringLiteral("/a.txt"), "abc");
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("sub")));
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("locked")));
    writeFile(home + QStringLiteral("/sub/x.txt"), "x");
    writeFile(home + QStringLiteral("/locked/y.txt"), "y");
    Connection connection(ftpConfig(server.port(), server.username()), server.password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;

    // An ordinary folder is listed first. It shows that the extra care taken with this kind of
    // server does not get in the way of a listing that is in order.
    const auto listed = runTask(client.list(QStringLiteral("/sub")));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(names(*listed), QStringList{QStringLiteral("x.txt")});

    struct Row {
        const char* path;
        RemoteError::Kind kind;
    };
    // Asked with the path, this server lists the missing folder as empty, the file as a folder
    // holding itself and the locked folder as its own child.
    for (const Row& row : {Row{"/missing", RemoteError::Kind::notFound}, Row{"/a.txt", RemoteError::Kind::serverRefused},
             Row{"/locked", RemoteError::Kind::permissionDenied}}) {
        const auto refused = runTask(client.list(QLatin1String(row.path)));
        ASSERT_FALSE(refused) << row.path << " listed " << refused->size() << " item(s)";
        EXPECT_EQ(refused.error().kind(), row.kind) << row.path << ": " << refused.error();
        EXPECT_TRUE(client.isAlive());
        // Nor does anything seem to stand inside it.
        const QString inside = QLatin1String(row.path) + QLatin1Char('/') + RemotePath::lastComponent(QLatin1String(row.path));
        // The path repeats the last name, as in "/locked/locked" or "/a.txt/a.txt". A server that
        // lists like "ls -ld" would describe the folder itself, and a look-up that trusted this
        // line would find a child with the folder's own name.
        const auto found = runTask(client.stat(inside));
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(found->has_value()) << inside.toStdString();
    }
    // Compared word for word, because "Not a directory" is none of the reasons that have an error
    // of their own. It therefore stays the server's sentence, where a generic "not found" would
    // hide that the item exists.
    EXPECT_EQ(runTask(client.list(QStringLiteral("/a.txt"))).error(),
        RemoteError::serverRefused(QStringLiteral("The server said: 550 Not a directory.")));
}

TEST(FTPClient, RefusalsAreReadByTheirWords)
{
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::writeOnlyIncoming);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ASSERT_TRUE(QDir(server.homeFolder()).mkpath(QStringLiteral("incoming")));
    ASSERT_TRUE(QDir(server.homeFolder()).mkpath(QStringLiteral("existing/inside")));
    writeFile(server.homeFolder() + QStringLiteral("/incoming/secret.txt"), "secret");
    QTemporaryDir localFolder;
    ASSERT_TRUE(localFolder.isValid());
    Connection connection(ftpConfig(server.port(), server.username()), server.password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;

    // Opens the same local file for each call and truncates it, so nothing is left over from the
    // attempt before. The guard closes the descriptor after runTask has returned, which means
    // after the transfer is over.
    const auto download = [&](const QString& path) {
        const int fd = ::open(QFile::encodeName(localFolder.filePath(QStringLiteral("got"))).constData(),
            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        return runTask(client.download(path, 0, fd, nullptr));
    };
    // The refusal is turned into an error that carries the path and not the reply, because the
    // words name a known reason. The same holds for the existing folder below.
    EXPECT_EQ(runTask(client.deleteFile(QStringLiteral("/ghost.txt"))).error(), RemoteError::notFound(QStringLiteral("/ghost.txt")));
    EXPECT_EQ(runTask(client.makeDirectory(QStringLiteral("/existing"))).error(),
        RemoteError::alreadyExists(QStringLiteral("/existing")));
    // pyftpdlib's answer to SIZE of a missing file names no reason: it is shown as said.
    EXPECT_EQ(download(QStringLiteral("/ghost.txt")).error(),
        RemoteError::serverRefused(QStringLiteral("The server said: 550 /ghost.txt is not retrievable.")));
    // libcurl calls every refused RETR "file not found"; this one says otherwise.
    EXPECT_EQ(download(QStringLiteral("/incoming/secret.txt")).error(),
        RemoteError::permissionDenied(QStringLiteral("/incoming/secret.txt")));
    // Words that name none of these stay the server's own.
    const auto notEmpty = runTask(client.deleteDirectory(QStringLiteral("/existing")));
    // The folder still contains "inside", so the server has to refuse. It is neither missing nor
    // forbidden, and the client must not squeeze the reply into one of those reasons.
    ASSERT_FALSE(notEmpty);
    EXPECT_EQ(notEmpty.error().kind(), RemoteError::Kind::serverRefused) << notEmpty.error();
    EXPECT_TRUE(client.isAlive());
}

TEST(FTPClient, ARefusalThatNamesNoReasonIsTheServersAnswerNotAMissingFile)
{
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::vagueRefusals);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ASSERT_TRUE(QDir(server.homeFolder()).mkpath(QStringLiteral("locked")));
    writeFile(server.homeFolder() + QStringLiteral("/unreadable.txt"), "private");
    writeFile(server.homeFolder() + QStringLiteral("/locked/inside.txt"), "private");
    QTemporaryDir localFolder;
    ASSERT_TRUE(localFolder.isValid());
    Connection connection(ftpConfig(server.port(), server.username()), server.password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;

    struct Row {
        const char* path;
        const char* reply;
    };
    // Three different causes, a missing file, an unreadable file and a file in a locked folder,
    // and none of the replies says which it is. Calling any of them "not found" would be a claim
    // the client cannot back, so each reply is passed on whole.
    for (const Row& row : {Row{"/missing.txt", "550 Could not get file size."},
             Row{"/unreadable.txt", "550 Failed to open file."},
             Row{"/locked/inside.txt", "550 Can't check for file existence"}}) {
        const int fd = ::open(QFile::encodeName(localFolder.filePath(QStringLiteral("got"))).constData(),
            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        const auto downloaded = runTask(client.download(QLatin1String(row.path), 0, fd, nullptr));
        ASSERT_FALSE(downloaded) << row.path;
        EXPECT_EQ(downloaded.error(), RemoteError::serverRefused(QStringLiteral("The server said: ") + QLatin1String(row.reply)))
            << row.path;
        EXPECT_TRUE(client.isAlive()) << row.path;
    }
}

TEST(FTPClient, AGoodbyeReplyIsALostConnectionInTheServersWords)
{
    // A server that takes one session at a time refuses the next with 421.
    {
        KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::oneSession);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        Connection first(ftpConfig(server.port(), server.username()), server.password());
        ASSERT_TRUE(first.opened) << first.opened.error() << first.transcript->text().toStdString();
        // The first connection is still open at this point and occupies the server's only session.
        // Both connections and this server go away at the end of the block, before the next server
        // is started.
        Connection second(ftpConfig(server.port(), server.username()), server.password());
        ASSERT_FALSE(second.opened);
        // libcurl reports a 421 with its time-out code, so the reply has to be looked at before
        // the code. Otherwise a full server would be shown to the user as a slow one.
        EXPECT_EQ(second.opened.error().kind(), RemoteError::Kind::connectionFailed) << second.opened.error();
        EXPECT_TRUE(second.opened.error().text().contains(QStringLiteral("421 Too many connections")))
            << second.opened.error();
        EXPECT_FALSE(second.client->isAlive());
    }
    // A server that ends an idle session: the connection is no longer alive once it has.
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::goodbyeAfterMakeDirectory);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    Connection connection(ftpConfig(server.port(), server.username()), server.password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    auto& client = *connection.client;
    EXPECT_TRUE(client.isAlive());
    ASSERT_TRUE(runTask(client.makeDirectory(QStringLiteral("/made"))));
    // The goodbye follows the reply at once, but over the network.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Keeps the event loop turning between the checks, so that anything the client does on this
    // thread can run. The loop ends as soon as the client notices the goodbye, and the five
    // seconds only limit how long a failing test takes.
    while (client.isAlive() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(client.isAlive());
}

TEST(FTPClient, StoppingTheConnectEndsItAtOnce)
{
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::silent);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // The time-out is 30 seconds, far above the limit checked below, so an early end cannot be the
    // time-out. It has to come from the stop.
    auto client = FTPClient::make(ftpConfig(server.port(), server.username()), server.username(), server.password(),
        std::make_shared<TrustStore>(), 30, std::make_shared<Transcript>());
    std::stop_source stop;
    // Fires on the event loop that runTask keeps running, 300 ms in, when the client is already
    // waiting for the silent server. A stop before the call would test the check at the start and
    // not the interruption.
    QTimer::singleShot(300, [&stop] { stop.request_stop(); });
    const auto started = std::chrono::steady_clock::now();
    const auto opened = runTask(client->open(stop.get_token()));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), RemoteError::cancelled());
    // The stop comes after 300 ms, which leaves about 1.2 seconds for the abort to take effect. A
    // client that looked at the token only between replies would wait out the full 30 seconds.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_FALSE(client->isAlive());
    // Closing after a failed open is allowed, so an owner can clean up the same way however the
    // connect ended.
    runTask(client->close());
}

TEST(FTPClient, CloseDuringTheConnectEndsItAtOnce)
{
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::silent);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    auto client = FTPClient::make(ftpConfig(server.port(), server.username()), server.username(), server.password(),
        std::make_shared<TrustStore>(), 30, std::make_shared<Transcript>());
    // The task returned by close() has to live until it is awaited, longer than the timer's
    // function that starts it. It is optional because it does not exist until the timer fires,
    // which is what the later has_value() check confirms.
    std::optional<QCoro::Task<void>> closing;
    QTimer::singleShot(300, [&] { closing.emplace(client->close()); });
    const auto started = std::chrono::steady_clock::now();
    const auto opened = runTask(client->open());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    ASSERT_FALSE(opened);
    // The open that was interrupted reports cancelled and not disconnected. The connection was
    // given up by its own user and was not lost, so there is nothing to show as a failure.
    EXPECT_EQ(opened.error(), RemoteError::cancelled());
    ASSERT_TRUE(closing.has_value());
    runTask(std::move(*closing));
    EXPECT_FALSE(client->isAlive());
}

TEST_F(FTPClientOnProftpd, ServerConnectionsAreNotInheritedByProgramsStartedLater)
{
    // Active mode brings in the sockets that need the most care: besides the control connection
    // there is a listening socket and a data connection accepted from it. The listing has to run
    // first, so that they have been through their full use.
    ServerConfig active = config();
    active.passiveMode = false;
    Connection connection(active, server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    ASSERT_TRUE(runTask(connection.client->list(folder)));
    int sockets = 0;
    // Each entry in this folder is a link named after an open descriptor of the process, so the
    // name converts to its number. The System filter is needed because links to sockets are not
    // ordinary files and would be left out.
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
        const int fd = entry.fileName().toInt();
        struct stat status {};
        // Skips what is not a socket and also what is gone by now. Reading the folder needs a
        // descriptor of its own, which appears in the list but may be closed before it is checked.
        if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
            continue;
        // Network connections only: libcurl's own wake-up pair is a local one.
        int domain = 0;
        socklen_t length = sizeof domain;
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || (domain != AF_INET && domain != AF_INET6))
            continue;
        ++sockets;
        // Without this flag a program started later would hold a copy of the socket. The
        // connection would then stay open after the client has closed its own end, and the server
        // would keep the session.
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    // At least the control connection, kept for the next request.
    EXPECT_GE(sockets, 1);
}

TEST(FTPClient, ActiveModeWaitsForTheDataConnectionOnlyAsLongAsTheTimeOut)
{
    KestrovaTest::ScriptedFtpServer server(KestrovaTest::ScriptedFtpMode::noActiveConnect);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ServerConfig active = ftpConfig(server.port(), server.username());
    active.passiveMode = false;
    // Time-out of 2 seconds against a limit of 3.5 leaves 1.5 seconds for a busy machine. The case
    // needs its own check because libcurl limits the wait for the server's data connection
    // separately, by default to 60 seconds.
    Connection connection(active, server.password(), 2);
    ASSERT_TRUE(connection.opened) << connection.opened.error();
    const auto started = std::chrono::steady_clock::now();
    const auto listed = runTask(connection.client->list(QStringLiteral("/")));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), RemoteError::timedOut()) << connection.transcript->text().toStdString();
    EXPECT_LT(took, std::chrono::milliseconds(3500));
}

// Pure parts: URLs, the command check and the error table.

TEST(FTPClientURL, EncodesEveryPieceAndStartsFromTheServersRoot)
{
    // path is what the caller asks for and url the exact expected result. directory decides on the
    // slash at the end, which tells libcurl to list a folder and not to fetch a file.
    struct Case {
        ServerProtocol serverProtocol;
        const char* host;
        int port;
        QString path;
        bool directory;
        const char* url;
    };
    // The leading %2F stands for the root, since an FTP URL path otherwise starts at the login
    // folder. "//a/./b/../c/" is first cleaned to "/a/c", then becomes "%2Fa/c" and gets its
    // folder slash. The semicolon is encoded because libcurl would take ";type=a" for a transfer
    // type and cut it off the name.
    const Case cases[] = {
        {ServerProtocol::ftp, "h", 21, QStringLiteral("/"), true, "ftp://h:21/%2F/"},
        {ServerProtocol::ftp, "h", 21, QStringLiteral(""), false, "ftp://h:21/%2F"},
        {ServerProtocol::ftp, "h", 21, QStringLiteral("/pub/a b.txt"), false, "ftp://h:21/%2Fpub/a%20b.txt"},
        {ServerProtocol::ftpsImplicit, "::1", 990, QStringLiteral("/x"), true, "ftps://[::1]:990/%2Fx/"},
        {ServerProtocol::ftpsExplicit, "Files.Example.COM", 21, QStringLiteral("//a/./b/../c/"), true,
            "ftp://Files.Example.COM:21/%2Fa/c/"},
        {ServerProtocol::ftp, "h", 21, QStringLiteral("/%#?\u00E9"), false, "ftp://h:21/%2F%25%23%3F%C3%A9"},
        {ServerProtocol::ftp, "h", 21, QStringLiteral("/-._~!$&'()*+,=:@"), false, "ftp://h:21/%2F-._~!$&'()*+,=:@"},
        {ServerProtocol::ftp, "h", 21, QStringLiteral("/a;type=a"), false, "ftp://h:21/%2Fa%3Btype=a"},
    };
    for (const Case& c : cases) {
        const QString url = FTPClientURL::make(c.serverProtocol, QLatin1String(c.host), c.port, c.path, c.directory);
        EXPECT_EQ(url, QLatin1String(c.url)) << c.path.toStdString();
        // Reads the path back out of the URL, which the error mapping needs in order to name the
        // item. The way back gives the cleaned form, so "//a/./b/../c/" comes back as "/a/c" and
        // the empty path as "/".
        EXPECT_EQ(FTPClientURL::path(url), RemotePath::normalize(c.path)) << c.url;
    }
}

TEST(FTPClient, CommandCheckRefusesOnlyLineBreaksAndNul)
{
    for (const QString& text : {QStringLiteral("a\rb"), QStringLiteral("a\nb"), QStringLiteral("a\r\nb"),
             QStringLiteral("a") + QChar(0) + QStringLiteral("b")})
        EXPECT_EQ(checkCommandSafe(text).error(), RemoteError::invalidName(text));
    // Tab and U+2028 pass although some programs treat them as breaks. An FTP command ends at CR
    // LF, and U+2028 is sent as the bytes E2 80 A8, which contain neither. Refusing more than
    // needed would make files with such names unreachable.
    for (const QString& text : {QString(), QStringLiteral("MKD /a b"), QStringLiteral("a\tb\u2028c")})
        EXPECT_TRUE(checkCommandSafe(text));
}

TEST(FTPClient, LibcurlFailuresMapToTheUsersError)
{
    // kind is compared for each row, and the full error only where expected has a value. The rows
    // without it have a text that comes from libcurl or is not fixed here.
    struct Case {
        int curlCode;
        long replyCode;
        const char* lastReply;
        std::optional<RemoteError> expected; // none: only the kind is checked
        RemoteError::Kind kind;
        bool connectionLost;
    };
    // Errors about an item have to show its decoded path, so the rows expect "/pub/a b": %2F read
    // as the root, %20 as a space and no slash at the end.
    const QString url = QStringLiteral("ftp://h:21/%2Fpub/a%20b/");
    // The code alone does not decide. CURLE_OPERATION_TIMEDOUT is a plain time-out without a reply
    // but the server's goodbye with a 421, and CURLE_REMOTE_FILE_NOT_FOUND can end as
    // permissionDenied. connectionLost is true where the session cannot go on and false where the
    // server merely refused or the transfer was stopped on this side.
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, "",
            RemoteError::connectionFailed(QStringLiteral("Could not find the server \u201Ch\u201D.")),
            RemoteError::Kind::connectionFailed, true},
        // libcurl's names for a refused CWD and RETR are guesses: a reply that names no reason
        // is the server's refusal in its own words.
        {CURLE_REMOTE_ACCESS_DENIED, 550, "550 Failed to change directory.",
            RemoteError::serverRefused(QStringLiteral("The server said: 550 Failed to change directory.")),
            RemoteError::Kind::serverRefused, false},
        {CURLE_REMOTE_FILE_NOT_FOUND, 550, "550 Could not get file size.",
            RemoteError::serverRefused(QStringLiteral("The server said: 550 Could not get file size.")),
            RemoteError::Kind::serverRefused, false},
        // A reply that names the reason decides it.
        {CURLE_REMOTE_FILE_NOT_FOUND, 550, "550 a b: Permission denied",
            RemoteError::permissionDenied(QStringLiteral("/pub/a b")), RemoteError::Kind::permissionDenied, false},
        {CURLE_REMOTE_ACCESS_DENIED, 550, "550 a b: No such file or directory",
            RemoteError::notFound(QStringLiteral("/pub/a b")), RemoteError::Kind::notFound, false},
        {CURLE_QUOTE_ERROR, 550, "550 a b: File exists", RemoteError::alreadyExists(QStringLiteral("/pub/a b")),
            RemoteError::Kind::alreadyExists, false},
        // 421 (libcurl calls every one a time-out): the server's goodbye, in its words.
        {CURLE_OPERATION_TIMEDOUT, 421, "421 Too many connections.",
            RemoteError::connectionFailed(
                QStringLiteral("The server closed the connection. The server said: 421 Too many connections.")),
            RemoteError::Kind::connectionFailed, true},
        {CURLE_FTP_ACCEPT_TIMEOUT, 150, "150 Opening", RemoteError::timedOut(), RemoteError::Kind::timedOut, true},
        {CURLE_BAD_DOWNLOAD_RESUME, 213, "213 100",
            RemoteError::serverRefused(QStringLiteral("The file on the server is shorter than the part already downloaded.")),
            RemoteError::Kind::serverRefused, false},
        {CURLE_QUOTE_ERROR, 550, "550 Can't remove",
            RemoteError::serverRefused(QStringLiteral("The server said: 550 Can't remove")),
            RemoteError::Kind::serverRefused, false},
        {CURLE_UPLOAD_FAILED, 552, "552 Disk full",
            RemoteError::serverRefused(QStringLiteral("The server is out of space. 552 Disk full")),
            RemoteError::Kind::serverRefused, false},
        {CURLE_UPLOAD_FAILED, 553, "", std::nullopt, RemoteError::Kind::serverRefused, false},
        {CURLE_OPERATION_TIMEDOUT, 0, "", RemoteError::timedOut(), RemoteError::Kind::timedOut, true},
        {CURLE_ABORTED_BY_CALLBACK, 150, "150 Opening", RemoteError::cancelled(), RemoteError::Kind::cancelled, false},
        {CURLE_WRITE_ERROR, 150, "",
            RemoteError::localFile(QStringLiteral("Couldn't write the downloaded data.")), RemoteError::Kind::localFile,
            false},
        {CURLE_LOGIN_DENIED, 530, "530 Login incorrect.",
            RemoteError::authenticationFailed(
                QStringLiteral("The server rejected the login for \u201Cuser\u201D. 530 Login incorrect.")),
            RemoteError::Kind::authenticationFailed, true},
        {CURLE_USE_SSL_FAILED, 500, "500 AUTH not understood",
            RemoteError::connectionFailed(
                QStringLiteral("The server doesn't support FTP with TLS on this port. 500 AUTH not understood")),
            RemoteError::Kind::connectionFailed, true},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "", std::nullopt, RemoteError::Kind::connectionFailed, true},
        {CURLE_RECV_ERROR, 0, "", RemoteError::disconnected(), RemoteError::Kind::disconnected, true},
        {CURLE_PARTIAL_FILE, 226, "226 done", RemoteError::disconnected(), RemoteError::Kind::disconnected, true},
        {CURLE_FTP_PORT_FAILED, 500, "500 EPRT not understood",
            RemoteError::serverRefused(QStringLiteral("The server said: 500 EPRT not understood")),
            RemoteError::Kind::serverRefused, false},
    };
    for (const Case& c : cases) {
        // A new value for each row, so the recorded local and certificate errors stay empty. They
        // would take precedence over the code that the row is about.
        FTPTransferFailure failure;
        failure.curlCode = c.curlCode;
        failure.replyCode = c.replyCode;
        failure.lastReply = QLatin1String(c.lastReply);
        failure.url = url;
        const auto mapped = mapFTPError(failure, QStringLiteral("h"), 21, QStringLiteral("user"));
        EXPECT_EQ(mapped.error.kind(), c.kind) << "code " << c.curlCode << ": " << mapped.error;
        if (c.expected) {
            EXPECT_EQ(mapped.error, *c.expected) << "code " << c.curlCode;
        }
        EXPECT_EQ(mapped.connectionLost, c.connectionLost) << "code " << c.curlCode;
    }
}

TEST(FTPClient, RecordedReasonsWinOverLibcurlsGenericCodes)
{
    FTPTransferFailure failure;
    failure.url = QStringLiteral("ftp://h:21/%2Fa");
    failure.localError = RemoteError::localFile(QStringLiteral("The file got shorter while it was being uploaded."));
    // libcurl reports a callback that gave up with one of these codes, which say nothing about the
    // cause. The callback has recorded the cause, so the same error must come out whichever code
    // it is.
    for (const int code : {CURLE_ABORTED_BY_CALLBACK, CURLE_READ_ERROR, CURLE_WRITE_ERROR}) {
        failure.curlCode = code;
        EXPECT_EQ(mapFTPError(failure, QStringLiteral("h"), 21, QStringLiteral("u")).error, *failure.localError);
    }
    // The local error has to go before the certificate is tried. With both set, a match would not
    // show which of the two was used.
    failure.localError.reset();
    CertificateInfo presented{QStringLiteral("h"), QStringLiteral("SHA256:AA"), QStringLiteral("self-signed")};
    failure.certificateRejection = RemoteError::certificateUntrusted(presented);
    for (const int code : {CURLE_SSL_CONNECT_ERROR, CURLE_PEER_FAILED_VERIFICATION}) {
        failure.curlCode = code;
        const auto mapped = mapFTPError(failure, QStringLiteral("h"), 21, QStringLiteral("u"));
        EXPECT_EQ(mapped.error, *failure.certificateRejection);
        // A rejected certificate means that the TLS session was not set up, so the connection is
        // lost. The error carries the certificate's details, which a generic TLS failure would not
        // give the caller.
        EXPECT_TRUE(mapped.connectionLost);
    }
}

TEST(FTPClient, RefusalsOfAPathAreToldApartByTheReplyText)
{
    // The reason is found in the words, wherever they stand in the reply. The libcurl code differs
    // between these calls, and a 550 appears with four different outcomes in this test, so neither
    // number can serve as the reason.
    EXPECT_EQ(refusalOfPath(QStringLiteral("/x"), CURLE_FTP_COULDNT_RETR_FILE, QStringLiteral("550 /x: No such file or directory")),
        RemoteError::notFound(QStringLiteral("/x")));
    // pyftpdlib answers an MLSD of a missing folder with 501.
    EXPECT_EQ(refusalOfPath(QStringLiteral("/x"), CURLE_FTP_COULDNT_RETR_FILE, QStringLiteral("501 No such directory.")),
        RemoteError::notFound(QStringLiteral("/x")));
    EXPECT_EQ(refusalOfPath(QStringLiteral("/x"), CURLE_FTP_COULDNT_RETR_FILE, QStringLiteral("550 /x: Permission denied")),
        RemoteError::permissionDenied(QStringLiteral("/x")));
    EXPECT_EQ(refusalOfPath(QStringLiteral("/x"), CURLE_QUOTE_ERROR, QStringLiteral("550 /x: File exists")),
        RemoteError::alreadyExists(QStringLiteral("/x")));
    EXPECT_EQ(refusalOfPath(QStringLiteral("/x"), CURLE_QUOTE_ERROR, QStringLiteral("550 /x: does not exist")),
        RemoteError::notFound(QStringLiteral("/x")));
    // Replies that name no reason: vsftpd's for a missing and an unreadable file alike,
    // pure-ftpd's for a file in a folder it may not read.
    for (const char* reply : {"450 Try later.", "550 Could not get file size.", "550 Failed to open file.",
             "550 Can't check for file existence", "550 Failed to change directory."}) {
        // libcurl's own code says "file not found" for each of these replies. The expected result
        // ignores that and repeats the reply in full, because a wrong reason would be worse than
        // an unhelpful one.
        EXPECT_EQ(refusalOfPath(QStringLiteral("/x"), CURLE_REMOTE_FILE_NOT_FOUND, QLatin1String(reply)),
            RemoteError::serverRefused(QStringLiteral("The server said: ") + QLatin1String(reply)));
    }
    // These codes say that the command or its parameters are not understood, which is what starts
    // a fallback. 501 is among them although a missing folder can also be answered with it, as
    // above, so a caller that knows the path should read the words too. 503 is about the order of
    // commands and does not count.
    for (const long code : {500L, 501L, 502L, 504L})
        EXPECT_TRUE(isUnknownCommandReply(code));
    for (const long code : {450L, 503L, 550L, 226L})
        EXPECT_FALSE(isUnknownCommandReply(code));
}

// The callback box on its own: what no server can show deterministically.
TEST(FTPCallbackBox, AListingOfExactly64MiBIsTakenAndOneByteMoreIsRefused)
{
    FTPCallbackBox box(std::make_shared<Transcript>(), nullptr);
    box.startTransfer();
    // Set after startTransfer, in the order the box needs: start a transfer, then choose where the
    // received bytes go. Once the buffer is taken, the choice is back at none.
    box.collectIntoBuffer();
    // One chunk is 1,048,576 bytes, and 64 of them are 67,108,864, exactly the limit. The size is
    // checked as the data arrives, so a listing without end cannot fill the memory first.
    const QByteArray chunk(1024 * 1024, 'x');
    for (int index = 0; index < 64; ++index)
        ASSERT_TRUE(box.receive(chunk.constData(), chunk.size()));
    EXPECT_FALSE(box.localError.has_value());
    // The answer false makes the transfer stop. The reason is recorded in localError, because
    // libcurl would otherwise report only a generic write error.
    EXPECT_FALSE(box.receive("y", 1));
    EXPECT_EQ(box.localError, RemoteError::serverRefused(QStringLiteral("The folder listing is too large.")));
    // The size is still exactly the limit, so the byte too many was refused and not stored. Taking
    // the buffer also empties it, which the second call below confirms.
    EXPECT_EQ(box.takeBuffer().size(), FTPCallbackBox::maximumListingBytes);
    EXPECT_EQ(box.sink, FTPCallbackBox::Sink::none);
    EXPECT_TRUE(box.takeBuffer().isEmpty());
}

TEST(FTPCallbackBox, KeepsTheLastReplyLineAndOnlyTheNotesWorthShowing)
{
    auto transcript = std::make_shared<Transcript>();
    FTPCallbackBox box(transcript, nullptr);
    // Passes the length without the closing zero, as libcurl does: its debug data is not
    // terminated, so the box has to go by the length.
    const auto feed = [&box](curl_infotype type, const char* text) { box.debug(type, text, std::strlen(text)); };
    feed(CURLINFO_HEADER_OUT, "PASS secret\r\n");
    feed(CURLINFO_HEADER_IN, "550-First line\r\n550 Last line\r\n");
    feed(CURLINFO_TEXT, "  Connected to h (127.0.0.1) port 21\n");
    feed(CURLINFO_TEXT, "TLSv1.3 (IN), TLS header, Supplemental data (23):\n");
    feed(CURLINFO_TEXT, "SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384\n");
    feed(CURLINFO_DATA_IN, "listing data");
    feed(CURLINFO_HEADER_IN, "   \r\n");
    // The blank line that arrived last must not replace the reply, since error texts are built
    // from it. Of a reply with several lines the last one is kept, because it carries the final
    // code.
    EXPECT_EQ(box.lastReply, QStringLiteral("550 Last line"));
    // Seven calls leave five lines. The two-line reply is split, the note loses its leading
    // spaces, and the TLS record note, the listing data and the blank line are dropped. The
    // password is masked before it is stored, so it cannot be read back from the transcript.
    EXPECT_EQ(transcript->text(),
        QStringLiteral("\u2192 PASS \u2022\u2022\u2022\u2022\u2022\u2022\n"
                       "\u2190 550-First line\n\u2190 550 Last line\n"
                       "\u2022 Connected to h (127.0.0.1) port 21\n"
                       "\u2022 SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384"));
}

TEST(FTPCallbackBox, ASetFlagStopsTheTransferAtTheNextCallback)
{
    FTPCallbackBox box(std::make_shared<Transcript>(), nullptr);
    box.startTransfer();
    int reported = 0;
    box.onProgress = [&reported](std::int64_t, std::int64_t) { ++reported; };
    // The descriptor -1 cannot be read. If send tried it before looking at the flag, a local error
    // would be recorded, so the empty localError below shows that the flag comes first.
    box.source = FTPCallbackBox::UploadSource{-1, 10, 0};
    EXPECT_TRUE(box.progress(0, 0));
    // Once the flag is set, both callbacks have to give up, each in its own way: progress with
    // false and send with libcurl's abort value. A transfer may be waiting in either of them.
    box.cancel->set();
    EXPECT_FALSE(box.progress(0, 0));
    char buffer[16];
    EXPECT_EQ(box.send(buffer, sizeof buffer), static_cast<std::size_t>(CURL_READFUNC_ABORT));
    // Only the first call was passed on. After a cancellation the caller must hear no more
    // progress from an operation it regards as over.
    EXPECT_EQ(reported, 1);
    EXPECT_FALSE(box.localError.has_value()); // a cancellation, not a local failure
    // The next transfer starts with a flag of its own.
    box.startTransfer();
    EXPECT_TRUE(box.progress(0, 0));
}

TEST(FTPCallbackBox, WithoutAnEvaluatorNoCertificateIsAccepted)
{
    FTPCallbackBox box(std::make_shared<Transcript>(), nullptr);
    const unsigned char der[] = {0x30, 0x00};
    const unsigned char* certificates[] = {der};
    const std::int64_t lengths[] = {2};
    // A missing evaluator means that nobody can judge the chain, and the answer must then be no.
    // Accepting by default would turn a set-up mistake into an unchecked connection.
    EXPECT_FALSE(box.verifyChain(certificates, lengths, 1));
    // The function handed to the TLS library gets the box as a plain pointer. With a null one it
    // has to answer 0, which means refused, without following the pointer.
    EXPECT_EQ(FTPCallbacks::verifyChain(nullptr, certificates, lengths, 1), 0);
}

// A big listing is parsed on the client's worker and its items reach the caller without a copy:
// the UI thread's event loop keeps turning while the folder is listed. Parsing and copying
// these 100,000 entries on the UI thread held it for 2.4 to 4.8 s in the sanitizer build; a
// busy machine alone makes pauses of up to about 300 ms.
TEST_F(FTPClientOnProftpd, ABigListingLeavesTheUIThreadFree)
{
    constexpr int count = 100000;
    const QByteArray local = QFile::encodeName(served(folder));
    for (int index = 0; index < count; ++index) {
        // Padded to six digits, so index 42 becomes "file-000042.txt". The names have equal length
        // and no two are alike, which makes the number of entries exact.
        const QByteArray name = local + "/file-" + QByteArray::number(index).rightJustified(6, '0') + ".txt";
        // Each descriptor is closed at once, since 100,000 open ones would exceed the usual limit
        // of a process.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name.constData();
        ::close(fd);
    }
    Connection connection(config(), server->password());
    ASSERT_TRUE(connection.opened) << connection.opened.error();

    // The longest time between two turns of the event loop while the listing runs.
    QElapsedTimer sinceLastTurn;
    // Keeps the maximum and not an average: one long pause is what a user feels, and it would
    // disappear among thousands of short turns.
    qint64 longestStall = 0;
    QTimer turns;
    turns.setInterval(1);
    // restart() returns the time since the last turn and starts counting anew in one step, so no
    // time is lost between two measurements. With an interval of 1 ms, a larger value means that
    // something else held the thread.
    QObject::connect(&turns, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, sinceLastTurn.restart());
    });
    // The clock starts before the timer, so a pause before the first turn is counted as well.
    sinceLastTurn.start();
    turns.start();
    const auto listed = runTask(connection.client->list(folder));
    // Work done on the UI thread just before the listing's end shows in no later turn.
    longestStall = std::max(longestStall, sinceLastTurn.elapsed());
    turns.stop();

    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), size_t(count));
    // Compares the first item with its own name, since the order of the listing is not promised.
    // The item has to carry the full path even in a listing of this size.
    EXPECT_EQ(listed->front().path, folder + QLatin1Char('/') + listed->front().name);
    // The limit lies between the two measured ranges: twice the 300 ms that a busy machine causes
    // by itself, and a quarter of the 2,400 ms seen when the work was done on this thread.
    EXPECT_LT(longestStall, 600) << "ms without a turn of the event loop";
    std::printf("Longest stall of the UI thread while listing %d entries: %lld ms\n", count, qlonglong(longestStall));
}
