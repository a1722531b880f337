/*
 * Runs a browser model's file actions against a test server tree that logs each call as a line of
 * text and lets a hook make chosen calls fail. A base fixture fills the tree and connects the
 * browser; one derived from it adds a local download folder. Actions that return a task are run
 * with runTask, and the tests then read the error, selection, status and call log. Transfers go
 * into the app's queue instead, so their tests spin the event loop until the queue or the listing
 * reaches the expected state.
 */
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "KestrovaCore/Transfers/TransferQueue.h"
#include "ModelTestSupport.h"

using namespace KestrovaModelTest;

namespace {

// Shared starting point: a browser connected at the root, which lists a, .hidden and report.txt.
// Tests that add entries to the tree later have to reload before they can look them up.
class BrowserActionTest : public ModelFixture {
protected:
    void SetUp() override
    {
        // The tree is filled before connecting so that the first listing already holds these
        // entries and listed() finds them without a reload.
        server->tree->addFolder(QStringLiteral("/a"));
        server->tree->addFile(QStringLiteral("/a/one.txt"), "1");
        server->tree->addFile(QStringLiteral("/.hidden"));
        server->tree->addFile(QStringLiteral("/report.txt"), "report");
        browser = connectedBrowser(app);
    }

    // Closing pools and the queue's refresh loop finish on the event loop.
    void TearDown() override
    {
        browser.reset();
        app.reset();
        spinEvents(200);
    }

    // Looks only at the folder the browser currently shows and returns a copy, so a test may
    // change fields such as size without touching the model. A missing name records a failure but
    // does not stop the test, which carries on with an empty item.
    RemoteItem listed(const QString& name) const
    {
        for (const auto& item : browser->items()) {
            if (item.name == name)
                return item;
        }
        ADD_FAILURE() << "not listed: " << name.toStdString();
        return {};
    }

    static int modeOf(const QString& path)
    {
        // Zeroed so that a failed lstat gives mode 0, which can't pass for 0600 or 0700.
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        // Drops the file type bits and keeps the permission bits, so a regular file's 0100600
        // becomes 0600. Because lstat doesn't follow links, a link in place of the copy would show
        // its own mode.
        return static_cast<int>(status.st_mode & 07777);
    }

    // Built with the fixture object, so it already exists when SetUp passes it to
    // connectedBrowser.
    std::shared_ptr<AppModel> app = makeApp();
    std::shared_ptr<BrowserModel> browser;
};

TEST_F(BrowserActionTest, MakeFolderChecksTheNameCreatesAndSelects)
{
    runTask(browser->makeFolder(QStringLiteral("new")));
    EXPECT_TRUE(server->tree->exists(QStringLiteral("/new")));
    EXPECT_TRUE(server->tree->calls.contains(QStringLiteral("makeDirectory /new")));
    // The selection holds full paths, not names.
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/new"}));
    EXPECT_FALSE(browser->status());

    // A new folder lands in the folder being shown, so "inner" becomes /a/inner here.
    runTask(browser->navigate(QStringLiteral("/a")));
    runTask(browser->makeFolder(QStringLiteral("inner")));
    EXPECT_TRUE(server->tree->exists(QStringLiteral("/a/inner")));

    // Back to the root, since .hidden exists only there and the first refusal depends on that
    // clash.
    runTask(browser->navigate(QStringLiteral("/")));
    const struct {
        const char* name;
        QString error;
    } refused[] = {
        {".hidden", QStringLiteral("“.hidden” already exists.")},
        {"a/b", RemoteError::invalidName(QStringLiteral("a/b")).errorDescription()},
        {"..", RemoteError::invalidName(QStringLiteral("..")).errorDescription()},
    };
    for (const auto& [name, error] : refused) {
        const auto calls = server->tree->calls.size();
        runTask(browser->makeFolder(QString::fromUtf8(name)));
        EXPECT_EQ(browser->actionError(), error);
        // An unchanged call count shows the name was refused before anything was sent: no
        // makeDirectory and no reload either.
        EXPECT_EQ(server->tree->calls.size(), calls) << name;
        // Cleared so that the next round can't pass on this round's error.
        browser->setActionError(std::nullopt);
    }
}

TEST_F(BrowserActionTest, AFailedActionStillReloadsAndTheCancelledOneRaisesNoAlert)
{
    // Gives the browser a selection beforehand, so the check below shows that the action replaces
    // it.
    browser->setSelection({QStringLiteral("/report.txt")});
    // Runs before each tree call: a returned error makes that call fail, and nullopt lets it
    // through.
    server->tree->beforeCall = [](const QString& call) -> std::optional<RemoteError> {
        if (call == QLatin1String("makeDirectory /denied"))
            return RemoteError::permissionDenied(QStringLiteral("/denied"));
        if (call == QLatin1String("makeDirectory /stopped"))
            return RemoteError::cancelled();
        return std::nullopt;
    };
    // Counts exact matches, so "list /a" would not be included.
    const auto listings = server->tree->calls.count(QStringLiteral("list /"));
    runTask(browser->makeFolder(QStringLiteral("denied")));
    EXPECT_EQ(browser->actionError(), RemoteError::permissionDenied(QStringLiteral("/denied")).errorDescription());
    // The selection moves to the requested path even though the folder was never created.
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/denied"}));
    EXPECT_EQ(server->tree->calls.count(QStringLiteral("list /")), listings + 1);

    browser->setActionError(std::nullopt);
    runTask(browser->makeFolder(QStringLiteral("stopped")));
    EXPECT_FALSE(browser->actionError());
    // One reload for the denied folder and one for the stopped one: cancelling silences the alert
    // but not the refresh.
    EXPECT_EQ(server->tree->calls.count(QStringLiteral("list /")), listings + 2);
}

TEST_F(BrowserActionTest, RenameWithinTheFolder)
{
    const auto calls = server->tree->calls.size();
    // Renaming to the same name is a no-op that reaches the server with no call at all.
    runTask(browser->rename(listed(QStringLiteral("report.txt")), QStringLiteral("report.txt")));
    EXPECT_EQ(server->tree->calls.size(), calls);
    EXPECT_FALSE(browser->status());

    // The clash counts across kinds: a file can't take the name of the folder "a".
    runTask(browser->rename(listed(QStringLiteral("report.txt")), QStringLiteral("a")));
    EXPECT_EQ(browser->actionError(), QStringLiteral("“a” already exists."));
    browser->setActionError(std::nullopt);

    runTask(browser->navigate(QStringLiteral("/a")));
    runTask(browser->rename(listed(QStringLiteral("one.txt")), QStringLiteral("uno.txt")));
    EXPECT_TRUE(server->tree->exists(QStringLiteral("/a/uno.txt")));
    EXPECT_EQ(browser->selection(), (QSet<QString>{"/a/uno.txt"}));
    EXPECT_FALSE(browser->actionError());
}

TEST_F(BrowserActionTest, DeleteStopsAtTheFirstFailure)
{
    server->tree->addFile(QStringLiteral("/b.txt"));
    server->tree->addFile(QStringLiteral("/c.txt"));
    runTask(browser->reload());
    server->tree->beforeCall = [](const QString& call) -> std::optional<RemoteError> {
        // Items are deleted in the order given, so a is gone by the time b.txt is refused, and
        // c.txt is never tried.
        if (call == QLatin1String("deleteFile /b.txt"))
            return RemoteError::permissionDenied(QStringLiteral("/b.txt"));
        return std::nullopt;
    };
    SignalCounter statusChanges(browser.get(), &BrowserModel::statusChanged);
    runTask(browser->deleteItems({listed(QStringLiteral("a")), listed(QStringLiteral("b.txt")), listed(QStringLiteral("c.txt"))}));
    // The folder still held one.txt, so deleting it takes its contents too.
    EXPECT_FALSE(server->tree->exists(QStringLiteral("/a")));
    EXPECT_TRUE(server->tree->exists(QStringLiteral("/b.txt")));
    EXPECT_TRUE(server->tree->exists(QStringLiteral("/c.txt")));
    EXPECT_EQ(browser->actionError(), RemoteError::permissionDenied(QStringLiteral("/b.txt")).errorDescription());
    // Two changes for the whole batch, not two per item, with the status empty again at the end.
    EXPECT_EQ(statusChanges.count(), 2);
    EXPECT_FALSE(browser->status());
    // The listing is refreshed despite the failure: five entries less a leaves .hidden,
    // report.txt, b.txt and c.txt.
    EXPECT_EQ(browser->items().size(), 4u);
}

TEST_F(BrowserActionTest, RecursivePermissionsSkipLinks)
{
    server->tree->addFolder(QStringLiteral("/a/sub"));
    server->tree->addFile(QStringLiteral("/a/sub/deep.txt"));
    server->tree->addLink(QStringLiteral("/a/link"), QStringLiteral("/report.txt"));
    server->tree->addLink(QStringLiteral("/up"), QStringLiteral("/a"));
    runTask(browser->reload());

    runTask(browser->setPermissions({listed(QStringLiteral("a"))}, 0700, true));
    auto changed = server->tree->calls.filter(QStringLiteral("setPermissions"));
    // The order matters in this comparison: a folder comes before what it holds. /a/link is
    // absent, and so is its target /report.txt.
    EXPECT_EQ(changed, (QStringList{"setPermissions /a", "setPermissions /a/one.txt", "setPermissions /a/sub",
                           "setPermissions /a/sub/deep.txt"}));
    EXPECT_FALSE(browser->actionError());

    // A link to a folder given itself gets the mode but is not walked.
    server->tree->calls.clear();
    runTask(browser->setPermissions({listed(QStringLiteral("up"))}, 0750, true));
    EXPECT_EQ(server->tree->calls.filter(QStringLiteral("setPermissions")), (QStringList{"setPermissions /up"}));
}

TEST_F(BrowserActionTest, QuickLookLimitsAndPrivateCopies)
{
    auto large = listed(QStringLiteral("report.txt"));
    // Only the item's size is changed. The file itself has six bytes, so the refusal comes from
    // the listed size and not from the data.
    large.size = BrowserModel::quickLookSizeLimit + 1;
    runTask(browser->quickLook(large));
    ASSERT_TRUE(browser->actionError());
    EXPECT_TRUE(browser->actionError()->startsWith(QStringLiteral("“report.txt” is too large to preview (")));
    EXPECT_TRUE(browser->actionError()->endsWith(QStringLiteral("). Download it instead.")));
    EXPECT_FALSE(browser->quickLookPath());
    browser->setActionError(std::nullopt);

    auto atLimit = listed(QStringLiteral("report.txt"));
    // The limit is inclusive: an item of exactly this size is still previewed.
    atLimit.size = BrowserModel::quickLookSizeLimit;
    runTask(browser->quickLook(atLimit));
    ASSERT_TRUE(browser->quickLookPath());
    const QString first = *browser->quickLookPath();
    QFile copy(first);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("report"));
    // The copy can be read by its owner alone, and both folders above it are closed to other users
    // as well.
    EXPECT_EQ(modeOf(first), 0600);
    EXPECT_EQ(modeOf(QFileInfo(first).path()), 0700);
    EXPECT_EQ(modeOf(QFileInfo(QFileInfo(first).path()).path()), 0700);

    auto unknown = listed(QStringLiteral("report.txt"));
    // An item with no known size is let through rather than treated as too large.
    unknown.size.reset();
    runTask(browser->quickLook(unknown));
    // Each preview gets a path of its own, even for the same remote file.
    EXPECT_NE(*browser->quickLookPath(), first);
    EXPECT_FALSE(browser->actionError());
    EXPECT_FALSE(browser->status());

    // Nothing for a folder; a failed download is shown, even a cancelled one.
    runTask(browser->quickLook(listed(QStringLiteral("a"))));
    server->tree->beforeCall = [](const QString& call) -> std::optional<RemoteError> {
        return call.startsWith(QLatin1String("download")) ? std::optional(RemoteError::cancelled()) : std::nullopt;
    };
    runTask(browser->quickLook(unknown));
    // Unlike makeFolder, where a cancelled call leaves no error to show.
    EXPECT_EQ(browser->actionError(), QStringLiteral("Cancelled."));
}

TEST_F(BrowserActionTest, OpenEntersFoldersAndLinksToThemUnderTheLinkPath)
{
    server->tree->addLink(QStringLiteral("/up"), QStringLiteral("/a"));
    runTask(browser->reload());
    runTask(browser->open(listed(QStringLiteral("up"))));
    // The path stays /up rather than turning into the link's target /a, and the folder left behind
    // goes on the back stack.
    EXPECT_EQ(browser->path(), QStringLiteral("/up"));
    EXPECT_EQ(browser->backStack(), (QStringList{"/"}));
}

// Adds a local download folder to the connected browser, for tests whose work runs through the
// app's queue.
class BrowserTransferTest : public BrowserActionTest {
protected:
    QString downloads() const { return folder.filePath(QStringLiteral("Downloads")); }

    void SetUp() override
    {
        BrowserActionTest::SetUp();
        QDir().mkpath(downloads());
        // The settings are copied, changed and handed back as a whole, which leaves the other
        // values as they were.
        auto settings = app->settings();
        settings.downloadFolderPath = downloads();
        app->setSettings(settings);
    }

    // Also true for a queue that has no jobs, so tests first check that a job was added and only
    // then wait on this.
    bool queueDone() const { return !app->queue().hasUnfinishedJobs(); }
};

TEST_F(BrowserTransferTest, OpeningAFileWithTheDownloadActionQueuesOneDownload)
{
    runTask(browser->open(listed(QStringLiteral("report.txt"))));
    ASSERT_EQ(app->queue().jobs().size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return queueDone(); }));
    QFile copy(downloads() + QStringLiteral("/report.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("report"));
}

TEST_F(BrowserTransferTest, ALinkToAFolderDownloadsAsTheFolder)
{
    server->tree->addLink(QStringLiteral("/up"), QStringLiteral("/a"));
    runTask(browser->reload());
    // With no folder given, the download goes to the one in the settings. The job is in the queue
    // as soon as the call returns.
    browser->download({listed(QStringLiteral("up"))});
    ASSERT_EQ(app->queue().jobs().size(), 1u);
    EXPECT_TRUE(app->queue().jobs().front()->isFolder());
    ASSERT_TRUE(spinUntil([&] { return queueDone(); }));
    EXPECT_FALSE(browser->actionError());
    // The local folder takes the link's name, up, while its contents come from /a.
    QFile copy(downloads() + QStringLiteral("/up/one.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("1"));
}

TEST_F(BrowserTransferTest, RefusedTransfersShowTheirError)
{
    // Built by hand because the tree lists no entry with such a name.
    RemoteItem unsafe;
    unsafe.name = QStringLiteral("..");
    unsafe.path = QStringLiteral("/..");
    browser->download({listed(QStringLiteral("report.txt")), unsafe}, downloads());
    EXPECT_EQ(browser->actionError(), RemoteError::invalidName(QStringLiteral("..")).errorDescription());
    // The bad item doesn't hold back the good one: report.txt is queued and only ".." is refused.
    EXPECT_EQ(app->queue().jobs().size(), 1u);
    browser->setActionError(std::nullopt);

    browser->upload({folder.filePath(QStringLiteral("gone.txt"))});
    EXPECT_EQ(browser->actionError(), QStringLiteral("“gone.txt” no longer exists."));
    // Lets the report.txt job finish before the fixture is taken down.
    ASSERT_TRUE(spinUntil([&] { return queueDone(); }));
}

TEST_F(BrowserTransferTest, ACompletedUploadReloadsTheFolderShowingIt)
{
    const QString local = folder.filePath(QStringLiteral("up.txt"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("uploaded");
    // Closed before the upload so that the buffered bytes are on disk when the file is read.
    file.close();
    runTask(browser->navigate(QStringLiteral("/a")));
    browser->upload({local});
    // Waits on the listing rather than the queue, as the test never reloads by itself and the
    // entry can appear only through the browser's own refresh.
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(browser->items().begin(), browser->items().end(),
            [](const RemoteItem& item) { return item.name == QLatin1String("up.txt"); });
    }));
    EXPECT_TRUE(server->tree->exists(QStringLiteral("/a/up.txt")));
}

} // namespace

namespace {

// Adds nothing to the fixture but a suite name for the editing tests.
class BrowserEditTest : public BrowserActionTest {};

TEST_F(BrowserEditTest, EditOpensThePrivateCopyInTheChosenOrDefaultApplication)
{
    runTask(browser->edit(listed(QStringLiteral("report.txt"))));
    EXPECT_FALSE(browser->actionError());
    EXPECT_FALSE(browser->status());
    ASSERT_EQ(launcher->calls.size(), 1u);
    const auto copy = launcher->calls.front().file;
    // No application is named while the settings hold no editor, which leaves the choice to the
    // system default.
    EXPECT_FALSE(launcher->calls.front().application);
    // The added slash makes sure the copy lies inside the cache root and not in a sibling whose
    // name merely starts the same way.
    EXPECT_TRUE(copy.startsWith(app->editCacheRoot() + QLatin1Char('/')));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("report"));
    EXPECT_EQ(modeOf(copy), 0600);

    auto settings = app->settings();
    settings.editorAppPath = QStringLiteral("/usr/share/applications/editor.desktop");
    app->setSettings(settings);
    launcher->applicationFailure = QStringLiteral("It crashed.");
    runTask(browser->edit(listed(QStringLiteral("report.txt"))));
    // The same session is reused for the same file.
    EXPECT_EQ(launcher->calls.back().file, copy);
    // The launch is recorded even though it fails, so the chosen editor can still be checked.
    EXPECT_EQ(launcher->calls.back().application, settings.editorAppPath);
    EXPECT_EQ(browser->actionError(), QStringLiteral("The editor couldn't open “report.txt”: It crashed."));
}

TEST_F(BrowserEditTest, EditFailuresAreShown)
{
    launcher->defaultApplicationExists = false;
    runTask(browser->edit(listed(QStringLiteral("report.txt"))));
    EXPECT_EQ(browser->actionError(),
        QStringLiteral("No app is set up to open “report.txt”. Choose an editor in Settings."));
    browser->setActionError(std::nullopt);

    server->tree->beforeCall = [](const QString& call) -> std::optional<RemoteError> {
        return call.startsWith(QLatin1String("download")) ? std::optional(RemoteError::cancelled()) : std::nullopt;
    };
    // Uses a different file from the edit above, so that a copy kept from there can't stand in for
    // the download.
    runTask(browser->edit(listed(QStringLiteral(".hidden"))));
    EXPECT_EQ(browser->actionError(), QStringLiteral("Cancelled."));
    browser->setActionError(std::nullopt);

    // Folders and other kinds are not edited at all.
    const auto calls = launcher->calls.size();
    runTask(browser->edit(listed(QStringLiteral("a"))));
    RemoteItem other;
    other.name = QStringLiteral("pipe");
    other.path = QStringLiteral("/pipe");
    other.kind = RemoteItem::Kind::other;
    runTask(browser->edit(other));
    // Both are ignored silently: nothing is launched, and no error or status is left behind.
    EXPECT_EQ(launcher->calls.size(), calls);
    EXPECT_FALSE(browser->actionError());
    EXPECT_FALSE(browser->status());
}

} // namespace
