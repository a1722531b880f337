#include "KestrovaFTP/Models/BrowserModel.h"

#include <coroutine>
#include <utility>

#include <QThreadPool>
#include <QTimer>

#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/ItemAddresses.h"

namespace Kestrova {

namespace {

// FTP logs in with a password unless the user name is empty (anonymous); SFTP only with the
// password method (key files and the agent never need one in advance).
bool passwordRequired(const ServerConfig& config)
{
    if (isFTP(config.serverProtocol))
        return !config.username.isEmpty();
    return config.authMethod == AuthMethod::password;
}

// What a failed attempt shows.
BrowserPhase phaseAfterFailure(const RemoteError& error, const ServerConfig& config)
{
    if (error.isTrustError())
        return BrowserPhase::needsTrust(error);
    if (error.kind() == RemoteError::Kind::authenticationFailed) {
        // An empty refusal text would leave the prompt or the failure card without a reason.
        const QString message = error.text().isEmpty() ? error.errorDescription() : error.text();
        // A password typed at the prompt is not used by an agent login nor by an anonymous FTP
        // login (which always sends the fixed anonymous password): asking for one would loop.
        const bool agent = config.serverProtocol == ServerProtocol::sftp && config.authMethod == AuthMethod::agent;
        const bool anonymous = isFTP(config.serverProtocol) && config.username.isEmpty();
        if (agent || anonymous)
            return BrowserPhase::failed(message);
        return BrowserPhase::needsPassword(message);
    }
    if (error.kind() == RemoteError::Kind::cancelled)
        return BrowserPhase::failed(QStringLiteral("Connection cancelled."));
    return BrowserPhase::failed(error.errorDescription());
}

} // namespace

using ConnectionResult = BrowserModel::ConnectionResult;

namespace {

// Awaits the outcome of a reconnection; waiters are resumed through the event loop, in the
// order they came, after the reconnection has finished its own work.
// Holds plain pointers only (the caller keeps the reconnection alive): GCC 12 may destroy a
// co_await operand twice.
struct WaitForReconnection {
    std::optional<ConnectionResult>* outcome;
    std::vector<std::function<void()>>* waiters;

    bool await_ready() const noexcept { return outcome->has_value(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        waiters->push_back([waiter] { waiter.resume(); });
    }
    ConnectionResult await_resume() const { return **outcome; }
};

} // namespace

std::shared_ptr<BrowserModel> BrowserModel::create(std::shared_ptr<AppModel> app, ServerConfig config)
{
    std::shared_ptr<BrowserModel> model(new BrowserModel(std::move(app), std::move(config)));
    // The model reloads its folder when an upload into it finished, as long as it shows it.
    QObject::connect(model->app_.get(), &AppModel::remoteFolderChanged, model.get(),
        [raw = model.get()](const QUuid& server, const QString& folder) { raw->onRemoteFolderChanged(server, folder); });
    return model;
}

BrowserModel::BrowserModel(std::shared_ptr<AppModel> app, ServerConfig config)
    : app_(std::move(app))
    , config_(std::move(config))
    , transcript_(std::make_shared<Transcript>(Transcript::standardCapacity))
{
}

BrowserModel::~BrowserModel() = default;

// --- Observed values ------------------------------------------------------------------------

namespace {

template <typename Value, typename Model, typename Signal>
void assign(Value& field, Value value, Model* model, Signal signal)
{
    const bool changed = !(field == value);
    field = std::move(value);
    if (changed)
        emit(model->*signal)();
}

} // namespace

void BrowserModel::setPhase(Phase phase)
{
    assign(phase_, std::move(phase), this, &BrowserModel::phaseChanged);
}

void BrowserModel::setPath(QString path)
{
    assign(path_, std::move(path), this, &BrowserModel::pathChanged);
}

void BrowserModel::setItems(ShownListing listing)
{
    // A new vector, not the old one changed: the file table may still hold the old listing.
    std::shared_ptr<const std::vector<RemoteItem>> previous = std::exchange(items_, std::move(listing.items));
    nameRanks_ = std::move(listing.nameRanks);
    visibleRows_ = VisibleRows{std::move(listing.view), std::move(listing.rows)};
    emit itemsChanged();
    // The table has let go of the old listing by now. Freeing a big one holds a thread for
    // tens of milliseconds: that is left to another thread when nothing else holds it.
    if (previous.use_count() == 1 && previous->size() >= offThreadListingSize)
        QThreadPool::globalInstance()->start([previous = std::move(previous)]() mutable { previous.reset(); });
}

ListingView BrowserModel::currentView() const
{
    return ListingView{app_->settings().showHiddenFiles, filter_, sortOrder_};
}

void BrowserModel::setIsLoading(bool loading)
{
    assign(isLoading_, loading, this, &BrowserModel::isLoadingChanged);
}

void BrowserModel::setSelection(QSet<QString> selection)
{
    assign(selection_, std::move(selection), this, &BrowserModel::selectionChanged);
}

void BrowserModel::setSortOrder(QList<SortComparator> sortOrder)
{
    assign(sortOrder_, std::move(sortOrder), this, &BrowserModel::sortOrderChanged);
}

void BrowserModel::setFilter(QString filter)
{
    assign(filter_, std::move(filter), this, &BrowserModel::filterChanged);
}

void BrowserModel::setActionError(std::optional<QString> error)
{
    assign(actionError_, std::move(error), this, &BrowserModel::actionErrorChanged);
}

void BrowserModel::setStatus(std::optional<QString> status)
{
    assign(status_, std::move(status), this, &BrowserModel::statusChanged);
}

void BrowserModel::setQuickLookPath(std::optional<QString> path)
{
    assign(quickLookPath_, std::move(path), this, &BrowserModel::quickLookPathChanged);
}

void BrowserModel::setBackStack(QStringList stack)
{
    assign(backStack_, std::move(stack), this, &BrowserModel::backStackChanged);
}

void BrowserModel::setForwardStack(QStringList stack)
{
    assign(forwardStack_, std::move(stack), this, &BrowserModel::forwardStackChanged);
}

std::vector<RemoteItem> BrowserModel::visibleItems() const
{
    const std::vector<std::uint32_t> rows = visibleRows();
    std::vector<RemoteItem> shown;
    shown.reserve(rows.size());
    for (const auto row : rows)
        shown.push_back((*items_)[row]);
    return shown;
}

std::vector<std::uint32_t> BrowserModel::visibleRows() const
{
    ListingView view = currentView();
    if (!visibleRows_ || !(visibleRows_->view == view)) {
        if (!nameRanks_)
            nameRanks_ = naturalNameRanks(*items_);
        auto rows = Kestrova::visibleRows(*items_, view.showHidden, view.filter, view.sortOrder, &*nameRanks_);
        visibleRows_ = VisibleRows{std::move(view), std::move(rows)};
    }
    return visibleRows_->rows;
}

std::vector<RemoteItem> BrowserModel::selectedItems() const
{
    std::vector<RemoteItem> selected;
    if (selection_.isEmpty())
        return selected;
    for (const auto& item : *items_) {
        if (selection_.contains(item.path))
            selected.push_back(item);
    }
    return selected;
}

std::optional<QUrl> BrowserModel::webURL(const RemoteItem& item) const
{
    return ItemAddresses::webURL(config_, item);
}

QString BrowserModel::serverURL(const RemoteItem& item) const
{
    return ItemAddresses::serverURL(config_, item);
}

// --- Connection -----------------------------------------------------------------------------

QCoro::Task<ConnectionResult> BrowserModel::openConnection(Credentials credentials, std::stop_token stop)
{
    // The trust store and the time-out as they are at this moment.
    const ConnectionFactory factory(app_->trustStore(), app_->settings().timeoutSeconds);
    auto task = app_->connector()(factory, config_, std::move(credentials), transcript_, stop);
    co_return co_await std::move(task);
}

void BrowserModel::startConnect()
{
    // The attempt it replaces ends without publishing anything.
    if (auto replaced = std::exchange(currentAttempt_, nullptr))
        replaced->stop.request_stop();
    connect();
}

QCoro::Task<void> BrowserModel::connect()
{
    auto self = shared_from_this();
    if (phase_.is(Phase::Kind::connecting) && currentAttempt_)
        co_return;

    auto attempt = std::make_shared<Attempt>();
    currentAttempt_ = attempt;
    const auto isCurrent = [this, &attempt] { return currentAttempt_ == attempt; };

    // The keyring may take seconds to answer: the window goes on meanwhile.
    auto reading = app_->credentials(config_);
    const Result<Credentials> found = co_await std::move(reading);
    if (!isCurrent())
        co_return;
    if (attempt->stop.stop_requested()) {
        currentAttempt_.reset();
        co_return;
    }
    if (!found) {
        currentAttempt_.reset();
        setPhase(phaseAfterFailure(found.error(), config_));
        co_return;
    }
    const Credentials credentials = *found;
    if (passwordRequired(config_) && (!credentials.password || credentials.password->isEmpty())) {
        currentAttempt_.reset();
        setPhase(Phase::needsPassword());
        co_return;
    }
    setPhase(Phase::connecting());

    auto opened = co_await openConnection(credentials, attempt->stop.get_token());

    if (!opened) {
        // A superseded attempt, or one that disconnect() stopped, publishes nothing.
        if (!isCurrent())
            co_return;
        currentAttempt_.reset();
        setPhase(attempt->stop.stop_requested() ? Phase::failed(QStringLiteral("Connection cancelled."))
                                                : phaseAfterFailure(opened.error(), config_));
        co_return;
    }

    auto connection = std::move(*opened);
    if (!isCurrent() || attempt->stop.stop_requested()) {
        // Opened after all, but nobody wants it any more: a closed window must not stay
        // logged in, and a newer attempt has its own connection.
        const bool cancelledHere = isCurrent();
        if (cancelledHere)
            currentAttempt_.reset();
        co_await connection->close();
        if (cancelledHere && phase_.is(Phase::Kind::connecting) && !currentAttempt_)
            setPhase(Phase::failed(QStringLiteral("Connection cancelled.")));
        co_return;
    }
    currentAttempt_.reset();

    auto previous = std::exchange(fs_, connection);
    if (previous)
        co_await previous->close();
    setPhase(Phase::connected());
    app_->noteConnected(config_);

    // After a lost connection the user goes on where they were.
    if (hasShownFolder_) {
        co_await load(path_);
        co_return;
    }
    const QString home = connection->homePath();
    const QString start = config_.initialPath.isEmpty() ? home : RemotePath::resolve(config_.initialPath, home);
    co_await load(RemotePath::normalize(start));
}

QCoro::Task<void> BrowserModel::acceptTrust()
{
    auto self = shared_from_this();
    if (!phase_.is(Phase::Kind::needsTrust) || !phase_.trustError())
        co_return;
    const RemoteError error = *phase_.trustError();
    if (auto stored = app_->trust(error, config_); !stored) {
        setPhase(Phase::failed(QStringLiteral("Couldn't save the trusted key: ") + stored.error()));
        co_return;
    }
    setPhase(Phase::idle());
    co_await connect();
}

void BrowserModel::cancelConnecting()
{
    if (phase_.is(Phase::Kind::connected))
        return;
    if (currentAttempt_)
        currentAttempt_->stop.request_stop();
    // A running attempt ends itself with "Connection cancelled.".
    if (phase_.is(Phase::Kind::connecting) && currentAttempt_)
        return;
    setPhase(Phase::failed(QStringLiteral("Not connected.")));
}

QCoro::Task<void> BrowserModel::disconnect()
{
    auto self = shared_from_this();
    if (auto attempt = std::exchange(currentAttempt_, nullptr))
        attempt->stop.request_stop();
    if (auto reconnection = std::exchange(reconnection_, nullptr))
        reconnection->stop.request_stop();
    if (currentLoad_)
        currentLoad_->cancelled = true;
    std::exchange(actionsStop_, {}).request_stop();
    auto connection = std::exchange(fs_, nullptr);
    hasShownFolder_ = false;
    // Idle before the close: nothing that runs meanwhile may open a new browsing connection.
    setPhase(Phase::idle());
    if (connection)
        co_await connection->close();
}

QCoro::Task<ConnectionResult> BrowserModel::connection()
{
    auto self = shared_from_this();
    if (fs_ && fs_->isAlive()) {
        // Returned through a copy: QCoro's return_value(U&&) moves from a co_returned lvalue
        // of another type, which would empty the member.
        ConnectionResult current(fs_);
        co_return current;
    }
    // A window that was disconnected (closed) makes no new connection for a late action.
    if (phase_.is(Phase::Kind::idle))
        co_return fail(RemoteError::cancelled());

    auto reconnection = reconnection_;
    if (!reconnection) {
        reconnection = std::make_shared<Reconnection>();
        reconnection_ = reconnection;
        reconnect(reconnection);
    }
    co_return co_await WaitForReconnection{&reconnection->outcome, &reconnection->waiters};
}

QCoro::Task<void> BrowserModel::reconnect(std::shared_ptr<Reconnection> reconnection)
{
    auto self = shared_from_this();
    transcript_->append(Transcript::Direction::info, QStringLiteral("Reconnecting…"));
    if (fs_ && !fs_->isAlive()) {
        auto dead = std::exchange(fs_, nullptr);
        co_await dead->close();
    }

    auto reading = app_->credentials(config_);
    const Result<Credentials> credentials = co_await std::move(reading);
    ConnectionResult opened = fail(credentials ? RemoteError::cancelled() : credentials.error());
    if (credentials && !reconnection->stop.stop_requested())
        opened = co_await openConnection(*credentials, reconnection->stop.get_token());
    if (reconnection_ == reconnection)
        reconnection_.reset();

    ConnectionResult outcome = opened;
    if (opened) {
        if (reconnection->stop.stop_requested()) {
            co_await (*opened)->close();
            outcome = fail(RemoteError::cancelled());
        } else if (fs_ && fs_->isAlive()) {
            // A connection attempt installed its connection meanwhile: one browsing
            // connection at a time, so this one goes.
            co_await (*opened)->close();
            outcome = fs_;
        } else {
            if (auto replaced = std::exchange(fs_, *opened))
                co_await replaced->close();
        }
    }

    reconnection->outcome = std::move(outcome);
    for (auto& waiter : std::exchange(reconnection->waiters, {}))
        QTimer::singleShot(0, this, waiter);
}

// --- Folder-changed notice ------------------------------------------------------------------

void BrowserModel::onRemoteFolderChanged(const QUuid& server, const QString& folder)
{
    if (server != config_.id || folder != path_ || !phase_.is(Phase::Kind::connected))
        return;
    reload();
}

} // namespace Kestrova
