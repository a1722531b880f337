#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaFTP/Models/BrowserPhase.h"
#include "KestrovaFTP/Models/VisibleItems.h"

namespace Kestrova {

class AppModel;
class RemoteFileSystem;
class Transcript;

// The model of one browser window, that is, of one server: its connection phase, its own
// browsing connection and transcript, the current folder with its listing, selection, sort
// order and filter, the text of a running action and the error of the last one, the file shown
// in the preview, and the back and forward history.
//
// Made by the browser window with `create()` once its server is known, held by
// `std::shared_ptr`; every running operation holds it too, so a window that closes while an
// operation runs never leaves a coroutine on a freed model. Lives on the UI thread. No
// operation returns an error: outcomes are published in the observed values, whose signals
// fire only on a real change.
//
// Operations are coroutines that start at once; the windows start them and drop the task.
class BrowserModel final : public QObject, public std::enable_shared_from_this<BrowserModel> {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowserModel)

public:
    using Phase = BrowserPhase;
    using ConnectionResult = Result<std::shared_ptr<RemoteFileSystem>>;

    // Quick look refuses files larger than this (512 MiB): they are downloaded instead.
    static constexpr std::uint64_t quickLookSizeLimit = 536870912;

    static std::shared_ptr<BrowserModel> create(std::shared_ptr<AppModel> app, ServerConfig config);
    ~BrowserModel() override;

    AppModel& app() const { return *app_; }
    const std::shared_ptr<AppModel>& appPointer() const { return app_; }
    const ServerConfig& config() const { return config_; }
    const Phase& phase() const { return phase_; }
    // The current remote folder in normal form, "/" at first.
    const QString& path() const { return path_; }
    // The listing of path() in the server's order.
    const std::vector<RemoteItem>& items() const { return *items_; }
    // The same listing, shared with the file table that shows rows of it.
    const std::shared_ptr<const std::vector<RemoteItem>>& sharedItems() const { return items_; }
    bool isLoading() const { return isLoading_; }
    // Selected item paths.
    const QSet<QString>& selection() const { return selection_; }
    void setSelection(QSet<QString> selection);
    const QList<SortComparator>& sortOrder() const { return sortOrder_; }
    void setSortOrder(QList<SortComparator> sortOrder);
    // The search field's text as typed.
    const QString& filter() const { return filter_; }
    void setFilter(QString filter);
    // The last action's or listing's error; the window shows it and clears it.
    const std::optional<QString>& actionError() const { return actionError_; }
    void setActionError(std::optional<QString> error);
    // The progress text of a running action (one slot shared by all of them).
    const std::optional<QString>& status() const { return status_; }
    // The local copy to show in the preview; the window clears it when the preview closes.
    const std::optional<QString>& quickLookPath() const { return quickLookPath_; }
    void setQuickLookPath(std::optional<QString> path);
    // The browsing connection's protocol log, kept across reconnections.
    const std::shared_ptr<Transcript>& transcript() const { return transcript_; }
    // Folders to go back (forward) to, the nearest last.
    const QStringList& backStack() const { return backStack_; }
    const QStringList& forwardStack() const { return forwardStack_; }

    // items() without hidden names (unless the settings show them), filtered by filter() and
    // sorted by sortOrder(); computed on every call.
    std::vector<RemoteItem> visibleItems() const;
    // The visible items as positions in items(), in the same order.
    std::vector<std::uint32_t> visibleRows() const;
    // The selected items of the listing in listing order, hidden or filtered ones included.
    std::vector<RemoteItem> selectedItems() const;

    // --- Connection ---------------------------------------------------------------------

    // Replaces the running attempt, if any, with a new connect(); returns at once.
    void startConnect();
    // One attempt: asks for a password when one is needed and missing, else connects, notes
    // the server in the recents and lists the start folder. The outcome is the new phase.
    // Every run is the window's current attempt, whoever started it, so cancelConnecting()
    // and disconnect() stop it.
    QCoro::Task<void> connect();
    // In needsTrust: trusts the presented identity and connects again.
    QCoro::Task<void> acceptTrust();
    // Stops the current attempt (it ends as "Connection cancelled."); outside connecting and
    // connected the phase becomes "Not connected.".
    void cancelConnecting();
    // Stops an attempt or reconnection in flight and the current listing, closes the browsing
    // connection and returns to idle. Called when the window closes.
    QCoro::Task<void> disconnect();

    // --- Listing and history ------------------------------------------------------------

    // Lists the folder (normalised); with recordHistory, and when it is another folder, the
    // current one goes on the back stack and the forward stack is emptied.
    QCoro::Task<void> navigate(QString path, bool recordHistory = true);
    // Lists the folder and publishes the outcome, if no newer listing started meanwhile.
    QCoro::Task<void> load(QString path);
    // load() of the current folder: Refresh, and the end of every action.
    QCoro::Task<void> reload();
    QCoro::Task<void> goBack();
    QCoro::Task<void> goForward();
    // To the parent folder, with history; nothing at "/".
    QCoro::Task<void> goUp();

    // --- Item actions -------------------------------------------------------------------

    // A folder or a link to one is entered; a file is downloaded, edited or previewed as the
    // settings' open action says.
    QCoro::Task<void> open(RemoteItem item);
    // Queues downloads of the items into `folder`, or the settings' download folder.
    void download(std::vector<RemoteItem> items, std::optional<QString> folder = std::nullopt);
    // Queues uploads of local files and folders into the current folder.
    void upload(QStringList localPaths);
    // Opens a local copy of a file in the editor of the settings, or the default application;
    // every save is uploaded again by the edit session.
    QCoro::Task<void> edit(RemoteItem item);
    // Fetches a copy of a file into a new preview folder and publishes it in quickLookPath().
    QCoro::Task<void> quickLook(RemoteItem item);
    // Creates the folder in the current folder and selects it.
    QCoro::Task<void> makeFolder(QString name);
    // Renames within the item's folder and selects the result.
    QCoro::Task<void> rename(RemoteItem item, QString newName);
    // Deletes the items in turn, folders with their content; the first failure stops.
    QCoro::Task<void> deleteItems(std::vector<RemoteItem> items);
    // Sets the mode on the items and, when recursive, on everything inside their folders
    // except links.
    QCoro::Task<void> setPermissions(std::vector<RemoteItem> items, std::uint16_t mode, bool recursive);

    // A new empty folder for one preview or drag-out copy, in the user's preview cache.
    static Result<QString> previewFolder();
    // The same inside the given preview root.
    static Result<QString> previewFolder(const QString& previewRoot);

    // --- Addresses ----------------------------------------------------------------------

    std::optional<QUrl> webURL(const RemoteItem& item) const;
    QString serverURL(const RemoteItem& item) const;

signals:
    void phaseChanged();
    void pathChanged();
    void itemsChanged();
    void isLoadingChanged();
    void selectionChanged();
    void sortOrderChanged();
    void filterChanged();
    void actionErrorChanged();
    void statusChanged();
    void quickLookPathChanged();
    void backStackChanged();
    void forwardStackChanged();

private:
    // One run of connect(); stopping it ends the attempt without installing its connection.
    struct Attempt {
        std::stop_source stop;
    };
    // One silent re-making of the browsing connection, shared by every caller of connection()
    // that finds the connection dead while it runs.
    struct Reconnection {
        std::stop_source stop;
        std::optional<ConnectionResult> outcome;
        // Resume the callers that wait for the outcome.
        std::vector<std::function<void()>> waiters;
    };
    // One listing; set when a newer listing or disconnect() replaced it (its fetch still runs
    // to its end, but it publishes nothing).
    struct LoadTicket {
        bool cancelled = false;
    };
    using ActionBody = std::function<QCoro::Task<Result<void>>(std::shared_ptr<RemoteFileSystem>)>;

    // From this many items on, a listing is made ready to show, and freed, off the UI thread;
    // below it the hop to another thread costs more than the work.
    static constexpr std::size_t offThreadListingSize = 2000;

    BrowserModel(std::shared_ptr<AppModel> app, ServerConfig config);

    void setPhase(Phase phase);
    void setPath(QString path);
    // Publishes a new listing with the ranks and rows made for it.
    void setItems(ShownListing listing);
    // What decides the visible rows at this moment.
    ListingView currentView() const;
    void setIsLoading(bool loading);
    void setStatus(std::optional<QString> status);
    void setBackStack(QStringList stack);
    void setForwardStack(QStringList stack);

    // The browsing connection: the open one while it is alive, else a new one (one for every
    // caller waiting at that moment).
    QCoro::Task<ConnectionResult> connection();
    QCoro::Task<void> reconnect(std::shared_ptr<Reconnection> reconnection);
    QCoro::Task<ConnectionResult> openConnection(Credentials credentials, std::stop_token stop);
    QCoro::Task<Result<std::vector<RemoteItem>>> fetch(QString folder);
    // The shared frame of the actions that change the server over the browsing connection.
    QCoro::Task<void> perform(QString statusText, ActionBody body);
    // Opens an edit session and hands its copy to the editor; gives the error to show.
    QCoro::Task<std::optional<QString>> openForEditing(RemoteItem item);
    // Downloads a preview copy and publishes it; gives the error to show.
    QCoro::Task<std::optional<RemoteError>> fetchPreview(RemoteItem item);
    void onRemoteFolderChanged(const QUuid& server, const QString& folder);

    std::shared_ptr<AppModel> app_;
    ServerConfig config_;
    Phase phase_ = Phase::idle();
    QString path_ = QStringLiteral("/");
    // A listing has been shown since the window connected: a later connect (the failure card's
    // Try Again) comes back to `path_` rather than to the start folder.
    bool hasShownFolder_ = false;
    std::shared_ptr<const std::vector<RemoteItem>> items_ = std::make_shared<const std::vector<RemoteItem>>();
    // The natural-order ranks of items_' names, made on the first sort after a listing.
    mutable std::optional<std::vector<std::uint64_t>> nameRanks_;
    // The visible rows of items_ for the view they were made for: the table asks for them at
    // each refresh (the end of a listing alone refreshes it twice), and sorting a big folder
    // again each time would cost more than a frame.
    struct VisibleRows {
        ListingView view;
        std::vector<std::uint32_t> rows;
    };
    mutable std::optional<VisibleRows> visibleRows_;
    bool isLoading_ = false;
    QSet<QString> selection_;
    QList<SortComparator> sortOrder_ = defaultSortOrder();
    QString filter_;
    std::optional<QString> actionError_;
    std::optional<QString> status_;
    std::optional<QString> quickLookPath_;
    std::shared_ptr<Transcript> transcript_;
    QStringList backStack_;
    QStringList forwardStack_;

    std::shared_ptr<RemoteFileSystem> fs_;
    std::shared_ptr<Attempt> currentAttempt_;
    std::shared_ptr<Reconnection> reconnection_;
    std::shared_ptr<LoadTicket> currentLoad_;
    // Stops the downloads of Quick Look and editing; disconnect() requests it.
    std::stop_source actionsStop_;
};

} // namespace Kestrova
