#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include "KestrovaCore/Model/RemoteError.h"
#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"
#include "Support/InMemoryTree.h"

namespace KestrovaTest {

// An in-memory server shared by every connection opened to it, for the transfer queue's tests:
// a real ConnectionPool lends these connections. Any call can be made to fail (after moving
// some bytes, for transfers) or to wait until the test lets it go, and uploads at an offset
// behave as the protocol does: SFTP writes at the offset, FTP appends to whatever the file holds
// (APPE), which is how a resume onto the wrong file corrupts it.
class FakeTransferServer final : public std::enable_shared_from_this<FakeTransferServer> {
public:
    using Kind = Kestrova::RemoteItem::Kind;

    using Node = InMemoryTree::Node;

    // A call that waits until released (or until its task is asked to stop).
    class Hold {
    public:
        bool reached() const { return reached_; }
        void release();

    private:
        friend class FakeTransferServer;
        friend class FakeTransferConnection;
        bool reached_ = false;
        bool released_ = false;
        std::coroutine_handle<> waiting_;
    };

    static std::shared_ptr<FakeTransferServer> create(bool appendsOnResume = false);

    // The tree: parents are made as needed.
    void addFolder(const QString& path);
    void addFile(const QString& path, QByteArray content, QDateTime modified = {});
    void addLink(const QString& path, const QString& target);
    // `count` files of `size` bytes named "f0" … in the folder, listed without being stored.
    void addGeneratedFiles(const QString& folder, int count, std::uint64_t size);
    bool exists(const QString& path) const;
    std::optional<QByteArray> content(const QString& path) const;

    // The `skip`-th next call (0: the very next) of `operation` ("open", "list", "stat",
    // "download", "upload", "makeDirectory", "setModificationDate") fails with `error`; a
    // transfer moves `afterBytes` bytes first.
    void failCall(const QString& operation, Kestrova::RemoteError error, int skip = 0,
        std::optional<std::uint64_t> afterBytes = std::nullopt);
    // The `skip`-th next transfer of `operation` moves only `bytes` bytes and reports success,
    // as a server that sends a shorter file than it lists.
    void shortenCall(const QString& operation, std::uint64_t bytes, int skip = 0);
    // The `skip`-th next call of `operation` waits until the hold is released.
    std::shared_ptr<Hold> holdCall(const QString& operation, int skip = 0);

    // Every call as "operation path", in order, while `recordsCalls` (a benchmark of a huge
    // queue turns it off: the record would grow with every job).
    QStringList calls;
    bool recordsCalls = true;
    int callCount(const QString& operation) const;
    // Transfers running at this moment and the most seen at once.
    int runningTransfers = 0;
    int mostTransfersAtOnce = 0;
    int opened = 0;
    bool appendsOnResume() const { return appendsOnResume_; }
    // Answer of setModificationDate.
    bool supportsDates = true;
    // As ProFTPD's HiddenStores: a whole-file upload goes to a temporary name and takes the
    // file's place only when it completes, so a cut one leaves the file as it was. Continuing
    // (an offset) writes into the file itself.
    bool storesUnderTemporaryName = false;

    Kestrova::ConnectionOpener opener();

private:
    friend class FakeTransferConnection;

    struct Fault {
        QString operation;
        int skip = 0;
        std::optional<Kestrova::RemoteError> error;
        std::optional<std::uint64_t> afterBytes;
        std::shared_ptr<Hold> hold;
    };

    explicit FakeTransferServer(bool appendsOnResume) : appendsOnResume_(appendsOnResume) {}
    // The fault for this call of `operation`, if one was set.
    std::optional<Fault> takeFault(const QString& operation);

    bool appendsOnResume_;
    InMemoryTree tree_;
    std::vector<Fault> faults_;
};

} // namespace KestrovaTest
