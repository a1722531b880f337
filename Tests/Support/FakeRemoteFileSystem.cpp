/*
 * Answers remote file operations from an InMemoryTree, with errors and cancellations placed by the
 * test. Every operation but close first passes through begin, which logs the call, looks at the
 * stop token and asks the test's hook; the operation then resolves its path and reads or changes
 * the node found. Only close suspends, so nothing else on the event loop can run between an
 * operation's lookup and its change. The test's own helpers, such as addFile and allPaths, work on
 * the same tree without leaving an entry in the log.
 */
#include "Support/FakeRemoteFileSystem.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <QCoroTimer>
#include <QTimer>

using namespace Kestrova;

namespace KestrovaTest {

using Node = FakeRemoteFileSystem::Node;
using Kind = FakeRemoteFileSystem::Kind;

namespace {

QString tidy(const QString& path)
{
    return InMemoryTree::tidy(path);
}

QString parentOf(const QString& canonicalPath)
{
    return InMemoryTree::parentOf(canonicalPath);
}

QString nameOf(const QString& canonicalPath)
{
    return InMemoryTree::nameOf(canonicalPath);
}

// Used for the folders a test adds and for those a client makes, so both carry the same
// permissions.
Node folderNode()
{
    Node node{Kind::directory};
    node.permissions = 0755;
    return node;
}

Node fileNode(QByteArray content = {})
{
    Node node{Kind::file, std::move(content)};
    node.permissions = 0644;
    return node;
}

} // namespace

// The constructor is private, which rules out make_shared. The object must live in a shared_ptr,
// because close takes shared_from_this.
std::shared_ptr<FakeRemoteFileSystem> FakeRemoteFileSystem::create(ServerProtocol serverProtocol)
{
    return std::shared_ptr<FakeRemoteFileSystem>(new FakeRemoteFileSystem(serverProtocol));
}

FakeRemoteFileSystem::FakeRemoteFileSystem(ServerProtocol serverProtocol) : serverProtocol_(serverProtocol)
{
    // The root has always shown the permissions of a plain node here.
    tree_.find(QStringLiteral("/"))->permissions = 0644;
}

InMemoryTree& FakeRemoteFileSystem::tree()
{
    // The flag is a public field a test may flip between calls, so it is copied into the tree each
    // time list or stat asks for it.
    tree_.listLinksToFoldersAsFolders = listLinksToFoldersAsFolders;
    return tree_;
}

void FakeRemoteFileSystem::addNode(const QString& path, Node node)
{
    // Links are followed for the parent only. With /link pointing to /data, adding /link/x puts
    // the node at /data/x, while a link standing at the last name would not be followed.
    const auto canonical = tree_.resolve(parentOf(tidy(path)), true).value_or(QString());
    tree_.add(InMemoryTree::joined(canonical, nameOf(tidy(path))), std::move(node));
}

void FakeRemoteFileSystem::addFolder(const QString& path)
{
    addNode(path, folderNode());
}

void FakeRemoteFileSystem::addFile(const QString& path, QByteArray content)
{
    addNode(path, fileNode(std::move(content)));
}

void FakeRemoteFileSystem::addLink(const QString& path, const QString& target)
{
    Node link{Kind::symlink, {}, tidy(target)};
    link.permissions = 0777;
    addNode(path, std::move(link));
}

void FakeRemoteFileSystem::addGeneratedFiles(const QString& folderPath, int count)
{
    const auto canonical = tree_.resolve(folderPath, true);
    Q_ASSERT(canonical && tree_.find(*canonical) && tree_.find(*canonical)->kind == Kind::directory);
    // Only a description is stored, with the count and a size of 0; no nodes are made, so allPaths
    // and exists do not know these files.
    tree_.find(*canonical)->generated = InMemoryTree::Generated{count, 0, QString()};
}

bool FakeRemoteFileSystem::exists(const QString& path) const
{
    // A dangling link still counts, since the link's own node is looked up and not its target.
    const auto canonical = tree_.resolve(path, false);
    return canonical && tree_.find(*canonical);
}

QStringList FakeRemoteFileSystem::allPaths() const
{
    QStringList paths;
    for (const auto& [path, node] : tree_.nodes()) {
        if (path != QLatin1String("/"))
            paths.append(path);
    }
    paths.sort();
    return paths;
}

QStringList FakeRemoteFileSystem::changes() const
{
    QStringList changing;
    for (const auto& call : calls) {
        // Picked by the start of the call text, so delete covers both deleteFile and
        // deleteDirectory. The text is logged before the operation runs, so a refused or cancelled
        // call is included; setPermissions and setModificationDate are not.
        if (call.startsWith(QLatin1String("delete")) || call.startsWith(QLatin1String("makeDirectory"))
            || call.startsWith(QLatin1String("rename")) || call.startsWith(QLatin1String("upload")))
            changing.append(call);
    }
    return changing;
}

std::optional<RemoteError> FakeRemoteFileSystem::begin(const QString& call, const std::stop_token& stop)
{
    // Logged first, so that a call ended by a stop or by the hook can still be seen in calls.
    calls.append(call);
    if (stop.stop_requested())
        return RemoteError::cancelled();
    if (beforeCall)
        return beforeCall(call);
    return std::nullopt;
}

QCoro::Task<Result<std::vector<RemoteItem>>> FakeRemoteFileSystem::list(QString folderPath, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("list ") + folderPath, stop))
        co_return fail(*error);
    auto& tree = this->tree();
    const auto canonical = tree.resolve(folderPath, true);
    const auto* folder = canonical ? tree.find(*canonical) : nullptr;
    if (!folder)
        co_return fail(RemoteError::notFound(folderPath));
    if (folder->kind != Kind::directory)
        co_return fail(RemoteError::serverRefused(QStringLiteral("Not a folder.")));
    auto items = tree.children(folderPath, *canonical);
    auto generated = tree.generatedItems(folderPath, folder->generated);
    std::move(generated.begin(), generated.end(), std::back_inserter(items));
    co_return items;
}

QCoro::Task<Result<std::optional<RemoteItem>>> FakeRemoteFileSystem::stat(QString path, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("stat ") + path, stop))
        co_return fail(*error);
    auto& tree = this->tree();
    const auto canonical = tree.resolve(path, false);
    if (!canonical || !tree.find(*canonical))
        co_return std::optional<RemoteItem>();
    co_return std::optional<RemoteItem>(tree.itemFor(path, *canonical));
}

QCoro::Task<Result<std::optional<std::uint64_t>>> FakeRemoteFileSystem::sizeFollowingLinks(QString path, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("sizeFollowingLinks ") + path, stop))
        co_return fail(*error);
    const auto canonical = tree_.resolve(path, true);
    const auto* node = canonical ? tree_.find(*canonical) : nullptr;
    // A folder, a dangling link and a missing path all give an empty optional rather than an
    // error; an empty file gives 0.
    if (!node || node->kind != Kind::file)
        co_return std::optional<std::uint64_t>();
    co_return std::optional<std::uint64_t>(static_cast<std::uint64_t>(node->content.size()));
}

QCoro::Task<Result<void>> FakeRemoteFileSystem::makeDirectory(QString folderPath, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("makeDirectory ") + folderPath, stop))
        co_return fail(*error);
    // The last name is not followed, so a link standing there, even a dangling one, gives
    // alreadyExists.
    const auto canonical = tree_.resolve(folderPath, false);
    if (!canonical)
        co_return fail(RemoteError::notFound(folderPath));
    if (tree_.find(*canonical))
        co_return fail(RemoteError::alreadyExists(folderPath));
    const auto* parent = tree_.find(parentOf(*canonical));
    if (!parent || parent->kind != Kind::directory)
        co_return fail(RemoteError::notFound(folderPath));
    tree_.add(*canonical, folderNode());
    co_return Result<void>();
}

QCoro::Task<Result<void>> FakeRemoteFileSystem::rename(QString oldPath, QString newPath, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("rename ") + oldPath + QStringLiteral(" ") + newPath, stop))
        co_return fail(*error);
    const auto from = tree_.resolve(oldPath, false);
    const auto to = tree_.resolve(newPath, false);
    if (!from || !tree_.find(*from))
        co_return fail(RemoteError::notFound(oldPath));
    if (!to || !tree_.find(parentOf(*to)))
        co_return fail(RemoteError::notFound(newPath));
    // The nodes are copied out under their new paths before the old ones are removed. Renaming /a
    // to /b turns /a/x into /b plus the text from position 2, which is /b/x.
    std::map<QString, Node> moved;
    // The slash keeps a neighbour such as /ab from being taken for something inside /a.
    const auto below = *from + QLatin1Char('/');
    for (const auto& [path, node] : tree_.nodes()) {
        if (path == *from)
            moved[*to] = node;
        else if (path.startsWith(below))
            moved[*to + path.mid(from->size())] = node;
    }
    tree_.remove(*from);
    // An existing target is replaced. It has to go before the merge, as std::map::merge leaves
    // keys that are already present alone and the moved node would be lost.
    if (tree_.find(*to))
        tree_.remove(*to);
    // The merge fills only the path map, so the parent's list of children gets the new name here.
    tree_.find(parentOf(*to))->children.push_back(nameOf(*to));
    tree_.nodes().merge(moved);
    co_return Result<void>();
}

QCoro::Task<Result<void>> FakeRemoteFileSystem::deleteFile(QString path, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("deleteFile ") + path, stop))
        co_return fail(*error);
    const auto canonical = tree_.resolve(path, false);
    const auto* node = canonical ? tree_.find(*canonical) : nullptr;
    if (!node)
        co_return fail(RemoteError::notFound(path));
    // unlink(2) refuses a folder; a link goes, whatever it points to.
    if (node->kind == Kind::directory)
        co_return fail(RemoteError::serverRefused(QStringLiteral("Is a directory.")));
    tree_.remove(*canonical);
    co_return Result<void>();
}

QCoro::Task<Result<void>> FakeRemoteFileSystem::deleteDirectory(QString folderPath, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("deleteDirectory ") + folderPath, stop))
        co_return fail(*error);
    // A link to a folder is not followed, so it is refused below as not a directory.
    const auto canonical = tree_.resolve(folderPath, false);
    const auto* node = canonical ? tree_.find(*canonical) : nullptr;
    if (!node)
        co_return fail(RemoteError::notFound(folderPath));
    if (node->kind != Kind::directory)
        co_return fail(RemoteError::serverRefused(QStringLiteral("Not a directory.")));
    // Generated files have no entry in children, so their count is checked as well.
    if (!node->children.empty() || node->generated.count > 0)
        co_return fail(RemoteError::serverRefused(QStringLiteral("Directory not empty.")));
    tree_.remove(*canonical);
    co_return Result<void>();
}

QCoro::Task<Result<void>> FakeRemoteFileSystem::setPermissions(QString path, std::uint16_t mode, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("setPermissions ") + path, stop))
        co_return fail(*error);
    // Follows a link at the end of the path, as chmod(2) does, so the link's own mode stays as it
    // was.
    const auto canonical = tree_.resolve(path, true);
    auto* node = canonical ? tree_.find(*canonical) : nullptr;
    if (!node)
        co_return fail(RemoteError::notFound(path));
    node->permissions = mode;
    co_return Result<void>();
}

QCoro::Task<Result<bool>> FakeRemoteFileSystem::setModificationDate(QString path, QDateTime date, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("setModificationDate ") + path, stop))
        co_return fail(*error);
    const auto canonical = tree_.resolve(path, true);
    auto* node = canonical ? tree_.find(*canonical) : nullptr;
    if (!node)
        co_return fail(RemoteError::notFound(path));
    node->modified = date;
    co_return true;
}

QCoro::Task<Result<std::uint64_t>> FakeRemoteFileSystem::download(
    QString remotePath, std::uint64_t offset, int localFile, ProgressCallback progress, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("download ") + remotePath, stop))
        co_return fail(*error);
    const auto canonical = tree_.resolve(remotePath, true);
    const auto* node = canonical ? tree_.find(*canonical) : nullptr;
    if (!node || node->kind != Kind::file)
        co_return fail(RemoteError::notFound(remotePath));
    // An offset at or past the end gives no bytes and the call succeeds with 0. With 10 bytes and
    // offset 4, 6 are written from the descriptor's current position, progress is told 10 and the
    // result is 6.
    const auto bytes = node->content.mid(static_cast<qsizetype>(offset));
    if (::write(localFile, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size())
        co_return fail(RemoteError::localFile(QStringLiteral("The local file could not be written.")));
    if (progress)
        progress(offset + static_cast<std::uint64_t>(bytes.size()));
    co_return static_cast<std::uint64_t>(bytes.size());
}

QCoro::Task<Result<std::uint64_t>> FakeRemoteFileSystem::upload(int localFile, std::uint64_t offset,
    std::uint64_t length, QString remotePath, ProgressCallback progress, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("upload ") + remotePath, stop))
        co_return fail(*error);
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    // Reads from where the descriptor stands; offset applies only to the remote side, so the
    // caller positions the local file.
    const auto got = ::read(localFile, bytes.data(), static_cast<size_t>(length));
    if (got < 0)
        co_return fail(RemoteError::localFile(QStringLiteral("The local file could not be read.")));
    bytes.truncate(got);
    const auto canonical = tree_.resolve(remotePath, true);
    if (!canonical || !tree_.find(parentOf(*canonical)))
        co_return fail(RemoteError::notFound(remotePath));
    if (!tree_.find(*canonical))
        tree_.add(*canonical, fileNode());
    // A continued upload is cut at its offset and written from there (REST + STOR).
    tree_.write(*canonical, offset, bytes, InMemoryTree::ContinuedWrite::truncateAtOffset);
    if (progress)
        progress(offset + static_cast<std::uint64_t>(got));
    co_return static_cast<std::uint64_t>(got);
}

QCoro::Task<void> FakeRemoteFileSystem::close()
{
    // Holds the object while the coroutine is suspended, since the caller may let go of its
    // pointer as soon as it has called close.
    auto self = shared_from_this();
    // From here isAlive is false, but closeCount rises only after the timer has fired. A test that
    // checks it has to let the event loop run.
    alive_ = false;
    calls.append(QStringLiteral("close"));
    QTimer later;
    later.setSingleShot(true);
    later.start(0);
    co_await later;
    ++closeCount_;
}

} // namespace KestrovaTest
