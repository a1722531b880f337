// Listing the current folder and the back and forward history of a browser window.

#include "KestrovaCore/Protocols/RemoteFileSystem.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaFTP/Models/BrowserModel.h"

namespace Kestrova {

QCoro::Task<Result<std::vector<RemoteItem>>> BrowserModel::fetch(QString folder)
{
    auto connection = co_await this->connection();
    if (!connection)
        co_return fail(connection.error());
    auto listing = (*connection)->list(folder);
    co_return co_await std::move(listing);
}

QCoro::Task<void> BrowserModel::load(QString folder)
{
    auto self = shared_from_this();
    // A newer listing supersedes the older one; the older fetch is not interrupted (the
    // connection runs one operation at a time anyway), it just publishes nothing.
    if (currentLoad_)
        currentLoad_->cancelled = true;
    auto ticket = std::make_shared<LoadTicket>();
    currentLoad_ = ticket;
    setIsLoading(true);

    auto result = co_await fetch(folder);

    if (currentLoad_ != ticket)
        co_return; // isLoading belongs to the newer listing
    setIsLoading(false);
    if (ticket->cancelled)
        co_return;

    if (result) {
        QSet<QString> listed;
        listed.reserve(static_cast<qsizetype>(result->size()));
        for (const auto& item : *result)
            listed.insert(item.path);
        setPath(folder);
        hasShownFolder_ = true;
        setItems(std::move(*result));
        setSelection(selection_ & listed);
        co_return;
    }
    const RemoteError& error = result.error();
    if (error.kind() == RemoteError::Kind::cancelled)
        co_return;
    if (error.isConnectionLevel())
        setPhase(Phase::failed(error.errorDescription()));
    else
        setActionError(error.errorDescription());
}

QCoro::Task<void> BrowserModel::reload()
{
    co_await load(path_);
}

QCoro::Task<void> BrowserModel::navigate(QString path, bool recordHistory)
{
    auto self = shared_from_this();
    const QString target = RemotePath::normalize(path);
    if (recordHistory && target != path_) {
        auto back = backStack_;
        back.append(path_);
        setBackStack(std::move(back));
        setForwardStack({});
    }
    co_await load(target);
}

QCoro::Task<void> BrowserModel::goBack()
{
    auto self = shared_from_this();
    if (backStack_.isEmpty())
        co_return;
    auto back = backStack_;
    const QString target = back.takeLast();
    setBackStack(std::move(back));
    auto forward = forwardStack_;
    forward.append(path_);
    setForwardStack(std::move(forward));
    co_await load(target);
}

QCoro::Task<void> BrowserModel::goForward()
{
    auto self = shared_from_this();
    if (forwardStack_.isEmpty())
        co_return;
    auto forward = forwardStack_;
    const QString target = forward.takeLast();
    setForwardStack(std::move(forward));
    auto back = backStack_;
    back.append(path_);
    setBackStack(std::move(back));
    co_await load(target);
}

QCoro::Task<void> BrowserModel::goUp()
{
    auto self = shared_from_this();
    if (path_ == QLatin1String("/"))
        co_return;
    co_await navigate(RemotePath::parent(path_), true);
}

} // namespace Kestrova
