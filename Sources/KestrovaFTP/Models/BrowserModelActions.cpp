// What a browser window does to remote items on the user's behalf.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <QFile>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"
#include "KestrovaCore/Protocols/RemoteTree.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Models/CacheFolders.h"
#include "KestrovaFTP/Models/FileLauncher.h"
#include "KestrovaFTP/Models/ItemDisplay.h"

namespace Kestrova {

namespace {

QString quoted(const QString& name)
{
    return QStringLiteral("“") + name + QStringLiteral("”");
}

// `folder` + "/" + `name`, without doubling the slash of the root.
QString childPath(const QString& folder, const QString& name)
{
    // With `name` "a.txt", the folder "/" gives "/a.txt" and "/docs" gives "/docs/a.txt".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Compares names exactly, case included: with "Notes" listed, "notes" doesn't count as taken here
// and the server decides.
bool isListed(const std::vector<RemoteItem>& items, const QString& name)
{
    return std::any_of(items.begin(), items.end(), [&name](const RemoteItem& item) { return item.name == name; });
}

// The `...Body` functions are the coroutines that the actions hand to perform(). They take their
// arguments by value, so the copies live in the coroutine's own frame for as long as the server
// call is suspended; a reference parameter could outlive what it refers to.
QCoro::Task<Result<void>> makeDirectoryBody(std::shared_ptr<RemoteFileSystem> connection, QString target)
{
    auto made = connection->makeDirectory(target);
    co_return co_await std::move(made);
}

QCoro::Task<Result<void>> renameBody(std::shared_ptr<RemoteFileSystem> connection, QString from, QString to)
{
    auto renamed = connection->rename(from, to);
    co_return co_await std::move(renamed);
}

// Works through the items one after another over the one connection. A failure returns at once, so
// items before it are already gone and those after it are untouched.
QCoro::Task<Result<void>> deleteBody(std::shared_ptr<RemoteFileSystem> connection, std::vector<RemoteItem> items)
{
    // The loop variable isn't const because each item is moved into its deletion; the vector is
    // this coroutine's own copy.
    for (auto& item : items) {
        auto deleted = RemoteTree::deleteItem(std::move(item), connection);
        if (auto done = co_await std::move(deleted); !done)
            co_return done;
    }
    co_return Result<void>();
}

// Each item gets the mode itself first, and then, when recursive, everything found inside it.
// Files and folders receive the same `mode`, with nothing added for folders. The first failure
// ends the run and leaves the changes made so far in place.
QCoro::Task<Result<void>> permissionsBody(
    std::shared_ptr<RemoteFileSystem> connection, std::vector<RemoteItem> items, std::uint16_t mode, bool recursive)
{
    for (const auto& item : items) {
        auto set = connection->setPermissions(item.path, mode);
        if (auto done = co_await std::move(set); !done)
            co_return done;
        // A link to a folder gets the mode itself but is not walked: what it points to may lie
        // anywhere on the server.
        if (!recursive || item.kind != RemoteItem::Kind::directory)
            continue;
        // The walk starts when the folder already carries its new mode, and its full result is
        // collected before any entry is changed. If it fails, nothing inside this folder has been
        // touched.
        auto walk = RemoteTree::walk(connection, item.path, RemoteTree::defaultMaxEntries, RemoteTree::defaultMaxDepth);
        auto entries = co_await std::move(walk);
        if (!entries)
            co_return fail(entries.error());
        for (const auto& entry : *entries) {
            // Links met during the walk are skipped, unlike a link among the chosen items, which
            // gets the mode above.
            if (entry.item.kind == RemoteItem::Kind::symlink)
                continue;
            auto inner = connection->setPermissions(entry.item.path, mode);
            if (auto done = co_await std::move(inner); !done)
                co_return done;
        }
    }
    co_return Result<void>();
}

// Writes into a descriptor that the caller owns: it must stay open until this coroutine ends, and
// it isn't closed here. The empty callback means no progress is reported.
QCoro::Task<Result<std::uint64_t>> downloadBody(
    std::shared_ptr<RemoteFileSystem> connection, QString path, int file, std::stop_token stop)
{
    auto downloaded = connection->download(path, 0, file, ProgressCallback(), stop);
    co_return co_await std::move(downloaded);
}

} // namespace

// --- The action frame -----------------------------------------------------------------------

QCoro::Task<void> BrowserModel::perform(QString statusText, ActionBody body)
{
    auto self = shared_from_this();
    // The text stays up through the action and the reload after it. As the slot is shared, another
    // action that starts meanwhile replaces it.
    setStatus(statusText);
    auto connection = co_await this->connection();
    Result<void> outcome;
    if (connection) {
        // `body` only builds the task; the server call is awaited below. A failed connection skips
        // it, and its error then takes the same path as an error from the action itself.
        auto task = body(*connection);
        outcome = co_await std::move(task);
    } else {
        outcome = fail(connection.error());
    }
    // A cancelled action ends without an error message, but the folder is still reloaded.
    if (!outcome && outcome.error().kind() != RemoteError::Kind::cancelled)
        setActionError(outcome.error().errorDescription());
    // The folder is reloaded whatever happened: a failure part-way has changed it too.
    co_await load(path_);
    setStatus(std::nullopt);
}

// Checks the name locally first, so an invalid or already listed one is reported without
// contacting the server, setting a status or reloading.
QCoro::Task<void> BrowserModel::makeFolder(QString name)
{
    auto self = shared_from_this();
    if (auto valid = RemotePath::validateName(name); !valid) {
        setActionError(valid.error().errorDescription());
        co_return;
    }
    // Hidden items count: the server would refuse the name anyway.
    if (isListed(*items_, name)) {
        setActionError(RemoteError::alreadyExists(name).errorDescription());
        co_return;
    }
    // Fixed before the first suspension: `path_` may change while the action runs, and the folder
    // has to be created where the user asked for it.
    const QString target = childPath(path_, name);
    // The lambda isn't a coroutine itself; it passes copies of its captures to one. A coroutine
    // lambda would reach its captures through the closure, which must then outlive every
    // suspension.
    ActionBody body = [target](std::shared_ptr<RemoteFileSystem> connection) {
        return makeDirectoryBody(std::move(connection), target);
    };
    auto performed = perform(QStringLiteral("Creating %1…").arg(quoted(name)), std::move(body));
    co_await std::move(performed);
    setSelection({target});
}

QCoro::Task<void> BrowserModel::rename(RemoteItem item, QString newName)
{
    auto self = shared_from_this();
    // An unchanged name is no error and sends nothing. This has to come before the listing check,
    // which would find the item itself and report the name as taken.
    if (newName == item.name)
        co_return;
    if (auto valid = RemotePath::validateName(newName); !valid) {
        setActionError(valid.error().errorDescription());
        co_return;
    }
    if (isListed(*items_, newName)) {
        setActionError(RemoteError::alreadyExists(newName).errorDescription());
        co_return;
    }
    // Built from the item's own path and not from `path_`: "/docs/a.txt" renamed to "b.txt"
    // becomes "/docs/b.txt" whatever folder is open.
    const QString target = childPath(RemotePath::parent(item.path), newName);
    ActionBody body = [from = item.path, target](std::shared_ptr<RemoteFileSystem> connection) {
        return renameBody(std::move(connection), from, target);
    };
    auto performed = perform(QStringLiteral("Renaming…"), std::move(body));
    co_await std::move(performed);
    setSelection({target});
}

QCoro::Task<void> BrowserModel::deleteItems(std::vector<RemoteItem> items)
{
    auto self = shared_from_this();
    // Read before `items` is moved into the lambda below, after which its size can't be relied on.
    // One item reads "Deleting 1 item…", three read "Deleting 3 items…".
    const auto count = items.size();
    const QString text = QStringLiteral("Deleting %1 item%2…").arg(count).arg(count == 1 ? "" : "s");
    ActionBody body = [items = std::move(items)](std::shared_ptr<RemoteFileSystem> connection) {
        // The captured vector is const inside the lambda, so this copies it, and deleteBody() is
        // free to move items out of its copy.
        return deleteBody(std::move(connection), items);
    };
    auto performed = perform(text, std::move(body));
    co_await std::move(performed);
}

QCoro::Task<void> BrowserModel::setPermissions(std::vector<RemoteItem> items, std::uint16_t mode, bool recursive)
{
    auto self = shared_from_this();
    ActionBody body = [items = std::move(items), mode, recursive](std::shared_ptr<RemoteFileSystem> connection) {
        return permissionsBody(std::move(connection), items, mode, recursive);
    };
    auto performed = perform(QStringLiteral("Changing permissions…"), std::move(body));
    co_await std::move(performed);
}

// --- Opening, transfers, editing and previews -----------------------------------------------

QCoro::Task<void> BrowserModel::open(RemoteItem item)
{
    auto self = shared_from_this();
    if (item.isDirectoryLike()) {
        // A link to a folder is entered under its own path.
        co_await navigate(item.path, true);
        co_return;
    }
    // A download is only queued, so open() ends right after it; editing and previewing are
    // awaited, and open() ends when they do.
    switch (app_->settings().openAction) {
    case OpenAction::download:
        download({item});
        break;
    case OpenAction::edit:
        co_await edit(item);
        break;
    case OpenAction::quickLook:
        co_await quickLook(item);
        break;
    }
}

void BrowserModel::download(std::vector<RemoteItem> items, std::optional<QString> folder)
{
    // The settings' folder is used only when `folder` holds no value.
    const QString destination = folder.value_or(app_->settings().downloadFolder());
    // `items` is this function's own copy, so changing the kind affects what is queued and not the
    // listing on screen.
    for (auto& item : items) {
        // A link to a folder is downloaded as the folder it leads to: as a file job it could
        // only fail (a folder cannot be read as a file).
        if (item.kind == RemoteItem::Kind::symlink && item.linkPointsToDirectory) {
            item.kind = RemoteItem::Kind::directory;
            item.linkPointsToDirectory = false;
        }
    }
    if (auto queued = app_->queue().enqueueDownloads(items, config_, destination); !queued)
        setActionError(queued.error().errorDescription());
}

void BrowserModel::upload(QStringList localPaths)
{
    // Uploads go to the folder that is open at the moment of the call.
    if (auto queued = app_->queue().enqueueUploads(localPaths, path_, config_); !queued)
        setActionError(queued.error().errorDescription());
}

QCoro::Task<void> BrowserModel::edit(RemoteItem item)
{
    auto self = shared_from_this();
    // Plain files and links that don't lead to a folder can be edited; anything else is ignored
    // without a message.
    const bool editable = item.kind == RemoteItem::Kind::file
        || (item.kind == RemoteItem::Kind::symlink && !item.linkPointsToDirectory);
    if (!editable)
        co_return;
    setStatus(QStringLiteral("Opening %1 for editing…").arg(quoted(item.name)));
    auto opening = openForEditing(item);
    // An empty optional means success. The status is cleared in either case.
    if (auto failure = co_await std::move(opening))
        setActionError(*failure);
    setStatus(std::nullopt);
}

// Takes the server's connection pool from the transfer queue instead of the browsing connection,
// begins an edit session on it, then launches a program on the local copy. Each step needs the
// result of the one before, and the first failure is returned as text for edit() to show.
QCoro::Task<std::optional<QString>> BrowserModel::openForEditing(RemoteItem item)
{
    auto self = shared_from_this();
    auto pooled = app_->queue().pool(config_);
    auto pool = co_await std::move(pooled);
    if (!pool)
        co_return pool.error().errorDescription();
    auto beginning = app_->editor().begin(item, config_, *pool, actionsStop_.get_token());
    auto session = co_await std::move(beginning);
    if (!session)
        co_return session.error().errorDescription();
    const QString localFile = (*session)->localURL();

    // Only the copy is handed over, as an argument: the program is the one the user chose in
    // Settings, or the desktop's opener; a file from the server is never run.
    if (const auto editorApp = app_->settings().editorAppPath) {
        // Both outcomes return from this branch, so a chosen editor that fails to start is
        // reported and the default application isn't tried instead.
        auto launching = app_->launcher().openWithApplication(localFile, *editorApp);
        auto launched = co_await std::move(launching);
        if (!launched)
            co_return QStringLiteral("The editor couldn't open %1: %2").arg(quoted(item.name), launched.error());
        co_return std::nullopt;
    }
    auto launching = app_->launcher().openWithDefaultApplication(localFile);
    if (!co_await std::move(launching))
        co_return QStringLiteral("No app is set up to open %1. Choose an editor in Settings.").arg(quoted(item.name));
    co_return std::nullopt;
}

// Turns the plain error text of CacheFolders into a RemoteError, so callers handle local and
// remote failures alike.
Result<QString> BrowserModel::previewFolder(const QString& previewRoot)
{
    auto folder = CacheFolders::makeUniqueFolder(previewRoot);
    if (!folder)
        return fail(RemoteError::localFile(QStringLiteral("Can't create the preview folder: ") + folder.error()));
    return *folder;
}

Result<QString> BrowserModel::previewFolder()
{
    auto root = CacheFolders::previewRoot();
    if (!root)
        return fail(RemoteError::localFile(QStringLiteral("Can't create the preview folder: ") + root.error()));
    return previewFolder(*root);
}

// Prepares the local side first, from root to folder to file, and asks for a pool only then, so a
// local problem shows up before any transfer. Once the file is open, every way out has to close
// it.
QCoro::Task<std::optional<RemoteError>> BrowserModel::fetchPreview(RemoteItem item)
{
    auto self = shared_from_this();
    auto root = app_->previewCacheRoot();
    if (!root)
        co_return RemoteError::localFile(QStringLiteral("Can't create the preview folder: ") + root.error());
    auto folder = previewFolder(*root);
    if (!folder)
        co_return folder.error();
    // The name comes from the server, so it is checked before it becomes a local path.
    auto destination = LocalPathSafety::destination(item.name, *folder);
    if (!destination)
        co_return destination.error();
    // Readable by this user only, never executable, and never through a link.
    const int file = ::open(QFile::encodeName(*destination).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        co_return RemoteError::localFile(QStringLiteral("Can't create the preview file."));

    auto pooled = app_->queue().pool(config_);
    auto pool = co_await std::move(pooled);
    if (!pool) {
        ::close(file);
        co_return pool.error();
    }
    // The window's close (and the application's end) stops the download.
    const std::stop_token stop = actionsStop_.get_token();
    // The same stop token goes to the pool call and to the download inside it, so a stop reaches
    // both. The lambda captures the descriptor by value, which is why it is closed only after this
    // task has been awaited.
    auto task = (*pool)->withConnection(
        [path = item.path, file, stop](std::shared_ptr<RemoteFileSystem> connection) {
            return downloadBody(std::move(connection), path, file, stop);
        },
        stop);
    auto downloaded = co_await std::move(task);
    ::close(file);
    if (!downloaded)
        co_return downloaded.error();
    // Published only after a successful download and with the file closed, so a partial copy isn't
    // offered for preview here.
    setQuickLookPath(*destination);
    co_return std::nullopt;
}

QCoro::Task<void> BrowserModel::quickLook(RemoteItem item)
{
    auto self = shared_from_this();
    if (item.isDirectoryLike())
        co_return;
    // A file of exactly 536870912 bytes is still previewed; one byte more is refused. An item
    // without a known size passes this check.
    if (item.size && *item.size > quickLookSizeLimit) {
        setActionError(QStringLiteral("%1 is too large to preview (%2). Download it instead.")
                .arg(quoted(item.name), ItemDisplay::byteCount(*item.size)));
        co_return;
    }
    setStatus(QStringLiteral("Loading preview of %1…").arg(quoted(item.name)));

    auto fetched = fetchPreview(item);
    const auto error = co_await std::move(fetched);
    if (error)
        setActionError(error->errorDescription());
    setStatus(std::nullopt);
}

} // namespace Kestrova
