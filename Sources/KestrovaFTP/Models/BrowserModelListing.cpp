// Listing the current folder and the back and forward history of a browser window.

#include <optional>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "KestrovaCore/Protocols/RemoteFileSystem.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaFTP/Models/BrowserModel.h"

namespace Kestrova {

namespace {

// The selected paths that the listing holds.
QSet<QString> selectionWithin(const QSet<QString>& selection, const std::vector<RemoteItem>& items)
{
    QSet<QString> kept;
    if (selection.isEmpty())
        return kept;
    for (const auto& item : items)
        if (selection.contains(item.path))
            kept.insert(item.path);
    return kept;
}

// A fetched listing with what is needed to publish it: the listing shown until now and the
// selection of that moment, both shared, never changed.
struct ListingToPrepare {
    std::vector<RemoteItem> items;
    std::shared_ptr<const std::vector<RemoteItem>> previous;
    ListingView view;
    QSet<QString> selection;
};

struct PreparedListing {
    ShownListing shown;
    // Compared against `previous`, and the part of `selectionSeen` that the new listing holds.
    std::shared_ptr<const std::vector<RemoteItem>> previous;
    bool unchanged = false;
    QSet<QString> selectionSeen;
    QSet<QString> keptSelection;
};

// Works on its own copies only, so any thread may run it.
PreparedListing prepareListing(ListingToPrepare input)
{
    PreparedListing prepared;
    prepared.unchanged = input.previous && input.items == *input.previous;
    prepared.keptSelection = selectionWithin(input.selection, input.items);
    prepared.shown = shownListing(std::move(input.items), std::move(input.view));
    prepared.previous = std::move(input.previous);
    prepared.selectionSeen = std::move(input.selection);
    return prepared;
}

} // namespace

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

    std::optional<PreparedListing> prepared;
    if (result && currentLoad_ == ticket && !ticket->cancelled) {
        ListingToPrepare input{std::move(*result), items_, currentView(), selection_};
        if (input.items.size() < offThreadListingSize) {
            prepared.emplace(prepareListing(std::move(input)));
        } else {
            // Collating, sorting and comparing 100,000 names would hold the UI thread for a
            // good part of a second: another thread does it, and its result is moved back.
            // This frame outlives the job, which it awaits.
            auto prepare = [&prepared, &input] { prepared.emplace(prepareListing(std::move(input))); };
            auto preparing = QtConcurrent::run(std::move(prepare));
            co_await preparing;
        }
    }

    if (currentLoad_ != ticket)
        co_return; // isLoading belongs to the newer listing
    setIsLoading(false);
    if (ticket->cancelled)
        co_return;

    if (result) {
        setPath(folder);
        hasShownFolder_ = true;
        // Made against the listing and selection of the moment the work began; either may
        // have changed while it ran.
        const bool unchanged = prepared->previous == items_ ? prepared->unchanged : *prepared->shown.items == *items_;
        QSet<QString> kept = prepared->selectionSeen == selection_
            ? std::move(prepared->keptSelection)
            : selectionWithin(selection_, *prepared->shown.items);
        prepared->previous.reset();
        // The selection first: the table then shows the new rows with a selection it can
        // apply to them at once, not one of the old folder that it would look for among
        // 100,000 rows.
        setSelection(std::move(kept));
        if (!unchanged)
            setItems(std::move(prepared->shown));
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
