// The queue against ProFTPD (FTP) and OpenSSH (SFTP), with connections cut on purpose by a
// loopback proxy: every cut transfer is finished by the queue's own retries, byte for byte.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Protocols/SFTPClient.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Transfers/PartialFile.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/FaultProxy.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ManualTransferClock.h"
#include "Support/ProftpdServer.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/SshdServer.h"
#include "Support/TransferQueueHarness.h"

using namespace Kestrova;
using namespace KestrovaTest;
using namespace std::chrono_literals;
using Kind = TransferJob::State::Kind;
using State = TransferJob::State;

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return sha256(file.readAll());
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Files (relative path and hash), folders (relative path and "/") and nothing else below a folder.
QStringList treeOf(const QString& root)
{
    QStringList entries;
    QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info(path);
        const QString relative = path.mid(root.size() + 1);
        if (info.isSymLink())
            entries.append(relative + QStringLiteral(" -> link"));
        else if (info.isDir())
            entries.append(relative + QLatin1Char('/'));
        else
            entries.append(relative + QLatin1Char(' ') + QString::fromLatin1(fileHash(path)));
    }
    entries.sort();
    return entries;
}

enum class Protocol { ftp, sftp };

const char* nameOf(Protocol protocol)
{
    return protocol == Protocol::ftp ? "ftp" : "sftp";
}

} // namespace

class QueueOnServers : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ProftpdOptions options;
        options.implicitTls = false;
        proftpd_ = new ProftpdServer(options);
        sshd_ = new SshdServer();
        key_ = new QString(sshd_->makeUserKey(QStringLiteral("ed25519")));
        trust_ = new std::shared_ptr<TrustStore>(std::make_shared<TrustStore>());
        // Learn the host key once; every proxy port is then trusted with it.
        auto direct = sftpConfig(sshd_->port());
        auto first = runTask(SFTPClient::open(direct, {}, *trust_, 10, std::make_shared<Transcript>()));
        if (!first && first.error().kind() == RemoteError::Kind::hostKeyUnknown)
            hostKey_ = new HostKeyInfo(first.error().hostKey());
        else if (first)
            runTask((*first)->close());
    }

    static void TearDownTestSuite()
    {
        delete hostKey_;
        delete trust_;
        delete key_;
        delete sshd_;
        delete proftpd_;
    }

    static ServerConfig sftpConfig(std::uint16_t port)
    {
        auto config = loopbackServerConfig(ServerProtocol::sftp, port, SshdServer::currentUser());
        config.authMethod = AuthMethod::keyFile;
        config.privateKeyPath = *key_;
        return config;
    }

    void SetUp() override
    {
        ASSERT_TRUE(proftpd_->isRunning()) << proftpd_->log().toStdString();
        ASSERT_TRUE(sshd_->isRunning()) << sshd_->log().toStdString();
        ASSERT_TRUE(hostKey_);
        ASSERT_TRUE(sftpFolder_.isValid());
        ASSERT_TRUE(local_.isValid());
        settings_.automaticRetries = 3;
        queue_ = std::make_unique<TransferQueue>(settings_, clock_);
        queue_->setPoolProvider([this](ServerConfig server) -> QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> {
            auto& pool = pools_[server.id];
            if (!pool) {
                Credentials credentials;
                if (server.serverProtocol == ServerProtocol::ftp)
                    credentials.password = proftpd_->password();
                pool = ConnectionPool::create(server, credentials, ConnectionFactory(*trust_, 5),
                    std::make_shared<Transcript>(), settings_.connectionsPerServer);
            }
            // A copy: GCC 12 moves from a reference named in co_return.
            std::shared_ptr<ConnectionPool> lent = pool;
            co_return lent;
        });
    }

    void TearDown() override
    {
        queue_.reset();
        settle();
        for (auto& [id, pool] : pools_)
            runTask(pool->closeAll());
        pools_.clear();
        settle();
    }

    // A server configuration for the protocol, through `proxy` when given.
    ServerConfig configFor(Protocol protocol, FaultProxy* proxy = nullptr)
    {
        if (protocol == Protocol::ftp) {
            auto config = loopbackServerConfig(
                ServerProtocol::ftp, proxy ? proxy->port() : proftpd_->ftpPort(), proftpd_->username());
            return config;
        }
        auto config = sftpConfig(proxy ? proxy->port() : sshd_->port());
        (void)(*trust_)->trust(
            config.endpoint(), TrustStore::Record::Kind::sshHostKey, hostKey_->algorithm, hostKey_->fingerprint);
        return config;
    }

    // The server's path of a local path in the protocol's shared folder, and back.
    QString serverFolder(Protocol protocol) const
    {
        return protocol == Protocol::ftp ? proftpd_->homeFolder() : sftpFolder_.path();
    }
    QString remotePath(Protocol protocol, const QString& relative) const
    {
        return protocol == Protocol::ftp ? QLatin1Char('/') + relative : sftpFolder_.path() + QLatin1Char('/') + relative;
    }

    // Lets the jobs run to their ends, passing every back-off at once.
    bool allFinish(int seconds = 60)
    {
        return spinUntil(
            [&] {
                for (const auto& job : queue_->jobs()) {
                    if (job->state().kind() == Kind::retrying)
                        clock_->advance(8s);
                }
                return !queue_->hasUnfinishedJobs();
            },
            seconds);
    }

    static ProftpdServer* proftpd_;
    static SshdServer* sshd_;
    static QString* key_;
    static std::shared_ptr<TrustStore>* trust_;
    static HostKeyInfo* hostKey_;

    QTemporaryDir sftpFolder_;
    QTemporaryDir local_;
    AppSettings settings_;
    std::shared_ptr<ManualTransferClock> clock_ = std::make_shared<ManualTransferClock>();
    std::map<QUuid, std::shared_ptr<ConnectionPool>> pools_;
    std::unique_ptr<TransferQueue> queue_;
};

ProftpdServer* QueueOnServers::proftpd_ = nullptr;
SshdServer* QueueOnServers::sshd_ = nullptr;
QString* QueueOnServers::key_ = nullptr;
std::shared_ptr<TrustStore>* QueueOnServers::trust_ = nullptr;
HostKeyInfo* QueueOnServers::hostKey_ = nullptr;

// Each transfer's first connection is cut once, at one of 25 points spread across the file (for
// FTP the data connection, for SFTP the session); the queue's retry resumes it.
TEST_F(QueueOnServers, CutTransfersAreResumedByteForByte)
{
    constexpr int cuts = 25;
    constexpr qsizetype size = 512 * 1024;
    for (const auto protocol : {Protocol::sftp, Protocol::ftp}) {
        for (const auto direction : {TransferJob::Direction::download, TransferJob::Direction::upload}) {
            std::vector<std::unique_ptr<FaultProxy>> proxies;
            std::vector<std::pair<std::shared_ptr<TransferJob>, QByteArray>> jobs;
            for (int cut = 0; cut < cuts; ++cut) {
                const auto content = randomBytes(size, static_cast<quint32>(cut + 1));
                const QString name = QStringLiteral("%1-%2-%3").arg(QLatin1String(nameOf(protocol)))
                                         .arg(direction == TransferJob::Direction::download ? "down" : "up")
                                         .arg(cut);
                auto proxy = std::make_unique<FaultProxy>(protocol == Protocol::ftp ? proftpd_->ftpPort() : sshd_->port(),
                    protocol == Protocol::ftp ? FaultProxy::Mode::ftp : FaultProxy::Mode::tcp);
                FaultProxy::Fault fault;
                fault.connection = 1;
                fault.action = cut % 2 == 0 ? FaultProxy::Action::cut : FaultProxy::Action::reset;
                fault.direction = direction == TransferJob::Direction::download ? FaultProxy::Direction::toClient
                                                                                : FaultProxy::Direction::toServer;
                // Over SSH the session's first few kilobytes are its handshake and login.
                const std::uint64_t position = static_cast<std::uint64_t>(size) * cut / cuts + 1;
                if (protocol == Protocol::ftp) {
                    // ProFTPD has MLST: the looks before and after an upload take no data
                    // connection, so the first one carries the file either way.
                    fault.channel = FaultProxy::Channel::data;
                    fault.connection = 1;
                    fault.afterBytes = position;
                } else {
                    fault.afterBytes = 8 * 1024 + position;
                }
                proxy->addFault(fault);
                const auto config = configFor(protocol, proxy.get());
                const QString remote = remotePath(protocol, name);
                const QString localFile = local_.filePath(name);
                if (direction == TransferJob::Direction::download) {
                    ASSERT_TRUE(writeFile(serverFolder(protocol) + QLatin1Char('/') + name, content));
                    jobs.emplace_back(queue_->enqueueFile(direction, config, remote, localFile, size, std::nullopt, std::nullopt),
                        content);
                } else {
                    ASSERT_TRUE(writeFile(localFile, content));
                    jobs.emplace_back(queue_->enqueueFile(direction, config, remote, localFile, size, std::nullopt, std::nullopt),
                        content);
                }
                proxies.push_back(std::move(proxy));
            }
            ASSERT_TRUE(allFinish()) << nameOf(protocol);
            for (const auto& [job, content] : jobs) {
                const QString label = QStringLiteral("%1 %2").arg(QLatin1String(nameOf(protocol)), job->name());
                EXPECT_EQ(job->state(), State::completed()) << label.toStdString() << " " << job->detail().toStdString();
                const QString written = direction == TransferJob::Direction::download
                    ? job->localURL()
                    : serverFolder(protocol) + QLatin1Char('/') + job->name();
                EXPECT_EQ(fileHash(written), sha256(content)) << label.toStdString();
                EXPECT_FALSE(QFileInfo::exists(LocalPathSafety::partialPath(job->localURL()))) << label.toStdString();
            }
            int acted = 0;
            for (const auto& proxy : proxies)
                acted += proxy->faultsActed();
            EXPECT_EQ(acted, cuts) << nameOf(protocol) << (direction == TransferJob::Direction::upload ? " up" : " down");
            queue_->removeFinished();
        }
    }
}

TEST_F(QueueOnServers, ACancelledDownloadLeavesNoPartialFile)
{
    for (const auto protocol : {Protocol::sftp, Protocol::ftp}) {
        const auto content = randomBytes(1024 * 1024, 7);
        const QString name = QStringLiteral("cancel-%1").arg(QLatin1String(nameOf(protocol)));
        ASSERT_TRUE(writeFile(serverFolder(protocol) + QLatin1Char('/') + name, content));
        FaultProxy proxy(protocol == Protocol::ftp ? proftpd_->ftpPort() : sshd_->port(),
            protocol == Protocol::ftp ? FaultProxy::Mode::ftp : FaultProxy::Mode::tcp);
        FaultProxy::Fault stall;
        stall.channel = protocol == Protocol::ftp ? FaultProxy::Channel::data : FaultProxy::Channel::control;
        stall.afterBytes = protocol == Protocol::ftp ? 300 * 1024 : 8 * 1024 + 300 * 1024;
        stall.action = FaultProxy::Action::stall;
        proxy.addFault(stall);
        auto job = queue_->enqueueFile(TransferJob::Direction::download, configFor(protocol, &proxy),
            remotePath(protocol, name), local_.filePath(name), content.size(), std::nullopt, std::nullopt);
        const QString partial = LocalPathSafety::partialPath(job->localURL());
        ASSERT_TRUE(spinUntil([&] { return proxy.faultsActed() == 1 && QFileInfo(partial).size() > 0; }, 20))
            << nameOf(protocol);
        queue_->cancel(*job);
        ASSERT_TRUE(allFinish(20));
        EXPECT_EQ(job->state(), State::cancelled());
        EXPECT_FALSE(QFileInfo::exists(partial));
        EXPECT_FALSE(QFileInfo::exists(job->localURL()));
    }
}

// Hidden files, a link, an empty folder, names with spaces and letters beyond ASCII: up to the
// server as a folder job, and down again into another folder.
TEST_F(QueueOnServers, FoldersGoUpAndComeBackWhole)
{
    const QString source = local_.filePath(QStringLiteral("Projekt Übersicht"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/.hidden"), "hidden"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/read me.txt"), "spaces"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/Ärger/naïve café.md"), "letters"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/Ärger/.config/deep"), randomBytes(70000, 3)));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/leer")));
    ASSERT_TRUE(QFile::link(source + QStringLiteral("/read me.txt"), source + QStringLiteral("/link.txt")));
    QStringList expected = treeOf(source);
    expected.removeAll(QStringLiteral("link.txt -> link"));

    for (const auto protocol : {Protocol::ftp, Protocol::sftp}) {
        const auto config = configFor(protocol);
        const QString remoteParent = protocol == Protocol::ftp ? QStringLiteral("/") : sftpFolder_.path();
        ASSERT_TRUE(queue_->enqueueUploads({source}, remoteParent, config));
        ASSERT_TRUE(allFinish()) << nameOf(protocol);
        for (const auto& job : queue_->jobs())
            EXPECT_EQ(job->state(), State::completed()) << job->name().toStdString() << " " << nameOf(protocol);
        const QString onServer = serverFolder(protocol) + QStringLiteral("/Projekt Übersicht");
        EXPECT_EQ(treeOf(onServer), expected) << nameOf(protocol);

        RemoteItem folder;
        folder.name = QStringLiteral("Projekt Übersicht");
        folder.path = remotePath(protocol, folder.name);
        folder.kind = RemoteItem::Kind::directory;
        const QString back = local_.filePath(QStringLiteral("back-%1").arg(QLatin1String(nameOf(protocol))));
        ASSERT_TRUE(queue_->enqueueDownloads({folder}, config, back));
        ASSERT_TRUE(allFinish()) << nameOf(protocol);
        for (const auto& job : queue_->jobs())
            EXPECT_EQ(job->state(), State::completed()) << job->name().toStdString() << " " << nameOf(protocol);
        EXPECT_EQ(treeOf(back + QStringLiteral("/Projekt Übersicht")), expected) << nameOf(protocol);
        queue_->removeFinished();
    }
}

// ProFTPD with HiddenStores on keeps an upload under a temporary name until it completes and
// deletes it when the upload is aborted: the user's older copy stays as it was. The retry must
// send the file again whole; continuing at the old copy's size would append the new file's tail
// to the old file's head and end "completed" with the right size.
TEST_F(QueueOnServers, AnUploadCutOnAServerWithHiddenStoresIsSentAgainWhole)
{
    ProftpdOptions options;
    options.implicitTls = false;
    options.hiddenStores = true;
    ProftpdServer server(options);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    FaultProxy proxy(server.ftpPort(), FaultProxy::Mode::ftp);
    FaultProxy::Fault reset;
    reset.channel = FaultProxy::Channel::data;
    reset.connection = 1;
    reset.direction = FaultProxy::Direction::toServer;
    reset.afterBytes = 200 * 1024;
    // A reset, not a plain close: the server must see the upload aborted, not ended.
    reset.action = FaultProxy::Action::reset;
    proxy.addFault(reset);
    queue_->setPoolProvider([&](ServerConfig config) -> QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> {
        auto& pool = pools_[config.id];
        if (!pool) {
            Credentials credentials;
            credentials.password = server.password();
            pool = ConnectionPool::create(config, credentials, ConnectionFactory(*trust_, 5),
                std::make_shared<Transcript>(), settings_.connectionsPerServer);
        }
        std::shared_ptr<ConnectionPool> lent = pool;
        co_return lent;
    });

    const QString onServer = server.homeFolder() + QStringLiteral("/report.bin");
    ASSERT_TRUE(writeFile(onServer, randomBytes(100 * 1024, 21)));
    const auto content = randomBytes(512 * 1024, 22);
    const QString localFile = local_.filePath(QStringLiteral("report.bin"));
    ASSERT_TRUE(writeFile(localFile, content));
    const auto config = loopbackServerConfig(ServerProtocol::ftp, proxy.port(), server.username());
    auto job = queue_->enqueueFile(TransferJob::Direction::upload, config, QStringLiteral("/report.bin"), localFile,
        content.size(), std::nullopt, ConflictPolicy::replace);
    ASSERT_TRUE(allFinish());
    EXPECT_EQ(proxy.faultsActed(), 1);
    EXPECT_EQ(job->state(), State::completed()) << job->detail().toStdString();
    EXPECT_GE(job->attempts(), 1);
    EXPECT_EQ(fileHash(onServer), sha256(content));

    // The pools go before the server they lead to.
    for (auto& [id, pool] : pools_)
        runTask(pool->closeAll());
    pools_.clear();
}

// An upload through a remote link is measured by the file the link leads to. Over FTP a data
// connection cut after 40 of 100 bytes looks like the file's end to the server, and the client
// had handed it every byte: only the size behind the link shows the loss, and the upload is then
// sent again instead of ending completed with 40 bytes. Over SFTP the file behind the link is
// measured with a stat that follows it.
TEST_F(QueueOnServers, AnUploadThroughALinkIsMeasuredByTheFileBehindIt)
{
    for (const auto protocol : {Protocol::ftp, Protocol::sftp}) {
        const QString folder = serverFolder(protocol);
        const QString target = QStringLiteral("behind-%1.bin").arg(QLatin1String(nameOf(protocol)));
        const QString link = QStringLiteral("link-%1.bin").arg(QLatin1String(nameOf(protocol)));
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + target, "old"));
        // Relative: ProFTPD's sessions see the home folder as "/".
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                      QFile::encodeName(folder + QLatin1Char('/') + link).constData()),
            0);
        FaultProxy proxy(protocol == Protocol::ftp ? proftpd_->ftpPort() : sshd_->port(),
            protocol == Protocol::ftp ? FaultProxy::Mode::ftp : FaultProxy::Mode::tcp);
        if (protocol == Protocol::ftp) {
            FaultProxy::Fault cut;
            cut.channel = FaultProxy::Channel::data;
            cut.connection = 1;
            cut.direction = FaultProxy::Direction::toServer;
            cut.afterBytes = 40;
            proxy.addFault(cut);
        }
        const auto content = randomBytes(100, 31);
        const QString localFile = local_.filePath(link);
        ASSERT_TRUE(writeFile(localFile, content));
        auto job = queue_->enqueueFile(TransferJob::Direction::upload, configFor(protocol, &proxy),
            remotePath(protocol, link), localFile, content.size(), std::nullopt, ConflictPolicy::replace);
        ASSERT_TRUE(allFinish()) << nameOf(protocol);
        EXPECT_EQ(job->state(), State::completed()) << nameOf(protocol) << " " << job->detail().toStdString();
        EXPECT_EQ(fileHash(folder + QLatin1Char('/') + target), sha256(content)) << nameOf(protocol);
        EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + link).isSymLink()) << nameOf(protocol);
        if (protocol == Protocol::ftp) {
            EXPECT_EQ(proxy.faultsActed(), 1);
            EXPECT_EQ(job->attempts(), 1);
        }
    }
}

// What an earlier run left in a partial file (the first half of a remote file, with the queue's
// record of it as the server listed it) is continued by a download of that same file, unchanged,
// and by nothing else: a download of another file of the same name, or of the same file after
// it was rewritten on the server with the same size, starts over. Each ends byte for byte the
// server's file, with no partial file left behind.
TEST_F(QueueOnServers, APartialFileIsContinuedOnlyByItsOwnDownload)
{
    constexpr qsizetype size = 512 * 1024;
    enum class Next { sameFile, otherFile, rewrittenFile };
    for (const auto protocol : {Protocol::sftp, Protocol::ftp}) {
        for (const auto next : {Next::sameFile, Next::otherFile, Next::rewrittenFile}) {
            const QString label = QStringLiteral("%1 %2").arg(QLatin1String(nameOf(protocol))).arg(static_cast<int>(next));
            const QString base = QStringLiteral("partial-%1-%2").arg(QLatin1String(nameOf(protocol))).arg(static_cast<int>(next));
            const QString onServer = serverFolder(protocol) + QLatin1Char('/') + base;
            const auto first = randomBytes(size, 21);
            const auto second = randomBytes(size, 22);
            ASSERT_TRUE(writeFile(onServer + QStringLiteral("/a/index.html"), first));
            ASSERT_TRUE(writeFile(onServer + QStringLiteral("/b/index.html"), second));
            const auto config = configFor(protocol);
            auto pool = runTask(queue_->pool(config));
            ASSERT_TRUE(pool) << label.toStdString();
            // The file as the server lists it, as a browser window would hand it to the queue.
            const auto look = [&](const QString& relative) {
                const QString path = remotePath(protocol, base + QLatin1Char('/') + relative);
                auto item = runTask((*pool)->withConnection(
                    [path](std::shared_ptr<RemoteFileSystem> connection) -> QCoro::Task<Result<std::optional<RemoteItem>>> {
                        co_return co_await connection->stat(path);
                    }));
                EXPECT_TRUE(item && *item) << path.toStdString();
                auto found = item && *item ? **item : RemoteItem{};
                found.path = path;
                return found;
            };

            // An earlier run's partial file of a/index.html.
            const auto earlier = look(QStringLiteral("a/index.html"));
            const QString localFolder = local_.filePath(base);
            const QString partial = LocalPathSafety::partialPath(localFolder + QStringLiteral("/index.html"));
            ASSERT_TRUE(writeFile(partial, first.left(size / 2)));
            {
                LocalFile::Handle file(::open(QFile::encodeName(partial).constData(), O_WRONLY | O_CLOEXEC));
                ASSERT_TRUE(PartialFile::writeOrigin(file.descriptor(), partial,
                    PartialFile::Origin{config.id, earlier.path, earlier.size, earlier.modified}));
            }

            QString nextFile = QStringLiteral("a/index.html");
            QByteArray expected = first;
            if (next == Next::otherFile) {
                nextFile = QStringLiteral("b/index.html");
                expected = second;
            } else if (next == Next::rewrittenFile) {
                expected = second;
                ASSERT_TRUE(writeFile(onServer + QStringLiteral("/a/index.html"), second));
                QFile rewritten(onServer + QStringLiteral("/a/index.html"));
                ASSERT_TRUE(rewritten.open(QIODevice::ReadWrite));
                ASSERT_TRUE(rewritten.setFileTime(
                    QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
            }
            ASSERT_TRUE(queue_->enqueueDownloads({look(nextFile)}, config, localFolder));
            const auto job = queue_->jobs().back();
            std::vector<std::uint64_t> progress;
            QObject::connect(job.get(), &TransferJob::bytesDoneChanged, [&] { progress.push_back(job->bytesDone()); });
            ASSERT_TRUE(allFinish()) << label.toStdString();
            EXPECT_EQ(job->state(), State::completed()) << label.toStdString() << " " << job->detail().toStdString();
            EXPECT_EQ(fileHash(localFolder + QStringLiteral("/index.html")), sha256(expected)) << label.toStdString();
            EXPECT_EQ(QDir(localFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("index.html")})
                << label.toStdString();
            // The unchanged file went on from the half it had (the others are told by their bytes).
            if (next == Next::sameFile) {
                ASSERT_FALSE(progress.empty()) << label.toStdString();
                EXPECT_EQ(progress.front(), static_cast<std::uint64_t>(size / 2)) << label.toStdString();
            }
            queue_->removeFinished();
        }
    }
}
