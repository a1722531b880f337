#include "Support/FakeRemoteFileSystem.h"

#include <unistd.h>

#include <algorithm>

#include <QCoroTimer>
#include <QTimer>

using namespace Kestrova;

namespace KestrovaTest {

namespace {

// "/a//b/" -> "/a/b"; the fake's callers pass absolute paths.
QString tidy(const QString& path)
{
    return QLatin1Char('/') + path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QString parentOf(const QString& canonicalPath)
{
    const auto slash = canonicalPath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : canonicalPath.left(slash);
}

QString nameOf(const QString& canonicalPath)
{
    return canonicalPath.mid(canonicalPath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

std::shared_ptr<FakeRemoteFileSystem> FakeRemoteFileSystem::create(ServerProtocol serverProtocol)
{
    return std::shared_ptr<FakeRemoteFileSystem>(new FakeRemoteFileSystem(serverProtocol));
}

FakeRemoteFileSystem::FakeRemoteFileSystem(ServerProtocol serverProtocol) : serverProtocol_(serverProtocol)
{
    nodes_[QStringLiteral("/")] = Node{Kind::directory};
}

void FakeRemoteFileSystem::addNode(const QString& path, Node node)
{
    const auto canonical = resolve(parentOf(tidy(path)), true).value_or(QString());
    auto parent = nodes_.find(canonical);
    Q_ASSERT(parent != nodes_.end() && parent->second.kind == Kind::directory);
    const auto name = nameOf(tidy(path));
    parent->second.children.push_back(name);
    nodes_[joined(canonical, name)] = std::move(node);
}

void FakeRemoteFileSystem::addFolder(const QString& path)
{
    addNode(path, Node{Kind::directory, {}, {}, 0755});
}

void FakeRemoteFileSystem::addFile(const QString& path, QByteArray content)
{
    addNode(path, Node{Kind::file, std::move(content)});
}

void FakeRemoteFileSystem::addLink(const QString& path, const QString& target)
{
    addNode(path, Node{Kind::symlink, {}, tidy(target), 0777});
}

void FakeRemoteFileSystem::addGeneratedFiles(const QString& folderPath, int count)
{
    const auto canonical = resolve(folderPath, true);
    Q_ASSERT(canonical && find(*canonical) && find(*canonical)->kind == Kind::directory);
    nodes_[*canonical].generatedFiles = count;
}

bool FakeRemoteFileSystem::exists(const QString& path) const
{
    const auto canonical = resolve(path, false);
    return canonical && find(*canonical);
}

QStringList FakeRemoteFileSystem::allPaths() const
{
    QStringList paths;
    for (const auto& [path, node] : nodes_) {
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
        if (call.startsWith(QLatin1String("delete")) || call.startsWith(QLatin1String("makeDirectory"))
            || call.startsWith(QLatin1String("rename")) || call.startsWith(QLatin1String("upload")))
            changing.append(call);
    }
    return changing;
}

std::optional<QString> FakeRemoteFileSystem::resolve(const QString& path, bool followLast, int depth) const
{
    // Linux gives up after 40 links as well (ELOOP).
    if (depth > 40)
        return std::nullopt;
    const auto pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = QStringLiteral("/");
    for (qsizetype index = 0; index < pieces.size(); ++index) {
        QString next = joined(current, pieces[index]);
        const auto* node = find(next);
        const bool last = index + 1 == pieces.size();
        if (node && node->kind == Kind::symlink && (!last || followLast)) {
            auto target = resolve(node->linkTarget, true, depth + 1);
            if (!target)
                return std::nullopt;
            next = *target;
        }
        current = next;
    }
    return current;
}

const FakeRemoteFileSystem::Node* FakeRemoteFileSystem::find(const QString& canonicalPath) const
{
    const auto found = nodes_.find(canonicalPath);
    return found == nodes_.end() ? nullptr : &found->second;
}

RemoteItem FakeRemoteFileSystem::itemFor(const QString& shownPath, const QString& canonicalPath) const
{
    const auto& node = *find(canonicalPath);
    RemoteItem item;
    item.name = nameOf(tidy(shownPath));
    item.path = shownPath;
    item.kind = node.kind;
    item.permissions = node.permissions;
    if (node.modified.isValid())
        item.modified = node.modified;
    if (node.kind == Kind::file)
        item.size = static_cast<std::uint64_t>(node.content.size());
    if (node.kind == Kind::symlink) {
        const auto target = resolve(node.linkTarget, true);
        const auto* targetNode = target ? find(*target) : nullptr;
        item.linkPointsToDirectory = targetNode && targetNode->kind == Kind::directory;
        if (item.linkPointsToDirectory && listLinksToFoldersAsFolders) {
            item.kind = Kind::directory;
            item.linkPointsToDirectory = false;
        }
    }
    return item;
}

void FakeRemoteFileSystem::removeNode(const QString& canonicalPath)
{
    auto& siblings = nodes_[parentOf(canonicalPath)].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), nameOf(canonicalPath)), siblings.end());
    const auto below = canonicalPath + QLatin1Char('/');
    for (auto node = nodes_.begin(); node != nodes_.end();) {
        if (node->first == canonicalPath || node->first.startsWith(below))
            node = nodes_.erase(node);
        else
            ++node;
    }
}

std::optional<RemoteError> FakeRemoteFileSystem::begin(const QString& call, const std::stop_token& stop)
{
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
    const auto canonical = resolve(folderPath, true);
    const auto* folder = canonical ? find(*canonical) : nullptr;
    if (!folder)
        co_return fail(RemoteError::notFound(folderPath));
    if (folder->kind != Kind::directory)
        co_return fail(RemoteError::serverRefused(QStringLiteral("Not a folder.")));
    std::vector<RemoteItem> items;
    for (const auto& name : folder->children)
        items.push_back(itemFor(joined(folderPath, name), joined(*canonical, name)));
    for (int index = 0; index < folder->generatedFiles; ++index) {
        RemoteItem item;
        item.name = QString::number(index);
        item.path = joined(folderPath, item.name);
        item.size = 0;
        items.push_back(std::move(item));
    }
    co_return items;
}

QCoro::Task<Result<std::optional<RemoteItem>>> FakeRemoteFileSystem::stat(QString path, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("stat ") + path, stop))
        co_return fail(*error);
    const auto canonical = resolve(path, false);
    if (!canonical || !find(*canonical))
        co_return std::optional<RemoteItem>();
    co_return std::optional<RemoteItem>(itemFor(path, *canonical));
}

QCoro::Task<Result<std::optional<std::uint64_t>>> FakeRemoteFileSystem::sizeFollowingLinks(QString path, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("sizeFollowingLinks ") + path, stop))
        co_return fail(*error);
    const auto canonical = resolve(path, true);
    const auto* node = canonical ? find(*canonical) : nullptr;
    if (!node || node->kind != Kind::file)
        co_return std::optional<std::uint64_t>();
    co_return std::optional<std::uint64_t>(static_cast<std::uint64_t>(node->content.size()));
}

QCoro::Task<Result<void>> FakeRemoteFileSystem::makeDirectory(QString folderPath, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("makeDirectory ") + folderPath, stop))
        co_return fail(*error);
    const auto canonical = resolve(folderPath, false);
    if (!canonical)
        co_return fail(RemoteError::notFound(folderPath));
    if (find(*canonical))
        co_return fail(RemoteError::alreadyExists(folderPath));
    const auto* parent = find(parentOf(*canonical));
    if (!parent || parent->kind != Kind::directory)
        co_return fail(RemoteError::notFound(folderPath));
    addNode(*canonical, Node{Kind::directory, {}, {}, 0755});
    co_return Result<void>();
}

QCoro::Task<Result<void>> FakeRemoteFileSystem::rename(QString oldPath, QString newPath, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("rename ") + oldPath + QStringLiteral(" ") + newPath, stop))
        co_return fail(*error);
    const auto from = resolve(oldPath, false);
    const auto to = resolve(newPath, false);
    if (!from || !find(*from))
        co_return fail(RemoteError::notFound(oldPath));
    if (!to || !find(parentOf(*to)))
        co_return fail(RemoteError::notFound(newPath));
    std::map<QString, Node> moved;
    const auto below = *from + QLatin1Char('/');
    for (const auto& [path, node] : nodes_) {
        if (path == *from)
            moved[*to] = node;
        else if (path.startsWith(below))
            moved[*to + path.mid(from->size())] = node;
    }
    removeNode(*from);
    if (find(*to))
        removeNode(*to);
    nodes_[parentOf(*to)].children.push_back(nameOf(*to));
    nodes_.merge(moved);
    co_return Result<void>();
}

QCoro::Task<Result<void>> FakeRemoteFileSystem::deleteFile(QString path, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("deleteFile ") + path, stop))
        co_return fail(*error);
    const auto canonical = resolve(path, false);
    const auto* node = canonical ? find(*canonical) : nullptr;
    if (!node)
        co_return fail(RemoteError::notFound(path));
    // unlink(2) refuses a folder; a link goes, whatever it points to.
    if (node->kind == Kind::directory)
        co_return fail(RemoteError::serverRefused(QStringLiteral("Is a directory.")));
    removeNode(*canonical);
    co_return Result<void>();
}

QCoro::Task<Result<void>> FakeRemoteFileSystem::deleteDirectory(QString folderPath, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("deleteDirectory ") + folderPath, stop))
        co_return fail(*error);
    const auto canonical = resolve(folderPath, false);
    const auto* node = canonical ? find(*canonical) : nullptr;
    if (!node)
        co_return fail(RemoteError::notFound(folderPath));
    if (node->kind != Kind::directory)
        co_return fail(RemoteError::serverRefused(QStringLiteral("Not a directory.")));
    if (!node->children.empty() || node->generatedFiles > 0)
        co_return fail(RemoteError::serverRefused(QStringLiteral("Directory not empty.")));
    removeNode(*canonical);
    co_return Result<void>();
}

QCoro::Task<Result<void>> FakeRemoteFileSystem::setPermissions(QString path, std::uint16_t mode, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("setPermissions ") + path, stop))
        co_return fail(*error);
    const auto canonical = resolve(path, true);
    if (!canonical || !find(*canonical))
        co_return fail(RemoteError::notFound(path));
    nodes_[*canonical].permissions = mode;
    co_return Result<void>();
}

QCoro::Task<Result<bool>> FakeRemoteFileSystem::setModificationDate(QString path, QDateTime date, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("setModificationDate ") + path, stop))
        co_return fail(*error);
    const auto canonical = resolve(path, true);
    if (!canonical || !find(*canonical))
        co_return fail(RemoteError::notFound(path));
    nodes_[*canonical].modified = date;
    co_return true;
}

QCoro::Task<Result<std::uint64_t>> FakeRemoteFileSystem::download(
    QString remotePath, std::uint64_t offset, int localFile, ProgressCallback progress, std::stop_token stop)
{
    if (auto error = begin(QStringLiteral("download ") + remotePath, stop))
        co_return fail(*error);
    const auto canonical = resolve(remotePath, true);
    const auto* node = canonical ? find(*canonical) : nullptr;
    if (!node || node->kind != Kind::file)
        co_return fail(RemoteError::notFound(remotePath));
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
    const auto got = ::read(localFile, bytes.data(), static_cast<size_t>(length));
    if (got < 0)
        co_return fail(RemoteError::localFile(QStringLiteral("The local file could not be read.")));
    bytes.truncate(got);
    const auto canonical = resolve(remotePath, true);
    if (!canonical || !find(parentOf(*canonical)))
        co_return fail(RemoteError::notFound(remotePath));
    if (!find(*canonical))
        addNode(*canonical, Node{Kind::file});
    auto& content = nodes_[*canonical].content;
    content = content.left(static_cast<qsizetype>(offset)) + bytes;
    if (progress)
        progress(offset + static_cast<std::uint64_t>(got));
    co_return static_cast<std::uint64_t>(got);
}

QCoro::Task<void> FakeRemoteFileSystem::close()
{
    auto self = shared_from_this();
    alive_ = false;
    calls.append(QStringLiteral("close"));
    QTimer later;
    later.setSingleShot(true);
    later.start(0);
    co_await later;
    ++closeCount_;
}

} // namespace KestrovaTest
