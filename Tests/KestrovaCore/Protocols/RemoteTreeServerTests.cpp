/*
 * Runs RemoteTree's deletion, folder creation and walk against real FTP and SFTP servers on this
 * computer, and checks most results directly on disk. Each test fetches the ServerTree for its
 * parameter, lays out files through local paths, then acts on the same items through the
 * connection. Servers start on first use and are shared by the tests, so files left by one test
 * are still there for the next and top-level names must not clash. A test has to check problem()
 * before using connection(), which stays null when the setup failed.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/RemoteTree.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/ProftpdServer.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ScriptedFtpServer.h"
#include "Support/SshdServer.h"

using namespace Kestrova;
using namespace KestrovaTest;

namespace {

// A new kind needs a case in kindName() and in the ServerTree constructor, and an entry in the
// list at the end.
enum class ServerKind {
    proftpd,                 // links listed as links (MLSD type=OS.unix=symlink)
    proftpdHidingSymlinks,   // ShowSymlinks off: a link to a folder is listed as a folder
    pyftpdlib,               // lists a link to a folder as a folder as well
    pyftpdlibListingLikeLs,  // no MLSD; "LIST <path>" answered like "ls -ld"
    openssh,
};

// GoogleTest appends the result to the test name, so each must be unique, not empty, and made of
// letters, digits and underscores only.
std::string kindName(const testing::TestParamInfo<ServerKind>& info)
{
    switch (info.param) {
    case ServerKind::proftpd: return "ProFTPD";
    case ServerKind::proftpdHidingSymlinks: return "ProFTPDWithShowSymlinksOff";
    case ServerKind::pyftpdlib: return "Pyftpdlib";
    case ServerKind::pyftpdlibListingLikeLs: return "PyftpdlibListingLikeLs";
    case ServerKind::openssh: return "OpenSSH";
    }
    return {};
}

// One server of the kind, a connection to it, and where the connection's "/" (FTP) or a
// temporary folder (SFTP) lies on this computer.
class ServerTree {
public:
    // Starts the server, fills in the config to match, then connects. A failure doesn't throw: it
    // puts its text in problem_ and returns early, leaving connection_ null.
    explicit ServerTree(ServerKind kind)
    {
        ServerConfig config;
        config.id = QUuid::createUuid();
        config.host = QStringLiteral("127.0.0.1");
        Credentials credentials;
        auto trust = std::make_shared<TrustStore>();
        switch (kind) {
        case ServerKind::proftpd:
        case ServerKind::proftpdHidingSymlinks: {
            proftpd_ = std::make_unique<ProftpdServer>(
                ProftpdOptions{.implicitTls = false, .showSymlinks = kind == ServerKind::proftpd});
            if (!proftpd_->isRunning()) {
                problem_ = proftpd_->log();
                return;
            }
            config.serverProtocol = ServerProtocol::ftp;
            config.port = proftpd_->ftpPort();
            config.username = proftpd_->username();
            credentials.password = proftpd_->password();
            // The server's "/" is this folder on disk, so "data/top" is homeFolder()/data/top
            // locally and "/data/top" remotely.
            localBase_ = proftpd_->homeFolder();
            remoteBase_ = QStringLiteral("/");
            break;
        }
        case ServerKind::pyftpdlib:
        case ServerKind::pyftpdlibListingLikeLs: {
            pyftpdlib_ = std::make_unique<ScriptedFtpServer>(
                kind == ServerKind::pyftpdlib ? ScriptedFtpMode::normal : ScriptedFtpMode::lsLdListing);
            if (!pyftpdlib_->isRunning()) {
                problem_ = pyftpdlib_->log();
                return;
            }
            config.serverProtocol = ServerProtocol::ftp;
            config.port = pyftpdlib_->port();
            config.username = pyftpdlib_->username();
            credentials.password = pyftpdlib_->password();
            localBase_ = pyftpdlib_->homeFolder();
            remoteBase_ = QStringLiteral("/");
            break;
        }
        case ServerKind::openssh: {
            sshd_ = std::make_unique<SshdServer>();
            if (!sshd_->isRunning()) {
                problem_ = sshd_->log();
                return;
            }
            config.serverProtocol = ServerProtocol::sftp;
            config.port = sshd_->port();
            config.username = SshdServer::currentUser();
            config.authMethod = AuthMethod::keyFile;
            config.privateKeyPath = sshd_->makeUserKey(QStringLiteral("ed25519"));
            // SFTP shows this computer's own paths, so both bases are the same and local() and
            // remote() give equal strings.
            localBase_ = folder_.path();
            remoteBase_ = folder_.path();
            // Trusted on first contact, as the user would.
            auto first = runTask(ConnectionFactory(trust, 10).connect(config, credentials, std::make_shared<Transcript>()));
            // The unknown host key arrives inside the error, and recording it lets the second
            // connect below succeed. Another kind of error is not reported here; the second
            // connect decides what ends up in problem_.
            if (!first && first.error().kind() == RemoteError::Kind::hostKeyUnknown) {
                (void)trust->trust(config.endpoint(), TrustStore::Record::Kind::sshHostKey,
                    first.error().hostKey().algorithm, first.error().hostKey().fingerprint);
            }
            break;
        }
        }
        // The first attempt for FTP, the second for SFTP. It uses the same trust object, so a host
        // key recorded above counts here.
        auto opened = runTask(ConnectionFactory(trust, 10).connect(config, credentials, std::make_shared<Transcript>()));
        if (!opened) {
            problem_ = opened.error().errorDescription();
            return;
        }
        connection_ = std::move(*opened);
    }
    // Closes the connection while the server members still exist, as they are destroyed only after
    // this body. After a failed setup there is nothing to close.
    ~ServerTree()
    {
        if (connection_)
            runTask(connection_->close());
    }

    // Empty when the server runs and the connection is open.
    const QString& problem() const { return problem_; }
    const std::shared_ptr<RemoteFileSystem>& connection() const { return connection_; }
    QString local(const QString& relative) const { return localBase_ + QLatin1Char('/') + relative; }
    // Avoids a double slash: base "/" gives "/data", while a base such as "/tmp/x" gives
    // "/tmp/x/data".
    QString remote(const QString& relative) const
    {
        return remoteBase_.endsWith(QLatin1Char('/')) ? remoteBase_ + relative : remoteBase_ + QLatin1Char('/') + relative;
    }

    // Creates missing parents too, and accepts a folder that already exists. The make functions
    // are const because they change the disk and not this object, which lets server() hand out a
    // const reference.
    void makeFolder(const QString& relative) const { QDir().mkpath(local(relative)); }
    // The parent folder must exist already, since opening a file doesn't create it.
    void makeFile(const QString& relative) const
    {
        QFile file(local(relative));
        if (file.open(QIODevice::WriteOnly))
            file.write("contents\n");
    }
    // Relative targets, so that they also resolve inside the FTP servers' chroot.
    void makeLink(const QString& relative, const QString& target) const
    {
        // Qt takes the target first and the link's own path second. A relative target is resolved
        // from the folder holding the link, not from localBase_.
        QFile::link(target, local(relative));
    }
    bool exists(const QString& relative) const
    {
        // QFileInfo::exists() follows links and is false for one whose target is gone. The
        // isSymLink() check still counts such a link, so a leftover link can't pass for a deleted
        // one.
        const QFileInfo info(local(relative));
        return info.exists() || info.isSymLink();
    }

private:
    // Members are destroyed in reverse order, so the connection goes before the servers, and the
    // temporary folder last.
    QTemporaryDir folder_;
    std::unique_ptr<ProftpdServer> proftpd_;
    std::unique_ptr<ScriptedFtpServer> pyftpdlib_;
    std::unique_ptr<SshdServer> sshd_;
    QString localBase_;
    QString remoteBase_;
    std::shared_ptr<RemoteFileSystem> connection_;
    QString problem_;
};

// One server of each kind for the whole suite (starting ProFTPD takes a while); each test works
// in folders of its own names.
class RemoteTreeOnServer : public testing::TestWithParam<ServerKind> {
protected:
    // Destroys the servers when the suite ends instead of leaving them to static destruction after
    // main(). GoogleTest runs one test for all kinds before the next test, so the servers stay up
    // side by side until then.
    static void TearDownTestSuite() { servers().clear(); }

    // Callable only while a test runs, because GetParam() needs a current parameter. A ServerTree
    // whose setup failed is kept as well, so later tests of that kind report the same problem
    // without starting it again.
    static const ServerTree& server()
    {
        auto& slot = servers()[GetParam()];
        if (!slot)
            slot = std::make_unique<ServerTree>(GetParam());
        return *slot;
    }

private:
    static std::map<ServerKind, std::unique_ptr<ServerTree>>& servers()
    {
        static std::map<ServerKind, std::unique_ptr<ServerTree>> running;
        return running;
    }
};

} // namespace

TEST_P(RemoteTreeOnServer, DeletingAFolderNeverTouchesWhatItsLinksPointTo)
{
    const auto& tree = server();
    ASSERT_TRUE(tree.problem().isEmpty()) << tree.problem().toStdString();
    tree.makeFolder(QStringLiteral("data/sub"));
    tree.makeFile(QStringLiteral("data/sub/precious"));
    tree.makeFile(QStringLiteral("data/top"));
    tree.makeFolder(QStringLiteral("victim/deeper/inner"));
    tree.makeFile(QStringLiteral("victim/own"));
    tree.makeFile(QStringLiteral("victim/deeper/inner/leaf"));
    // Both links lead out of victim at different depths: from victim, "../data" is data, and from
    // victim/deeper, "../../data/sub" is data/sub. On a server that lists them as folders, a
    // deletion trusting the listing would descend into data.
    tree.makeLink(QStringLiteral("victim/toData"), QStringLiteral("../data"));
    tree.makeLink(QStringLiteral("victim/deeper/toSub"), QStringLiteral("../../data/sub"));
    tree.makeLink(QStringLiteral("shortcut"), QStringLiteral("data"));

    // Covers both cases: a folder with links inside it, and an item that is itself a link to a
    // folder.
    for (const auto* relative : {"victim", "shortcut"}) {
        SCOPED_TRACE(relative);
        auto item = runTask(tree.connection()->stat(tree.remote(QString::fromLatin1(relative))));
        // Two layers are checked: the call can fail, or it can succeed with an empty value when
        // nothing has that path.
        ASSERT_TRUE(item && *item) << (item ? "nothing there" : testing::PrintToString(item.error()));
        auto deleted = runTask(RemoteTree::deleteItem(**item, tree.connection()));
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_FALSE(tree.exists(QString::fromLatin1(relative)));
    }
    EXPECT_TRUE(tree.exists(QStringLiteral("data/sub/precious")));
    EXPECT_TRUE(tree.exists(QStringLiteral("data/top")));
}

TEST_P(RemoteTreeOnServer, MakesNestedFoldersAndRefusesAFileInTheWay)
{
    const auto& tree = server();
    ASSERT_TRUE(tree.problem().isEmpty()) << tree.problem().toStdString();
    tree.makeFolder(QStringLiteral("a"));
    tree.makeFile(QStringLiteral("a/file"));

    // Only "a" exists so far, so one call has to create b, c and d.
    auto made = runTask(RemoteTree::makeDirectories(tree.remote(QStringLiteral("a/b/c/d")), tree.connection()));
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(QFileInfo(tree.local(QStringLiteral("a/b/c/d"))).isDir());
    // Repeating the call must succeed, as folders already in place are no error.
    auto again = runTask(RemoteTree::makeDirectories(tree.remote(QStringLiteral("a/b/c/d")), tree.connection()));
    EXPECT_TRUE(again) << again.error();

    auto blocked = runTask(RemoteTree::makeDirectories(tree.remote(QStringLiteral("a/file/x")), tree.connection()));
    ASSERT_FALSE(blocked);
    // The error names the part that blocks the path, a/file, and not the requested a/file/x.
    EXPECT_EQ(blocked.error(), RemoteError::alreadyExists(tree.remote(QStringLiteral("a/file"))));

    // A link to a folder is a folder here (a web root often is one); a link to a file is not.
    tree.makeLink(QStringLiteral("toA"), QStringLiteral("a"));
    tree.makeLink(QStringLiteral("toFile"), QStringLiteral("a/file"));
    // The first path is the link itself and needs nothing created; the second must create a folder
    // behind it, which then shows up locally as a/through.
    for (const auto* relative : {"toA", "toA/through"}) {
        SCOPED_TRACE(relative);
        auto throughLink = runTask(RemoteTree::makeDirectories(tree.remote(QString::fromLatin1(relative)), tree.connection()));
        EXPECT_TRUE(throughLink) << throughLink.error();
    }
    EXPECT_TRUE(QFileInfo(tree.local(QStringLiteral("a/through"))).isDir());
    auto linkToFile = runTask(RemoteTree::makeDirectories(tree.remote(QStringLiteral("toFile/x")), tree.connection()));
    ASSERT_FALSE(linkToFile);
    // The path reported is the link's own, toFile, not its target a/file.
    EXPECT_EQ(linkToFile.error(), RemoteError::alreadyExists(tree.remote(QStringLiteral("toFile"))));
}

TEST_P(RemoteTreeOnServer, WalksAndDeletesARealTree)
{
    const auto& tree = server();
    ASSERT_TRUE(tree.problem().isEmpty()) << tree.problem().toStdString();
    tree.makeFolder(QStringLiteral("top/c/d"));
    tree.makeFolder(QStringLiteral("top/a"));
    tree.makeFolder(QStringLiteral("top/empty"));
    tree.makeFile(QStringLiteral("top/b"));
    tree.makeFile(QStringLiteral("top/a/x"));
    tree.makeFile(QStringLiteral("top/c/z"));
    tree.makeFile(QStringLiteral("top/c/d/y"));

    auto entries = runTask(RemoteTree::walk(tree.connection(), tree.remote(QStringLiteral("top"))));
    ASSERT_TRUE(entries) << entries.error();
    QStringList relativePaths;
    for (const auto& entry : *entries)
        relativePaths.append(entry.relativePath);
    // Each folder's children come sorted and together, and the folder found last is entered first.
    // After a, b, c and empty, the walk enters empty (no entries), then c (c/d, c/z), then c/d
    // (c/d/y), and a last (a/x).
    EXPECT_EQ(relativePaths, (QStringList{"a", "b", "c", "empty", "c/d", "c/z", "c/d/y", "a/x"}));
    EXPECT_EQ(entries->back().item.path, tree.remote(QStringLiteral("top/a/x")));

    // Index 2 is "c" in the order checked above. It holds a file and a nested folder, so the
    // deletion must recurse, yet leave its sibling "a" alone.
    auto deleted = runTask(RemoteTree::deleteItem((*entries)[2].item, tree.connection()));
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(tree.exists(QStringLiteral("top/c")));
    EXPECT_TRUE(tree.exists(QStringLiteral("top/a/x")));
}

// Each test runs once per kind, under names like
// Servers/RemoteTreeOnServer.WalksAndDeletesARealTree/OpenSSH.
INSTANTIATE_TEST_SUITE_P(Servers, RemoteTreeOnServer,
    testing::Values(ServerKind::proftpd, ServerKind::proftpdHidingSymlinks, ServerKind::pyftpdlib,
        ServerKind::pyftpdlibListingLikeLs, ServerKind::openssh),
    kindName);
