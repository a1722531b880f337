/*
 * Checks what a connected BrowserModel shows when it navigates, reloads, filters, sorts and
 * selects, using a folder tree held in memory. The tests change the tree behind the browser's back
 * and record the calls it receives, so they can tell whether a listing was made and whether its
 * result was published. Gates on single paths hold listings back, which fixes the order in which
 * overlapping ones finish. A listing may replace path, items and history only if it succeeds and
 * is still the newest one on a live connection.
 */
#include "ModelTestSupport.h"

using namespace KestrovaModelTest;

namespace {

using Kind = BrowserPhase::Kind;

class BrowserListingTest : public ModelFixture {
protected:
    // Parents come before their children. /a holds two folders and two files, /a/b and /a/c start
    // out empty, and the root lists a and z. The expected names and counts in the tests build on
    // this layout.
    void SetUp() override
    {
        for (const char* folder : {"/a", "/a/b", "/a/c", "/z"})
            server->tree->addFolder(QString::fromLatin1(folder));
        server->tree->addFile(QStringLiteral("/a/one.txt"));
        server->tree->addFile(QStringLiteral("/a/two.txt"));
        server->tree->addFile(QStringLiteral("/z/last.txt"));
    }

    std::shared_ptr<AppModel> app = makeApp();

    // The app is released before the event loop is spun, so that work it left queued runs out
    // before the next test begins.
    void TearDown() override
    {
        app.reset();
        spinEvents(200);
    }

    // Reduces items to their names in the given order, so a comparison checks the order as well as
    // the content.
    static QStringList names(const std::vector<RemoteItem>& items)
    {
        QStringList result;
        for (const auto& item : items)
            result.append(item.name);
        return result;
    }
};

TEST_F(BrowserListingTest, NavigationNormalisesAndKeepsHistory)
{
    auto browser = connectedBrowser(app);
    runTask(browser->navigate(QStringLiteral("/a")));
    // The path is cleaned up before it is listed and recorded: .. cancels b and the trailing slash
    // goes, which leaves /a/c.
    runTask(browser->navigate(QStringLiteral("/a/b/../c/")));
    EXPECT_EQ(browser->path(), QStringLiteral("/a/c"));
    // The back stack holds the folders that were left, oldest first, and not the one now shown.
    EXPECT_EQ(browser->backStack(), (QStringList{"/", "/a"}));
    EXPECT_TRUE(browser->forwardStack().isEmpty());

    // The same folder again lists it and records nothing.
    runTask(browser->navigate(QStringLiteral("/a/c")));
    EXPECT_EQ(browser->backStack(), (QStringList{"/", "/a"}));

    // Going back takes /a off the back stack and puts the folder being left, /a/c, on the forward
    // stack. goForward does the reverse.
    runTask(browser->goBack());
    EXPECT_EQ(browser->path(), QStringLiteral("/a"));
    EXPECT_EQ(browser->backStack(), (QStringList{"/"}));
    EXPECT_EQ(browser->forwardStack(), (QStringList{"/a/c"}));
    runTask(browser->goForward());
    EXPECT_EQ(browser->path(), QStringLiteral("/a/c"));
    EXPECT_EQ(browser->backStack(), (QStringList{"/", "/a"}));
    EXPECT_TRUE(browser->forwardStack().isEmpty());

    // A new navigation empties the forward stack; up goes to the parent with history.
    runTask(browser->goBack());
    // From /a with a back stack of / this leads to the root and adds /a, so the stack becomes /
    // and /a.
    runTask(browser->goUp());
    EXPECT_EQ(browser->path(), QStringLiteral("/"));
    EXPECT_TRUE(browser->forwardStack().isEmpty());
    EXPECT_EQ(browser->backStack(), (QStringList{"/", "/a"}));

    // Counts the listings of the root so far. Going up from the root must not add one, since it
    // has no parent.
    const auto listings = server->tree->calls.count(QStringLiteral("list /"));
    runTask(browser->goUp());
    EXPECT_EQ(server->tree->calls.count(QStringLiteral("list /")), listings);
}

TEST_F(BrowserListingTest, EmptyHistoryDoesNothing)
{
    auto browser = connectedBrowser(app);
    // Compares the number of calls on the tree, because a needless listing of the same folder
    // would leave the path unchanged and go unnoticed.
    const auto calls = server->tree->calls.size();
    runTask(browser->goBack());
    runTask(browser->goForward());
    EXPECT_EQ(server->tree->calls.size(), calls);
    EXPECT_EQ(browser->path(), QStringLiteral("/"));
}

TEST_F(BrowserListingTest, FailuresGoToTheAlertOrTheFailureCard)
{
    auto browser = connectedBrowser(app);
    runTask(browser->navigate(QStringLiteral("/a")));
    const auto items = browser->items();

    // A missing folder leaves the connection usable, so the error goes to actionError while path,
    // items, history and phase stay as they were.
    runTask(browser->navigate(QStringLiteral("/missing")));
    EXPECT_EQ(browser->path(), QStringLiteral("/a"));
    EXPECT_EQ(browser->items(), items);
    EXPECT_EQ(browser->actionError(), RemoteError::notFound(QStringLiteral("/missing")).errorDescription());
    EXPECT_EQ(browser->backStack(), (QStringList{"/", "/a"}));
    EXPECT_EQ(browser->phase(), BrowserPhase::connected());

    // Clears the alert left by the missing folder; otherwise the checks below that no error is set
    // would fail.
    browser->setActionError(std::nullopt);
    // Returning an error makes that call fail, and nullopt lets it go ahead. Only the two listings
    // named here are affected.
    server->tree->beforeCall = [](const QString& call) -> std::optional<RemoteError> {
        if (call == QLatin1String("list /z"))
            return RemoteError::timedOut();
        if (call == QLatin1String("list /a/b"))
            return RemoteError::cancelled();
        return std::nullopt;
    };
    // A cancelled listing is silent: it sets no alert and the browser stays connected in its old
    // folder.
    runTask(browser->navigate(QStringLiteral("/a/b")));
    EXPECT_EQ(browser->path(), QStringLiteral("/a"));
    EXPECT_FALSE(browser->actionError());
    EXPECT_EQ(browser->phase(), BrowserPhase::connected());

    // A time-out means the connection is lost, so it ends in the failed phase and not in the
    // alert. The path is kept.
    runTask(browser->navigate(QStringLiteral("/z")));
    EXPECT_EQ(browser->phase(), BrowserPhase::failed(QStringLiteral("The server stopped responding.")));
    EXPECT_FALSE(browser->actionError());
    EXPECT_EQ(browser->path(), QStringLiteral("/a"));
}

TEST_F(BrowserListingTest, OnlyTheNewestListingPublishes)
{
    auto browser = connectedBrowser(app);
    auto connection = server->made.front();
    // Runs both orders of finishing. The gate names describe only the second one; in the first,
    // slow is opened before fast.
    for (const bool olderFinishesFirst : {true, false}) {
        auto slow = std::make_shared<Gate>();
        auto fast = std::make_shared<Gate>();
        connection->listGates[QStringLiteral("/a")] = slow;
        connection->listGates[QStringLiteral("/z")] = fast;

        // Both listings start here and wait at their gates. /z was asked for last, so it has to
        // win in either order.
        auto older = browser->load(QStringLiteral("/a"));
        auto newer = browser->load(QStringLiteral("/z"));
        EXPECT_TRUE(browser->isLoading());
        (olderFinishesFirst ? slow : fast)->open();
        spinEvents();
        // Loading follows the newest listing alone. If the older one finishes first, the newer is
        // still pending and loading stays true; if the newer one is done, loading is false
        // although the older is still held.
        EXPECT_EQ(browser->isLoading(), olderFinishesFirst);
        (olderFinishesFirst ? fast : slow)->open();
        runTask(std::move(older));
        runTask(std::move(newer));
        EXPECT_FALSE(browser->isLoading());
        EXPECT_EQ(browser->path(), QStringLiteral("/z"));
        EXPECT_EQ(names(browser->items()), (QStringList{"last.txt"}));
        connection->listGates.clear();
        // Goes back to the root, so that ending in /z in the second round cannot be a leftover of
        // the first.
        runTask(browser->load(QStringLiteral("/")));
    }
}

TEST_F(BrowserListingTest, DisconnectDuringAListingPublishesNothing)
{
    auto browser = connectedBrowser(app);
    auto gate = std::make_shared<Gate>();
    server->made.front()->listGates[QStringLiteral("/a")] = gate;
    auto listing = browser->load(QStringLiteral("/a"));
    // The disconnect has to finish while the listing is still held, without waiting for it.
    runTask(browser->disconnect());
    gate->open();
    // Runs the released listing to its end, so the checks below see the state after its late
    // result came in.
    runTask(std::move(listing));
    EXPECT_FALSE(browser->isLoading());
    EXPECT_EQ(browser->path(), QStringLiteral("/"));
    EXPECT_EQ(browser->phase(), BrowserPhase::idle());
    EXPECT_FALSE(browser->actionError());
}

TEST_F(BrowserListingTest, SelectionKeepsOnlyPathsStillListed)
{
    auto browser = connectedBrowser(app);
    runTask(browser->navigate(QStringLiteral("/a")));
    browser->setSelection({QStringLiteral("/a/one.txt"), QStringLiteral("/a/two.txt")});
    // Deletes directly on the tree, so the browser learns of it only from the reload.
    runTask(server->tree->deleteFile(QStringLiteral("/a/two.txt")));
    runTask(browser->reload());
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/a/one.txt"}));
}

// A folder big enough to be made ready off the UI thread is published as a small one is: in
// natural order, with the selection it still holds, and not again when nothing changed.
TEST_F(BrowserListingTest, ABigFolderIsPublishedLikeASmallOne)
{
    constexpr int count = 2500;
    server->tree->addFolder(QStringLiteral("/big"));
    // Files are added from the highest number down, opposite to the order expected in the list.
    for (int index = count; index > 0; --index)
        server->tree->addFile(QStringLiteral("/big/file %1.txt").arg(index));
    auto browser = connectedBrowser(app);
    // This path belongs to the root, so the selection must be empty once /big is shown.
    browser->setSelection({QStringLiteral("/a")});
    runTask(browser->navigate(QStringLiteral("/big")));
    ASSERT_EQ(browser->items().size(), size_t(count));
    EXPECT_TRUE(browser->selection().isEmpty());
    const auto shown = names(browser->visibleItems());
    // Natural order compares the numbers by value; plain text order would put file 10.txt right
    // after file 1.txt.
    EXPECT_EQ(shown.mid(0, 3), (QStringList{"file 1.txt", "file 2.txt", "file 3.txt"}));
    EXPECT_EQ(shown.last(), QStringLiteral("file 2500.txt"));

    browser->setSelection({QStringLiteral("/big/file 7.txt"), QStringLiteral("/big/file 2400.txt")});
    runTask(server->tree->deleteFile(QStringLiteral("/big/file 2400.txt")));
    int itemsChanged = 0;
    // Connected only now, so the signals from the first listing are not counted.
    QObject::connect(browser.get(), &BrowserModel::itemsChanged, [&itemsChanged] { ++itemsChanged; });
    runTask(browser->reload());
    // The reload removes one file and the path selected with it, yet itemsChanged is emitted just
    // once.
    EXPECT_EQ(itemsChanged, 1);
    EXPECT_EQ(browser->items().size(), size_t(count - 1));
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/big/file 7.txt"}));
    EXPECT_EQ(names(browser->visibleItems()).mid(0, 2), (QStringList{"file 1.txt", "file 2.txt"}));

    runTask(browser->reload());
    // The second reload finds the same 2499 items, so the count stays at 1 and views are not
    // rebuilt for nothing.
    EXPECT_EQ(itemsChanged, 1);
    browser->setSortOrder({SortComparator{SortKey::name, Qt::DescendingOrder}});
    EXPECT_EQ(names(browser->visibleItems()).front(), QStringLiteral("file 2500.txt"));
}

TEST_F(BrowserListingTest, HiddenAndFilteredItemsStaySelected)
{
    server->tree->addFile(QStringLiteral("/.profile"));
    auto browser = connectedBrowser(app);
    browser->setSelection({QStringLiteral("/.profile"), QStringLiteral("/a")});
    browser->setFilter(QStringLiteral("z"));
    EXPECT_EQ(names(browser->visibleItems()), (QStringList{"z"}));
    // Neither selected item is visible: .profile is hidden and a does not match the filter. Both
    // still count as selected, so actions on the selection include them.
    EXPECT_EQ(names(browser->selectedItems()), (QStringList{"a", ".profile"}));
    auto settings = app->settings();
    settings.showHiddenFiles = true;
    // Changed settings reach a browser that is already open; its next visible items include the
    // hidden file.
    app->setSettings(settings);
    browser->setFilter(QString());
    EXPECT_EQ(names(browser->visibleItems()), (QStringList{".profile", "a", "z"}));
}

TEST_F(BrowserListingTest, FolderChangedNoticeReloadsOnlyTheWindowShowingThatFolder)
{
    // Three windows share this config and thus its id. The fourth has a config of its own, so a
    // notice for shown.id must not reach it.
    auto shown = config();
    auto first = connectedBrowser(app, shown);
    auto second = connectedBrowser(app, shown);
    auto elsewhere = connectedBrowser(app, shown);
    auto otherServer = connectedBrowser(app, config());
    runTask(first->navigate(QStringLiteral("/a")));
    runTask(second->navigate(QStringLiteral("/a")));
    runTask(elsewhere->navigate(QStringLiteral("/a/b")));
    runTask(otherServer->navigate(QStringLiteral("/a")));

    // All windows read the same tree, so the one on the other server would also list new.txt if it
    // were reloaded by mistake.
    server->tree->addFile(QStringLiteral("/a/new.txt"));
    app->noteRemoteFolderChanged(shown.id, QStringLiteral("/a"));
    const auto hasNew = [](const std::shared_ptr<BrowserModel>& browser) {
        return std::any_of(browser->items().begin(), browser->items().end(),
            [](const RemoteItem& item) { return item.name == QLatin1String("new.txt"); });
    };
    ASSERT_TRUE(spinUntil([&] { return hasNew(first) && hasNew(second); }));
    // Leaves time for a wrong reload to arrive before the check that there was none.
    spinEvents();
    EXPECT_FALSE(hasNew(otherServer));
    // The parent of the shown folder is another folder.
    server->tree->addFile(QStringLiteral("/a/b/inner.txt"));
    app->noteRemoteFolderChanged(shown.id, QStringLiteral("/a"));
    spinEvents();
    // The file is in the tree by now, so an empty list shows that the window on /a/b was not
    // reloaded by a notice about its parent.
    EXPECT_TRUE(elsewhere->items().empty());
}

} // namespace
