#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "KestrovaCore/Model/RemoteError.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"
#include "Support/InMemoryTree.h"

namespace KestrovaTest {

// A connection to an in-memory server, for what a real server cannot show deterministically (a
// scripted failure, a connection that dies, a cancellation at a chosen call, the exact order of
// calls). Paths are resolved as a POSIX server does: a link in the middle of a path is followed,
// so removing "/link/x" removes the x of the folder the link points to.
class FakeRemoteFileSystem final : public Kestrova::RemoteFileSystem,
                                   public std::enable_shared_from_this<FakeRemoteFileSystem> {
public:
    using Kind = Kestrova::RemoteItem::Kind;

    using Node = InMemoryTree::Node;

    static std::shared_ptr<FakeRemoteFileSystem> create(
        Kestrova::ServerProtocol serverProtocol = Kestrova::ServerProtocol::sftp);

    // Building the tree: parents must exist.
    void addFolder(const QString& path);
    void addFile(const QString& path, QByteArray content = {});
    void addLink(const QString& path, const QString& target);
    // Files "0" … "count - 1" in the folder, made up when it is listed (cheap for huge folders;
    // they cannot be changed).
    void addGeneratedFiles(const QString& folderPath, int count);
    // Whether something (a link itself, not followed) stands at the path.
    bool exists(const QString& path) const;
    // Every path on the server below the root, sorted.
    QStringList allPaths() const;

    // As ProFTPD with ShowSymlinks off or pyftpdlib: a link to a folder is listed (and stat'ed) as
    // a folder.
    bool listLinksToFoldersAsFolders = false;
    // Called as each operation starts, with its call text ("list /a", "deleteFile /a/b"); an error
    // it gives is the operation's result. It may request a stop: that operation still finishes, as
    // one that was done just before the request, and the next one ends with `cancelled`.
    std::function<std::optional<Kestrova::RemoteError>(const QString& call)> beforeCall;
    // Every operation's call text, in order.
    QStringList calls;
    // Calls that changed the tree ("deleteFile …", "deleteDirectory …", "makeDirectory …").
    QStringList changes() const;

    void setAlive(bool alive) { alive_ = alive; }
    int closeCount() const { return closeCount_; }
    bool isClosed() const { return closeCount_ > 0; }

    Kestrova::ServerProtocol serverProtocol() const override { return serverProtocol_; }
    QString homePath() const override { return QStringLiteral("/"); }
    bool isAlive() const override { return alive_; }

    QCoro::Task<Kestrova::Result<std::vector<Kestrova::RemoteItem>>> list(
        QString folderPath, std::stop_token stop = {}) override;
    QCoro::Task<Kestrova::Result<std::optional<Kestrova::RemoteItem>>> stat(
        QString path, std::stop_token stop = {}) override;
    QCoro::Task<Kestrova::Result<std::optional<std::uint64_t>>> sizeFollowingLinks(
        QString path, std::stop_token stop = {}) override;
    QCoro::Task<Kestrova::Result<void>> makeDirectory(QString folderPath, std::stop_token stop = {}) override;
    QCoro::Task<Kestrova::Result<void>> rename(QString oldPath, QString newPath, std::stop_token stop = {}) override;
    QCoro::Task<Kestrova::Result<void>> deleteFile(QString path, std::stop_token stop = {}) override;
    QCoro::Task<Kestrova::Result<void>> deleteDirectory(QString folderPath, std::stop_token stop = {}) override;
    QCoro::Task<Kestrova::Result<void>> setPermissions(
        QString path, std::uint16_t mode, std::stop_token stop = {}) override;
    QCoro::Task<Kestrova::Result<bool>> setModificationDate(
        QString path, QDateTime date, std::stop_token stop = {}) override;
    QCoro::Task<Kestrova::Result<std::uint64_t>> download(QString remotePath, std::uint64_t offset, int localFile,
        Kestrova::ProgressCallback progress, std::stop_token stop = {}) override;
    QCoro::Task<Kestrova::Result<std::uint64_t>> upload(int localFile, std::uint64_t offset, std::uint64_t length,
        QString remotePath, Kestrova::ProgressCallback progress, std::stop_token stop = {}) override;
    // Finishes on a later turn of the event loop, as a real client's close does.
    QCoro::Task<void> close() override;

private:
    explicit FakeRemoteFileSystem(Kestrova::ServerProtocol serverProtocol);

    std::optional<Kestrova::RemoteError> begin(const QString& call, const std::stop_token& stop);
    // The parent resolved through links, as the server would.
    void addNode(const QString& path, Node node);
    // The tree with this connection's options applied.
    InMemoryTree& tree();

    Kestrova::ServerProtocol serverProtocol_;
    InMemoryTree tree_;
    bool alive_ = true;
    int closeCount_ = 0;
};

} // namespace KestrovaTest
