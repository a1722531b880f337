/*
 * Tests mirroring between a local folder and a server folder, first as pure rules and then through
 * the sheet. The rule tests turn a hand-made plan into summary texts, button states and
 * confirmation wording. The sheet tests follow the path a user takes: fill both sides, preview,
 * wait for the scan, then press the mirror button and, where strays are to go, confirm. A run
 * creates folders, queues copies and removes strays; a successful one closes the sheet, opens the
 * transfers and reloads the browser, while a failed one stays open with its error. The fixture
 * counts those callbacks and holds the queue and server that the tests inspect.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "KestrovaFTP/Views/MirrorSheet.h"
#include "KestrovaFTP/Views/MirrorSheetRules.h"
#include "QueueTestFixture.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;
using KestrovaTest::QueueFixture;
using Direction = MirrorPlanner::Direction;

namespace {

// A sheet over a temporary folder on this computer and the fixture's in-memory server.
struct MirrorFixture : QueueFixture {
    // Deleted together with the fixture, so each test starts with an empty local folder and leaves
    // nothing behind.
    QTemporaryDir mine;
    // Read through a callback, so a test can change it while a sheet is open, as if the user had
    // browsed elsewhere.
    QString browserFolder = "/site";
    int transfersOpened = 0;
    int reloads = 0;

    explicit MirrorFixture(ServerProtocol serverProtocol = ServerProtocol::sftp) : QueueFixture(3, serverProtocol) {}

    // The callbacks capture this fixture and the context points at its queue, so the sheet must be
    // destroyed first. The tests get that by declaring the sheet after the fixture.
    std::unique_ptr<MirrorSheet> sheet()
    {
        MirrorSheet::Context context;
        context.config = config;
        context.currentFolder = [this] { return browserFolder; };
        context.queue = &queue;
        context.openTransfers = [this] { ++transfersOpened; };
        context.reloadBrowser = [this] { return reload(this); };
        auto made = std::make_unique<MirrorSheet>(std::move(context));
        made->setLocalFolder(mine.path());
        return made;
    }

    // A static coroutine that takes the fixture as a parameter: the pointer is copied into the
    // coroutine's own frame and doesn't depend on the lambda that made the call.
    static QCoro::Task<void> reload(MirrorFixture* fixture)
    {
        ++fixture->reloads;
        co_return;
    }

    // Creates missing parent folders, so a path such as css/site.css works in one call. Without a
    // date the file keeps the time at which it was written.
    void writeLocal(const QString& relativePath, const QByteArray& content, std::optional<QDateTime> modified = {})
    {
        const QString path = mine.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        // Written out first, or closing the file would date it now.
        file.flush();
        if (modified)
            file.setFileTime(*modified, QFileDevice::FileModificationTime);
    }

    // True means that the scan ended, not that it succeeded. A scan that fails also ends, with
    // preview() empty and error() set, so the tests check those afterwards.
    bool preview(MirrorSheet& sheet)
    {
        sheet.previewButton()->click();
        return waitFor([&] { return !sheet.isScanning(); });
    }

    // Keeps the order of the queue, which the tests compare as well as the paths.
    std::vector<QString> queuedRemotePaths() const
    {
        std::vector<QString> paths;
        for (const auto& job : queue.jobs())
            paths.push_back(job->remotePath());
        return paths;
    }
};

} // namespace

TEST(MirrorSheetRules, SummaryFollowsThePlanAndTheStraySwitch)
{
    MirrorPlanner::Plan plan;
    plan.unchanged = 4;
    auto summary = MirrorSheetRules::summary(plan, false);
    EXPECT_EQ(summary.inSync, "Already in sync. 4 file(s) unchanged.");
    EXPECT_TRUE(summary.rows.empty());

    // One conflict is enough to leave the "in sync" text out, although there's still nothing to
    // copy or create.
    plan.typeConflicts = {"x"};
    summary = MirrorSheetRules::summary(plan, false);
    EXPECT_EQ(summary.inSync, std::nullopt) << "conflicts alone are shown, not 'in sync'";
    EXPECT_EQ(summary.counts, "0 file(s) to copy (0 bytes), 0 folder(s) to create, 4 unchanged.");
    EXPECT_EQ(summary.typeConflicts, "1 item(s) are a file on one side and a folder on the other; they're skipped.");

    // The copy of unknown size counts as a file but adds no bytes: 1500 + 500 gives the 2 KB in
    // the text below. Each reason also supplies the wording of its row.
    plan.copies = {{{"a.txt", false, 1500, {}}, MirrorPlanner::Reason::newFile},
        {{"b/c.txt", false, std::nullopt, {}}, MirrorPlanner::Reason::newer},
        {{"d.bin", false, 500, {}}, MirrorPlanner::Reason::sizeDiffers}};
    plan.foldersToCreate = {"b"};
    plan.strays = {{"old", true, {}, {}}};
    summary = MirrorSheetRules::summary(plan, false);
    EXPECT_EQ(summary.counts, "3 file(s) to copy (2 KB), 1 folder(s) to create, 4 unchanged.");
    EXPECT_EQ(summary.strays, "1 stray item(s) at the destination will be left alone.");
    EXPECT_FALSE(summary.straysRemoved);
    // The plan has a stray, yet no row for it appears while strays are left alone; the list shows
    // what the run will do.
    EXPECT_EQ(summary.rows, (std::vector<MirrorSheetRules::SummaryRow>{
                                {"a.txt", "new", false}, {"b/c.txt", "newer", false}, {"d.bin", "size differs", false}}));
    summary = MirrorSheetRules::summary(plan, true);
    EXPECT_EQ(summary.strays, "1 stray item(s) at the destination will be removed.");
    EXPECT_TRUE(summary.straysRemoved);
    // The row for a removal comes after the rows for the copies.
    EXPECT_EQ(summary.rows.back(), (MirrorSheetRules::SummaryRow{"old", "remove", true}));
}

TEST(MirrorSheetRules, ButtonsTolerancePathsAndConfirmation)
{
    EXPECT_TRUE(MirrorSheetRules::previewEnabled(true, "  ", false)) << "blanks preview the browser's folder";
    EXPECT_FALSE(MirrorSheetRules::previewEnabled(true, "", false));
    EXPECT_FALSE(MirrorSheetRules::previewEnabled(false, "/a", false));
    EXPECT_FALSE(MirrorSheetRules::previewEnabled(true, "/a", true));

    MirrorPlanner::Plan strays;
    strays.strays = {{"x", false, 1, {}}};
    EXPECT_FALSE(MirrorSheetRules::mirrorNowEnabled(std::nullopt, true, false));
    EXPECT_FALSE(MirrorSheetRules::mirrorNowEnabled(strays, false, false)) << "strays left alone: nothing to do";
    EXPECT_TRUE(MirrorSheetRules::mirrorNowEnabled(strays, true, false));
    EXPECT_FALSE(MirrorSheetRules::mirrorNowEnabled(strays, true, true)) << "a run is under way";
    MirrorPlanner::Plan conflictsOnly;
    // Type conflicts are skipped by a run, so a plan that holds nothing else gives the button no
    // work to start.
    conflictsOnly.typeConflicts = {"p"};
    EXPECT_FALSE(MirrorSheetRules::mirrorNowEnabled(conflictsOnly, true, false));
    EXPECT_TRUE(MirrorSheetRules::asksBeforeRunning(strays, true));
    EXPECT_FALSE(MirrorSheetRules::asksBeforeRunning(strays, false));

    EXPECT_EQ(MirrorSheetRules::dateTolerance(ServerProtocol::sftp), 2.0);
    for (ServerProtocol ftpKind : {ServerProtocol::ftp, ServerProtocol::ftpsExplicit, ServerProtocol::ftpsImplicit})
        EXPECT_EQ(MirrorSheetRules::dateTolerance(ftpKind), 60.0);
    // The root already ends in a slash, so joining with another one would give "//a/b".
    EXPECT_EQ(MirrorSheetRules::serverPath("/", "a/b"), "/a/b");
    EXPECT_EQ(MirrorSheetRules::serverPath("/site", "a/b"), "/site/a/b");

    // The wording follows the side that loses items: an upload deletes on the server for good, a
    // download moves local items to the Trash.
    EXPECT_EQ(MirrorSheetRules::straysConfirmation(3, Direction::upload),
        (MirrorSheetRules::StraysConfirmation{
            "Delete 3 stray item(s)?", "Mirror and Delete on Server", "Deleting on the server can't be undone."}));
    EXPECT_EQ(MirrorSheetRules::straysConfirmation(1, Direction::download),
        (MirrorSheetRules::StraysConfirmation{
            "Delete 1 stray item(s)?", "Mirror and Move to Trash", "You can restore them from the Trash."}));
}

TEST(MirrorSheet, DownloadFromAMissingServerFolderIsAnErrorNotStrays)
{
    MirrorFixture fixture;
    // If the missing server folder were taken for an empty one, this file would count as a stray,
    // and with the switch on a run would remove it. The scan has to fail instead and leave no plan
    // to run.
    fixture.writeLocal("keep.txt", "precious");
    auto sheet = fixture.sheet();
    sheet->show();
    sheet->setDirection(Direction::download);
    sheet->setDeleteStrays(true);
    sheet->serverFolderField()->setText("/site/typo");
    ASSERT_TRUE(fixture.preview(*sheet));
    EXPECT_EQ(sheet->preview(), std::nullopt);
    EXPECT_EQ(sheet->error(), "The folder \u201C/site/typo\u201D doesn't exist on the server.");
    EXPECT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_FALSE(sheet->mirrorButton()->isEnabled());
    EXPECT_TRUE(QFile::exists(fixture.mine.filePath("keep.txt")));
}

TEST(MirrorSheet, UploadCreatesTheMissingServerFolderThenQueuesCopiesAsPreviewed)
{
    MirrorFixture fixture;
    // The two contents are 6 bytes each, which makes the 12 bytes in the counts text below. The
    // one folder counted there is css; the missing /site/new/www above it isn't part of the count.
    fixture.writeLocal("index.html", "<html>");
    fixture.writeLocal("css/site.css", "body{}");
    auto sheet = fixture.sheet();
    sheet->show();
    sheet->serverFolderField()->setText("new/www");
    ASSERT_TRUE(fixture.preview(*sheet));
    ASSERT_TRUE(sheet->preview().has_value());
    EXPECT_EQ(sheet->preview()->serverFolder, "/site/new/www") << "a relative text is below the browser's folder";
    EXPECT_EQ(sheet->countsLabel()->text(), "2 file(s) to copy (12 bytes), 1 folder(s) to create, 0 unchanged.");
    // The list has a row for each of the two copies and none for the folder to create.
    EXPECT_EQ(sheet->planList()->count(), 2);

    // The browser moves on before the run: the run still goes where the preview looked.
    fixture.browserFolder = "/elsewhere";
    sheet->mirrorButton()->click();
    // Both counters are awaited because the run goes on after the click returns. They also show
    // that each callback ran once.
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.transfersOpened == 1 && fixture.reloads == 1; }));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(fixture.server->exists("/site/new/www/css"));
    EXPECT_EQ(fixture.queuedRemotePaths(), (std::vector<QString>{"/site/new/www/css/site.css", "/site/new/www/index.html"}));
    // The decision is set when the job is queued, so a copy the user has already seen in the
    // preview carries its answer with it.
    for (const auto& job : fixture.queue.jobs())
        EXPECT_EQ(job->decision(), ConflictPolicy::replace);
}

TEST(MirrorSheet, DateToleranceDependsOnTheProtocol)
{
    // A fixed time in UTC keeps the comparison independent of the clock and time zone of the
    // computer running the test.
    const QDateTime local(QDate(2026, 5, 1), QTime(12, 0, 0), Qt::UTC);
    for (const auto& [serverProtocol, expectNewer] :
        {std::pair{ServerProtocol::sftp, true}, std::pair{ServerProtocol::ftp, false}}) {
        MirrorFixture fixture(serverProtocol);
        fixture.server->addFile("/site/a.txt", "same");
        // Three seconds is more than the SFTP tolerance of 2 and less than the FTP tolerance of
        // 60, so the same pair of files counts as newer in one case and unchanged in the other.
        // The contents are equal, which leaves the date as the sole difference.
        ASSERT_TRUE(KestrovaTest::runTask(fixture.server->setModificationDate("/site/a.txt", local.addSecs(3))));
        fixture.writeLocal("a.txt", "same", local);
        auto sheet = fixture.sheet();
        sheet->setDirection(Direction::download);
        ASSERT_TRUE(fixture.preview(*sheet));
        ASSERT_TRUE(sheet->preview().has_value()) << sheet->error().value_or("").toStdString();
        EXPECT_EQ(sheet->preview()->plan.copies.size(), expectNewer ? 1u : 0u);
        EXPECT_EQ(sheet->preview()->plan.unchanged, expectNewer ? 0 : 1);
    }
}

TEST(MirrorSheet, StraysAreRemovedOnlyAfterConfirmationAndTheFirstFailureStopsTheRun)
{
    MirrorFixture fixture;
    fixture.writeLocal("a.txt", "new content");
    fixture.server->addFile("/site/stray.txt", "s");
    fixture.server->addFolder("/site/old");
    fixture.server->addFile("/site/old/x", "x");
    // Pairs each delete call with the number of jobs queued at that moment, which is how the order
    // of copying and deleting is checked later.
    std::vector<std::pair<QString, std::size_t>> deletes;
    // Runs ahead of the server's calls: returning an error makes the call fail, and nullopt lets
    // it go on.
    fixture.server->beforeCall = [&](const QString& call) -> std::optional<RemoteError> {
        if (call.startsWith("deleteFile") || call.startsWith("deleteDirectory"))
            deletes.emplace_back(call, fixture.queue.jobs().size());
        // The refused file lies inside the stray folder, so the failure comes while that folder is
        // being emptied.
        if (call == "deleteFile /site/old/x")
            return RemoteError::serverRefused("Disk is read-only.");
        return std::nullopt;
    };
    auto sheet = fixture.sheet();
    sheet->show();
    sheet->setDeleteStrays(true);
    EXPECT_EQ(sheet->warningLabel()->text(),
        "Items on the server that aren't in the folder on this computer will be deleted permanently.");
    ASSERT_TRUE(fixture.preview(*sheet));
    // The strays are the file stray.txt and the folder old; the file inside old goes with its
    // folder and isn't counted again.
    EXPECT_EQ(sheet->straysLabel()->text(), "2 stray item(s) at the destination will be removed.");
    // Flipping the switch redraws the summary from the plan at hand, with no new scan: one row for
    // the copy of a.txt, then three once both strays are listed again.
    sheet->deleteStraysBox()->click();
    EXPECT_EQ(sheet->straysLabel()->text(), "2 stray item(s) at the destination will be left alone.")
        << "the switch keeps the plan";
    EXPECT_EQ(sheet->planList()->count(), 1);
    sheet->deleteStraysBox()->click();
    EXPECT_EQ(sheet->planList()->count(), 3);

    sheet->mirrorButton()->click();
    ASSERT_NE(sheet->straysConfirmation(), nullptr);
    EXPECT_EQ(sheet->straysConfirmation()->text(), "Delete 2 stray item(s)?");
    sheet->straysConfirmation()->button(QMessageBox::Cancel)->click();
    // Gives a run that started in spite of Cancel time to queue something before the queue is
    // checked.
    QTest::qWait(20);
    EXPECT_TRUE(fixture.queue.jobs().empty()) << "cancelling the dialog runs nothing";

    sheet->mirrorButton()->click();
    // The confirming button has its own text rather than a standard role, so it's found by its
    // label. Changing that label in the rules means changing it here too.
    for (QAbstractButton* button : sheet->straysConfirmation()->buttons()) {
        if (button->text() == "Mirror and Delete on Server")
            button->click();
    }
    // Waits for the error, since that's how this run ends: the transfers aren't opened and the
    // sheet stays up for another try.
    ASSERT_TRUE(fixture.waitFor([&] { return sheet->error().has_value(); }));
    EXPECT_EQ(sheet->error(), RemoteError::serverRefused("Disk is read-only.").errorDescription());
    EXPECT_TRUE(sheet->isVisible()) << "a failed run keeps the sheet";
    EXPECT_TRUE(sheet->mirrorButton()->isEnabled());
    EXPECT_EQ(fixture.transfersOpened, 0);
    ASSERT_FALSE(deletes.empty());
    // The single copy, a.txt, must already be in the queue at the first delete, so the count is 1.
    EXPECT_EQ(deletes.front().second, 1u) << "every copy is queued before the first stray is removed";
    EXPECT_TRUE(fixture.server->exists("/site/stray.txt")) << "removal stopped at the first failure";
    // The file still existing doesn't rule out a delete that was tried and failed, so the recorded
    // calls are searched for its name too.
    QStringList calls;
    for (const auto& entry : deletes)
        calls << entry.first;
    EXPECT_EQ(calls.filter("stray.txt"), QStringList{}) << calls.join(", ").toStdString();
}

TEST(MirrorSheet, DownloadRunMakesFoldersQueuesCopiesAndTrashesConfirmedStrays)
{
    MirrorFixture fixture;
    // The server has a subfolder and two files that are missing locally, while the local folder
    // has one file unknown to the server. That gives the run a folder to make, two copies to queue
    // and one stray to remove.
    fixture.server->addFolder("/site/img");
    fixture.server->addFile("/site/img/logo.png", "png");
    fixture.server->addFile("/site/index.html", "<html>");
    fixture.writeLocal("leftover.txt", "old");
    auto sheet = fixture.sheet();
    sheet->show();
    sheet->setDirection(Direction::download);
    sheet->setDeleteStrays(true);
    EXPECT_EQ(sheet->warningLabel()->text(),
        "Items in the folder on this computer that aren't on the server will be moved to the Trash.");
    ASSERT_TRUE(fixture.preview(*sheet));
    ASSERT_TRUE(sheet->preview().has_value()) << sheet->error().value_or("").toStdString();

    sheet->mirrorButton()->click();
    ASSERT_NE(sheet->straysConfirmation(), nullptr);
    for (QAbstractButton* button : sheet->straysConfirmation()->buttons()) {
        if (button->text() == "Mirror and Move to Trash")
            button->click();
    }
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.transfersOpened == 1 && fixture.reloads == 1; }))
        << sheet->error().value_or("").toStdString();
    // The folder is made by the run itself, whereas the files are just queued at this point, so
    // their jobs are checked and not their contents on disk.
    EXPECT_TRUE(QFileInfo(fixture.mine.filePath("img")).isDir());
    EXPECT_FALSE(QFile::exists(fixture.mine.filePath("leftover.txt"))) << "moved to the Trash";
    EXPECT_EQ(fixture.queuedRemotePaths(), (std::vector<QString>{"/site/img/logo.png", "/site/index.html"}));
    for (const auto& job : fixture.queue.jobs()) {
        EXPECT_EQ(job->direction(), TransferJob::Direction::download);
        // Downloads must land below the chosen local folder, whatever their path on the server.
        EXPECT_TRUE(job->localURL().startsWith(fixture.mine.path()));
    }
}

// A name composed on one side and decomposed on the other is one file: the sheet queues the copy
// over the destination's own spelling of it, in both directions.
TEST(MirrorSheet, CopiesGoOverTheDestinationsOwnSpellingOfAName)
{
    // Both names look the same on screen, but one holds a single character for the accented letter
    // and the other an e followed by a combining accent. Compared as plain strings they differ.
    const QString composed = QStringLiteral("caf\u00E9.txt");
    const QString decomposed = QStringLiteral("cafe\u0301.txt");
    for (const auto direction : {Direction::upload, Direction::download}) {
        SCOPED_TRACE(MirrorPlanner::storedName(direction).toStdString());
        MirrorFixture fixture;
        const bool upload = direction == Direction::upload;
        // The source gets the decomposed name and the destination the composed one, whichever way
        // the copy goes. The contents are 12 and 3 bytes long, so the sizes alone call for a copy
        // and no dates need setting.
        fixture.writeLocal(upload ? decomposed : composed, upload ? "the new text" : "old");
        fixture.server->addFile("/site/" + (upload ? composed : decomposed), upload ? "old" : "the new text");
        auto sheet = fixture.sheet();
        sheet->show();
        sheet->setDirection(direction);
        ASSERT_TRUE(fixture.preview(*sheet));
        ASSERT_TRUE(sheet->preview().has_value()) << sheet->error().value_or("").toStdString();
        sheet->mirrorButton()->click();
        ASSERT_TRUE(fixture.waitFor([&] { return fixture.transfersOpened == 1; }));
        // One job shows that the two spellings were matched as one file.
        ASSERT_EQ(fixture.queue.jobs().size(), 1u);
        const auto& job = fixture.queue.jobs().front();
        // Each side keeps its own spelling. An upload reads the decomposed local file and writes
        // over the composed remote one; a download reads the decomposed remote file and writes
        // over the composed local one. Using the source's name at the destination could leave two
        // files there that look alike.
        EXPECT_EQ(job->remotePath(), "/site/" + (upload ? composed : decomposed));
        EXPECT_EQ(job->localURL(), fixture.mine.filePath(upload ? decomposed : composed));
    }
}
