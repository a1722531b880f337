/*
 * Runs one SFTPClient session against a live ProFTPD server, from a refused connection to the
 * final close. Three opens share one trust store: the first fails on the unknown host key, the
 * second on the password, and the third yields the client used from there on. The file steps build
 * on each other, so their order matters: the upload needs the new folder, the download reads that
 * upload, and the last deletions depend on the rename.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "KestrovaCore/Protocols/SFTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/Libssh2Leaks.h"
#include "Support/ProftpdServer.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"

using namespace Kestrova;
using namespace KestrovaTest;

// ProFTPD's mod_sftp: a second SFTP implementation with its own answers, login by password for
// a virtual user confined to its home folder ("/").
TEST(SFTPClientWithProftpd, LogsInWithAPasswordAndWorksOnTheUsersFolder)
{
    ProftpdServer server(ProftpdOptions{.implicitTls = false, .sftp = true});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ServerConfig config;
    config.id = QUuid::createUuid();
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.sftpPort();
    config.username = server.username();
    const Credentials credentials{server.password(), std::nullopt};

    auto trust = std::make_shared<TrustStore>();
    // With nothing trusted yet, the open ends at the host key. The error carries the key's
    // algorithm and fingerprint, which are then recorded for this endpoint so that the next two
    // opens get past it.
    auto first = runTask(SFTPClient::open(config, credentials, trust, 10, std::make_shared<Transcript>()));
    ASSERT_FALSE(first);
    ASSERT_EQ(first.error().kind(), RemoteError::Kind::hostKeyUnknown) << first.error();
    (void)trust->trust(config.endpoint(), TrustStore::Record::Kind::sshHostKey, first.error().hostKey().algorithm,
        first.error().hostKey().fingerprint);

    // A wrong password can be tested only once the key is trusted; before that, this open would
    // end in hostKeyUnknown like the first.
    auto refused = runTask(SFTPClient::open(config, Credentials{QStringLiteral("wrong"), std::nullopt}, trust, 10,
        std::make_shared<Transcript>()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RemoteError::Kind::authenticationFailed) << refused.error();

    auto opened = runTask(SFTPClient::open(config, credentials, trust, 10, std::make_shared<Transcript>()));
    ASSERT_TRUE(opened) << opened.error() << server.log().toStdString();
    auto client = *opened;
    EXPECT_EQ(client->homePath(), QStringLiteral("/"));

    ASSERT_TRUE(runTask(client->makeDirectory(QStringLiteral("/folder"))));
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("source"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray contents(300000, 'k');
    file.write(contents);
    file.close();
    const int input = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    auto sent = runTask(client->upload(input, 0, contents.size(), QStringLiteral("/folder/file"), {}));
    ::close(input);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, static_cast<std::uint64_t>(contents.size()));

    auto listed = runTask(client->list(QStringLiteral("/folder")));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().path, QStringLiteral("/folder/file"));
    EXPECT_EQ(listed->front().size, static_cast<std::uint64_t>(contents.size()));
    EXPECT_TRUE(listed->front().owner.has_value());

    const QString copy = local.filePath(QStringLiteral("copy"));
    const int output = ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Starting at offset 100 leaves 300000 - 100 = 299900 bytes to fetch, and the result counts
    // those, not the whole file.
    auto got = runTask(client->download(QStringLiteral("/folder/file"), 100, output, {}));
    ::close(output);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, static_cast<std::uint64_t>(contents.size() - 100));

    // The folder still holds the file, so the server refuses; the rename below empties it, which
    // lets the same call succeed at the end.
    auto notEmpty = runTask(client->deleteDirectory(QStringLiteral("/folder")));
    ASSERT_FALSE(notEmpty);
    EXPECT_EQ(notEmpty.error().kind(), RemoteError::Kind::serverRefused) << notEmpty.error();
    ASSERT_TRUE(runTask(client->rename(QStringLiteral("/folder/file"), QStringLiteral("/moved"))));
    // A missing path is an answer, not an error: the outer result succeeds and the optional inside
    // it is empty.
    auto missing = runTask(client->stat(QStringLiteral("/folder/file")));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    EXPECT_TRUE(runTask(client->deleteFile(QStringLiteral("/moved"))));
    EXPECT_TRUE(runTask(client->deleteDirectory(QStringLiteral("/folder"))));
    EXPECT_TRUE(client->isAlive());
    runTask(client->close());
}
