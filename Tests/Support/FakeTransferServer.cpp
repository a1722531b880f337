/*
 * Plays an in-memory server for transfer tests: the connections made by opener work on one shared
 * tree, while each has its own liveness. The test sets faults beforehand with failCall,
 * shortenCall or holdCall. A supported file operation enters begin, which logs it, checks the stop
 * token and asks takeFault for a fault that is due; the operation may then wait, fail, or go on
 * with a byte limit. Transfers copy between a local descriptor and the tree and report a cut only
 * after the bytes have moved. Held calls resume through the application's event loop, so it must
 * be running.
 */
#include "Support/FakeTransferServer.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

using namespace Kestrova;

namespace KestrovaTest {

namespace {

QString tidy(const QString& path)
{
    return InMemoryTree::tidy(path);
}

QString parentOf(const QString& path)
{
    return InMemoryTree::parentOf(path);
}

QString nameOf(const QString& path)
{
    return InMemoryTree::nameOf(path);
}

// Queued instead of resumed inside the caller, so the code that releases a hold finishes its own
// step before the coroutine goes on.
void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace

// May come before or after the held call arrives. released_ is set first so that a call arriving
// later does not suspend at all; the exchange takes the handle out, so a second release finds
// nothing to resume.
void FakeTransferServer::Hold::release()
{
    released_ = true;
    if (auto waiting = std::exchange(waiting_, {}))
        resumeLater(waiting);
}

// One connection: the server's tree is shared, the liveness is its own.
class FakeTransferConnection final : public RemoteFileSystem,
                                     public std::enable_shared_from_this<FakeTransferConnection> {
public:
    explicit FakeTransferConnection(std::shared_ptr<FakeTransferServer> server) : server_(std::move(server)) {}

    // A server that appends on resume is shown as FTP, others as SFTP, so the protocol a client
    // sees matches how upload continues a file.
    ServerProtocol serverProtocol() const override
    {
        return server_->appendsOnResume_ ? ServerProtocol::ftp : ServerProtocol::sftp;
    }
    QString homePath() const override { return QStringLiteral("/"); }
    bool isAlive() const override { return alive_; }

    QCoro::Task<Result<std::vector<RemoteItem>>> list(QString folderPath, std::stop_token stop) override
    {
        // Keeps the connection alive while begin is held, even if the caller drops its pointer
        // meanwhile.
        auto self = shared_from_this();
        auto fault = co_await begin(QStringLiteral("list"), folderPath, stop);
        if (fault)
            co_return fail(*fault);
        // The tree is looked at only after begin, so a held call sees what changed while it
        // waited.
        auto& tree = server_->tree_;
        const auto canonical = tree.resolve(folderPath, true);
        const auto* folder = canonical ? tree.find(*canonical) : nullptr;
        if (!folder)
            co_return fail(RemoteError::notFound(folderPath));
        if (folder->kind != Kind::directory)
            co_return fail(RemoteError::serverRefused(QStringLiteral("Not a folder.")));
        std::vector<RemoteItem> items = tree.children(folderPath, *canonical);
        // The generated description is copied and the items are moved into the worker's task, so
        // the worker never touches the shared tree. A folder with no generated files skips the
        // thread.
        if (const auto generated = folder->generated; generated.count > 0) {
            // Made on a worker thread, as a real client reads a listing on its connection's
            // thread: a huge folder's listing costs the event loop nothing.
            auto making = QtConcurrent::run(
                [folderPath, items = std::move(items), generated]() mutable {
                    auto made = InMemoryTree::generatedItems(folderPath, generated);
                    items.reserve(items.size() + made.size());
                    std::move(made.begin(), made.end(), std::back_inserter(items));
                    return items;
                });
            // Awaited without its value and then taken: awaiting it would copy every item.
            QFuture<void> made(making);
            co_await made;
            co_return making.takeResult();
        }
        co_return items;
    }

    QCoro::Task<Result<std::optional<RemoteItem>>> stat(QString path, std::stop_token stop) override
    {
        auto self = shared_from_this();
        if (auto fault = co_await begin(QStringLiteral("stat"), path, stop))
            co_return fail(*fault);
        const auto& tree = server_->tree_;
        const auto canonical = tree.resolve(path, false);
        if (!canonical)
            co_return std::optional<RemoteItem>();
        if (tree.find(*canonical))
            co_return std::optional<RemoteItem>(tree.itemFor(path, *canonical));
        if (auto generated = tree.generatedSize(*canonical)) {
            RemoteItem item;
            item.name = nameOf(path);
            item.path = path;
            item.size = *generated;
            co_return std::optional<RemoteItem>(item);
        }
        co_return std::optional<RemoteItem>();
    }

    QCoro::Task<Result<std::optional<std::uint64_t>>> sizeFollowingLinks(QString path, std::stop_token stop) override
    {
        auto self = shared_from_this();
        if (auto fault = co_await begin(QStringLiteral("sizeFollowingLinks"), path, stop))
            co_return fail(*fault);
        const auto& tree = server_->tree_;
        const auto canonical = tree.resolve(path, true);
        if (!canonical)
            co_return std::optional<std::uint64_t>();
        if (const auto* node = tree.find(*canonical))
            co_return node->kind == Kind::file ? std::optional<std::uint64_t>(node->content.size()) : std::nullopt;
        co_return tree.generatedSize(*canonical);
    }

    QCoro::Task<Result<void>> makeDirectory(QString folderPath, std::stop_token stop) override
    {
        auto self = shared_from_this();
        if (auto fault = co_await begin(QStringLiteral("makeDirectory"), folderPath, stop))
            co_return fail(*fault);
        auto& tree = server_->tree_;
        const auto canonical = tree.resolve(folderPath, false);
        if (!canonical)
            co_return fail(RemoteError::notFound(folderPath));
        if (tree.find(*canonical))
            co_return fail(RemoteError::alreadyExists(folderPath));
        const auto* parent = tree.find(parentOf(*canonical));
        if (!parent || parent->kind != Kind::directory)
            co_return fail(RemoteError::notFound(folderPath));
        tree.add(*canonical, FakeTransferServer::Node{Kind::directory});
        co_return Result<void>();
    }

    // This and the three operations below are refused without going through begin, so they are not
    // logged and do not use up a fault.
    QCoro::Task<Result<void>> rename(QString, QString, std::stop_token) override
    {
        co_return fail(RemoteError::serverRefused(QStringLiteral("Not supported by the fake.")));
    }
    QCoro::Task<Result<void>> deleteFile(QString, std::stop_token) override
    {
        co_return fail(RemoteError::serverRefused(QStringLiteral("Not supported by the fake.")));
    }
    QCoro::Task<Result<void>> deleteDirectory(QString, std::stop_token) override
    {
        co_return fail(RemoteError::serverRefused(QStringLiteral("Not supported by the fake.")));
    }
    QCoro::Task<Result<void>> setPermissions(QString, std::uint16_t, std::stop_token) override
    {
        co_return fail(RemoteError::serverRefused(QStringLiteral("Not supported by the fake.")));
    }

    QCoro::Task<Result<bool>> setModificationDate(QString path, QDateTime date, std::stop_token stop) override
    {
        auto self = shared_from_this();
        if (auto fault = co_await begin(QStringLiteral("setModificationDate"), path, stop))
            co_return fail(*fault);
        // Without date support the call succeeds with false, even for a path that does not exist,
        // as the lookup comes later.
        if (!server_->supportsDates)
            co_return false;
        const auto canonical = server_->tree_.resolve(path, true);
        auto* node = canonical ? server_->tree_.find(*canonical) : nullptr;
        if (!node)
            co_return fail(RemoteError::notFound(path));
        node->modified = date;
        co_return true;
    }

    QCoro::Task<Result<std::uint64_t>> download(QString remotePath, std::uint64_t offset, int localFile,
        ProgressCallback progress, std::stop_token stop) override
    {
        auto self = shared_from_this();
        std::optional<std::uint64_t> cutAfter;
        // Besides the plain case, begin has three outcomes. An error without a byte limit ends the
        // call now. An error with a limit is kept in pendingError_ and given after that many bytes
        // have moved. A limit without an error, set by shortenCall, gives a shorter transfer that
        // still succeeds.
        if (auto fault = co_await begin(QStringLiteral("download"), remotePath, stop, &cutAfter); fault && !cutAfter)
            co_return fail(*fault);
        else if (fault)
            pendingError_ = fault;
        const auto& tree = server_->tree_;
        const auto canonical = tree.resolve(remotePath, true);
        QByteArray content;
        if (const auto* node = canonical ? tree.find(*canonical) : nullptr; node && node->kind == Kind::file)
            content = node->content;
        else if (auto generated = canonical ? tree.generatedSize(*canonical) : std::nullopt)
            content = QByteArray(static_cast<qsizetype>(*generated), 'g');
        else
            co_return fail(RemoteError::notFound(remotePath));
        // The offset is limited to the content's size before the cut. With 10 bytes, offset 4 and
        // a cut after 3, the bytes at positions 4 to 6 are written, progress is told 7, and the
        // call then fails if an error is pending.
        QByteArray bytes = content.mid(static_cast<qsizetype>(std::min<std::uint64_t>(offset, content.size())));
        if (cutAfter)
            bytes.truncate(static_cast<qsizetype>(std::min<std::uint64_t>(*cutAfter, bytes.size())));
        ++server_->runningTransfers;
        server_->mostTransfersAtOnce = std::max(server_->mostTransfersAtOnce, server_->runningTransfers);
        const auto written = ::write(localFile, bytes.constData(), static_cast<size_t>(bytes.size()));
        --server_->runningTransfers;
        if (written != bytes.size())
            co_return fail(RemoteError::localFile(QStringLiteral("The local file could not be written.")));
        if (progress)
            progress(offset + static_cast<std::uint64_t>(bytes.size()));
        // Comes after progress, so the caller has heard of the bytes that did arrive. A cut ends
        // the connection, whatever the kind of error; the exchange clears the error so it is given
        // once.
        if (auto error = std::exchange(pendingError_, std::nullopt)) {
            alive_ = false;
            co_return fail(*error);
        }
        co_return static_cast<std::uint64_t>(bytes.size());
    }

    QCoro::Task<Result<std::uint64_t>> upload(int localFile, std::uint64_t offset, std::uint64_t length,
        QString remotePath, ProgressCallback progress, std::stop_token stop) override
    {
        auto self = shared_from_this();
        std::optional<std::uint64_t> cutAfter;
        if (auto fault = co_await begin(QStringLiteral("upload"), remotePath, stop, &cutAfter); fault && !cutAfter)
            co_return fail(*fault);
        else if (fault)
            pendingError_ = fault;
        auto& tree = server_->tree_;
        const auto canonical = tree.resolve(remotePath, true);
        if (!canonical || !tree.find(parentOf(*canonical)))
            co_return fail(RemoteError::notFound(remotePath));
        QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
        const auto got = ::read(localFile, bytes.data(), static_cast<size_t>(length));
        if (got < 0)
            co_return fail(RemoteError::localFile(QStringLiteral("The local file could not be read.")));
        bytes.truncate(got);
        if (cutAfter)
            bytes.truncate(static_cast<qsizetype>(std::min<std::uint64_t>(*cutAfter, bytes.size())));
        // Applies to a new upload cut by an error. Progress is reported though the tree stays as
        // it was; a continued upload, with an offset above 0, is written below even when it is
        // cut.
        if (offset == 0 && pendingError_ && server_->storesUnderTemporaryName) {
            // The temporary file of the cut upload is deleted; the file itself was never touched.
            if (progress)
                progress(static_cast<std::uint64_t>(bytes.size()));
            alive_ = false;
            co_return fail(*std::exchange(pendingError_, std::nullopt));
        }
        // FTP continues with APPE, which adds to the end of what the server has whatever the
        // offset; SFTP writes at the offset into the file opened without truncation.
        tree.write(*canonical, offset, bytes,
            server_->appendsOnResume_ ? InMemoryTree::ContinuedWrite::appendToEnd
                                      : InMemoryTree::ContinuedWrite::writeAtOffset);
        if (progress)
            progress(offset + static_cast<std::uint64_t>(bytes.size()));
        // The bytes before the cut are in the tree by now, so a later call can continue from them.
        // A new upload of 10 bytes cut after 4 leaves 4 written, reports 4 and then fails.
        if (auto error = std::exchange(pendingError_, std::nullopt)) {
            alive_ = false;
            co_return fail(*error);
        }
        co_return static_cast<std::uint64_t>(bytes.size());
    }

    QCoro::Task<void> close() override
    {
        alive_ = false;
        co_return;
    }

private:
    using Kind = FakeTransferServer::Kind;

    // A hold has room for one waiting coroutine. That is enough because its fault is removed from
    // the queue when taken, so one call at most waits on it.
    struct HoldAwaiter {
        std::shared_ptr<FakeTransferServer::Hold> hold;
        bool await_ready() const noexcept { return hold->released_; }
        void await_suspend(std::coroutine_handle<> continuation) { hold->waiting_ = continuation; }
        void await_resume() const noexcept {}
    };

    // Records the call and applies a fault set for it: a hold first, then an error.
    QCoro::Task<std::optional<RemoteError>> begin(
        const QString& operation, const QString& path, std::stop_token stop, std::optional<std::uint64_t>* cutAfter = nullptr)
    {
        // operation and path are references into the calling coroutine, so begin has to be awaited
        // in the same expression that calls it. The log entry comes before the stop check, so
        // cancelled calls are counted too.
        if (server_->recordsCalls)
            server_->calls.append(operation + QLatin1Char(' ') + path);
        // Returns before takeFault, so a call cancelled at the start neither uses up a fault nor
        // lowers a skip count, and the connection stays alive.
        if (stop.stop_requested())
            co_return RemoteError::cancelled();
        auto fault = server_->takeFault(operation);
        if (fault && fault->hold) {
            auto hold = fault->hold;
            hold->reached_ = true;
            // A stop request lets the held call go, as a real client shuts its socket down.
            std::stop_callback onStop(stop, [hold] {
                // The callback runs on whichever thread requests the stop; queuing the release
                // moves it to the application object's thread.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [hold] { hold->release(); }, Qt::QueuedConnection);
            });
            HoldAwaiter awaiter{hold};
            co_await awaiter;
            // Unlike a stop seen at the start, a stop during the wait ends the connection as well
            // as the call.
            if (stop.stop_requested()) {
                alive_ = false;
                co_return RemoteError::cancelled();
            }
        }
        if (fault && !fault->error && fault->afterBytes && cutAfter)
            *cutAfter = fault->afterBytes;
        if (fault && fault->error) {
            // The connection stays alive here, because the transfer still has to move its bytes
            // and marks it dead afterwards. An operation without cutAfter skips this and fails at
            // once.
            if (fault->afterBytes && cutAfter) {
                *cutAfter = fault->afterBytes;
                co_return fault->error;
            }
            if (fault->error->isConnectionLevel())
                alive_ = false;
            co_return fault->error;
        }
        co_return std::nullopt;
    }

    std::shared_ptr<FakeTransferServer> server_;
    bool alive_ = true;
    std::optional<RemoteError> pendingError_;
};

std::shared_ptr<FakeTransferServer> FakeTransferServer::create(bool appendsOnResume)
{
    auto server = std::shared_ptr<FakeTransferServer>(new FakeTransferServer(appendsOnResume));
    // Listed in name order, and a link shows its own size, as SFTP's lstat gives it.
    server->tree_.listingOrder = InMemoryTree::ListingOrder::name;
    server->tree_.linkSize = InMemoryTree::LinkSize::targetLength;
    return server;
}

void FakeTransferServer::addFolder(const QString& path)
{
    tree_.makeFolders(tidy(path));
}

void FakeTransferServer::addFile(const QString& path, QByteArray content, QDateTime modified)
{
    addFolder(parentOf(tidy(path)));
    Node file{Kind::file, std::move(content)};
    file.modified = std::move(modified);
    tree_.add(tidy(path), std::move(file));
}

void FakeTransferServer::addLink(const QString& path, const QString& target)
{
    addFolder(parentOf(tidy(path)));
    tree_.add(tidy(path), Node{Kind::symlink, {}, tidy(target)});
}

void FakeTransferServer::addGeneratedFiles(const QString& folder, int count, std::uint64_t size)
{
    addFolder(folder);
    // Stores only a description, so exists gives false for these files, while stat and download
    // work them out on request.
    tree_.find(tidy(folder))->generated = InMemoryTree::Generated{count, size, QStringLiteral("f")};
}

bool FakeTransferServer::exists(const QString& path) const
{
    return tree_.find(tidy(path)) != nullptr;
}

std::optional<QByteArray> FakeTransferServer::content(const QString& path) const
{
    const auto canonical = tree_.resolve(path, true);
    const auto* node = canonical ? tree_.find(*canonical) : nullptr;
    if (!node || node->kind != Kind::file)
        return std::nullopt;
    return node->content;
}

// skip is the number of matching calls to let through: with 2, the third one fails. With
// afterBytes, a transfer first moves up to that many bytes; other operations fail at once.
void FakeTransferServer::failCall(const QString& operation, RemoteError error, int skip, std::optional<std::uint64_t> afterBytes)
{
    faults_.push_back(Fault{operation, skip, std::move(error), afterBytes, nullptr});
}

// No error is set, so the transfer reports success with fewer bytes. A call that is not a transfer
// uses the fault up without effect.
void FakeTransferServer::shortenCall(const QString& operation, std::uint64_t bytes, int skip)
{
    faults_.push_back(Fault{operation, skip, std::nullopt, bytes, nullptr});
}

std::shared_ptr<FakeTransferServer::Hold> FakeTransferServer::holdCall(const QString& operation, int skip)
{
    auto hold = std::make_shared<Hold>();
    faults_.push_back(Fault{operation, skip, std::nullopt, std::nullopt, hold});
    return hold;
}

int FakeTransferServer::callCount(const QString& operation) const
{
    // The space ends the operation name, so a longer name with the same start does not match.
    // Calls made while recordsCalls is off are not counted.
    const QString prefix = operation + QLatin1Char(' ');
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const QString& call) {
        return call.startsWith(prefix);
    }));
}

std::optional<FakeTransferServer::Fault> FakeTransferServer::takeFault(const QString& operation)
{
    std::optional<Fault> taken;
    for (auto fault = faults_.begin(); fault != faults_.end();) {
        if (fault->operation != operation) {
            ++fault;
            continue;
        }
        // Each matching call lowers every skip count still above 0 for its operation, even when
        // another fault is taken. With skips 0 and 1, the first call takes the first fault and
        // lowers the second to 0, so the second call takes that one.
        if (fault->skip > 0) {
            --fault->skip;
            ++fault;
            continue;
        }
        if (!taken) {
            taken = *fault;
            fault = faults_.erase(fault);
            continue;
        }
        ++fault;
    }
    return taken;
}

ConnectionOpener FakeTransferServer::opener()
{
    // The weak pointer lets the server go although a client still holds the opener; opening then
    // fails. The body never suspends, so the capture is read while the lambda is still there.
    return [weak = weak_from_this()](ServerConfig, Credentials, std::shared_ptr<Transcript>,
               std::stop_token) -> QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> {
        auto server = weak.lock();
        if (!server)
            co_return fail(RemoteError::connectionFailed(QStringLiteral("The test server is gone.")));
        // Written with a path so that callCount finds it under open.
        if (server->recordsCalls)
            server->calls.append(QStringLiteral("open /"));
        if (auto fault = server->takeFault(QStringLiteral("open")); fault && fault->error)
            co_return fail(*fault->error);
        ++server->opened;
        co_return std::shared_ptr<RemoteFileSystem>(std::make_shared<FakeTransferConnection>(server));
    };
}

} // namespace KestrovaTest
