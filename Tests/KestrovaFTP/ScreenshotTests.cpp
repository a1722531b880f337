/*
 * Builds widgets, brings them into a chosen state and grabs each as an image, failing when the
 * image has a single colour. Both tests run their whole body once per look and append the look's
 * suffix to the picture name. One draws two hand-built gallery pages; the other drives a real
 * window manager over an in-memory server, where each picture depends on the steps before it.
 * Connecting, listing and scanning finish through the event loop, so those steps wait before
 * grabbing.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "KestrovaFTP/Views/ThemeButtons.h"
#include "KestrovaFTP/Views/ThemeIcons.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/ThemeSurfaces.h"
#include "KestrovaFTP/AppModelShell.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/KestrovaApp.h"
#include "KestrovaFTP/Views/BrowserView.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/FileTableView.h"
#include "KestrovaFTP/Views/GetInfoSheet.h"
#include "KestrovaFTP/Views/MirrorSheet.h"
#include "KestrovaFTP/Views/ServerEditorSheet.h"
#include "KestrovaFTP/Views/SettingsWindow.h"
#include "KestrovaFTP/Views/StartWindow.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ScreenshotRendering.h"
#include "KestrovaFTP/Views/WindowTestModel.h"
#include "KestrovaFTP/WindowManager.h"

// Renders every theme component and every window of the application, light and dark, at the
// default font and at one and a half times it. With
// KESTROVA_SCREENSHOT_DIR set the pictures are written there as PNG files to be looked at;
// without it they are only rendered, which still catches a component that paints nothing.
namespace Kestrova {
namespace {

using namespace Theme;

// Writes the picture when asked to, and checks it shows more than one colour.
void keep(QWidget& widget, const QString& name)
{
    // Many of these widgets are never shown, so nothing else would have applied the style or
    // placed the children. Without polishing and activating the layout, the grab could catch them
    // unstyled or piled up at their default positions.
    widget.ensurePolished();
    if (widget.layout() != nullptr)
        widget.layout()->activate();
    const QImage image = widget.grab().toImage();
    // Returns from this helper only, not from the calling test, so later pictures are still
    // rendered. It also keeps the pixel reads below away from an empty image.
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    bool varied = false;
    const QRgb first = image.pixel(0, 0);
    // Samples every third pixel both ways against the top left corner and stops at the first
    // difference. A blank 760 by 520 image costs the full 254 times 174 comparisons, 44196 in all;
    // a normal one ends early.
    for (int y = 0; y < image.height() && !varied; y += 3) {
        for (int x = 0; x < image.width() && !varied; x += 3)
            varied = image.pixel(x, y) != first;
    }
    EXPECT_TRUE(varied) << name.toStdString() << " is blank";
    const QString folder = KestrovaTest::requestedScreenshotFolder();
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Returns a page without a parent, so the caller owns it. Everything placed in its layouts becomes
// a child of the page or of a card on it, and deleting the page deletes the lot.
QWidget* stageGallery()
{
    auto* stage = new SpaceBackground(1.0);
    stage->resize(760, 520);
    auto* layout = new QVBoxLayout(stage);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(new KestrovaMark(68, true));
    header->addWidget(new Wordmark(26));
    header->addStretch();
    header->addWidget(new ConnectingKestrova);
    layout->addLayout(header);

    auto* card = new GlassCard(18, false);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 16, 20, 16);
    auto* title = new QLabel(QStringLiteral("Couldn’t connect"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(17);
    titleFont.setBold(true);
    title->setFont(titleFont);
    cardLayout->addWidget(title);
    auto* detail = new QLabel(QStringLiteral("The server stopped responding."));
    // A palette is changed on a copy and set back, so only this label gets the colour. WindowText
    // is the role a label draws its text with.
    QPalette detailPalette = detail->palette();
    detailPalette.setColor(QPalette::WindowText, steel());
    detail->setPalette(detailPalette);
    cardLayout->addWidget(detail);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(new GlassButton(QStringLiteral("Cancel")));
    auto* destructive = new GlassButton(QStringLiteral("Trust the New Identity…"));
    destructive->setDestructive(true);
    buttons->addWidget(destructive);
    // The disabled variants stand beside enabled ones, so that a picture shows whether the two can
    // be told apart.
    auto* disabledGlass = new GlassButton(QStringLiteral("Edit"));
    disabledGlass->setEnabled(false);
    buttons->addWidget(disabledGlass);
    buttons->addWidget(new PrimaryButton(QStringLiteral("Try Again")));
    auto* disabledPrimary = new PrimaryButton(QStringLiteral("Connect"));
    disabledPrimary->setEnabled(false);
    buttons->addWidget(disabledPrimary);
    cardLayout->addLayout(buttons);
    layout->addWidget(card);

    auto* rows = new QHBoxLayout;
    // Each pass draws one card: false gives the plain FTP row with a warning pill, true the
    // highlighted SFTP row with a cyan one.
    for (const bool highlighted : {false, true}) {
        auto* row = new GlassCard(12, highlighted);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 8, 12, 8);
        rowLayout->addWidget(new ServerBadge(highlighted ? ServerProtocol::sftp : ServerProtocol::ftp, 38));
        rowLayout->addWidget(new QLabel(highlighted ? QStringLiteral("Selected shortcut") : QStringLiteral("Plain shortcut")));
        rowLayout->addStretch();
        // The warning colour is requested for a fixed dark appearance rather than from the
        // palette, so this pill does not follow the current look.
        rowLayout->addWidget(new Pill(highlighted ? QStringLiteral("SFTP") : QStringLiteral("FTP"),
                                      highlighted ? glowCyan() : warning(Appearance::dark)));
        rows->addWidget(row);
    }
    layout->addLayout(rows);
    auto* newShortcut = new PrimaryButton(icon(QStringLiteral("folder-new")), QStringLiteral("New Shortcut…"));
    layout->addWidget(newShortcut, 0, Qt::AlignLeft);
    layout->addStretch();
    return stage;
}

// Like the stage, the page is handed to the caller without a parent. Unlike the stage, it takes
// its colours from the given palette, which is why it is drawn for each look.
QWidget* surfaceGallery(const QPalette& palette)
{
    auto* page = new QWidget;
    page->setPalette(palette);
    // A plain child-free QWidget background comes from the palette only when it is filled; this
    // also keeps the grabbed picture from depending on what lies behind the page.
    page->setAutoFillBackground(true);
    page->resize(640, 380);
    auto* layout = new QGridLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    int row = 0;
    int column = 0;
    // One grid row per size and one column per protocol. Three sizes leave the row counter at 3,
    // where the pills go; the five progress bars then take rows 4 to 8 and the icons row 9.
    for (const int size : {26, 36, 40}) {
        column = 0;
        for (const ServerProtocol serverProtocol : allServerProtocols)
            layout->addWidget(new ServerBadge(serverProtocol, size), row, column++, Qt::AlignLeft);
        ++row;
    }
    auto* pills = new QHBoxLayout;
    pills->addWidget(new Pill(QStringLiteral("SFTP (SSH) · Encrypted"), success(palette), Symbol::lockClosed));
    pills->addWidget(new Pill(QStringLiteral("FTP · Not encrypted"), warning(palette), Symbol::lockOpen));
    pills->addWidget(new Pill(QStringLiteral("FTPS"), nebulaViolet()));
    pills->addWidget(new Pill(QStringLiteral("Failed"), danger(palette)));
    pills->addStretch();
    layout->addLayout(pills, row++, 0, 1, 5);
    // Covers both ends and beyond: nothing done, a sliver, half, a value above 1, and no value at
    // all for progress that is not known.
    for (const std::optional<double> value : {std::optional<double>(0.0), std::optional<double>(0.01), std::optional<double>(0.5),
                                              std::optional<double>(1.2), std::optional<double>()}) {
        // A temporary bar is built just for its spoken text, so the label shows in the picture
        // what assistive technology would be given for the bar beside it.
        auto* label = new QLabel(SwirlProgress(value).accessibleValueText());
        layout->addWidget(label, row, 0);
        // The label above uses the row without advancing it; the increment belongs here, so that
        // both land in the same row.
        layout->addWidget(new SwirlProgress(value), row++, 1, 1, 4);
    }
    auto* icons = new QHBoxLayout;
    // Each name twice: as the icon theme draws it, then the stand-in.
    for (const QString& name : iconNamesWithFallback()) {
        auto* themed = new QLabel;
        themed->setPixmap(icon(name).pixmap(22, 22));
        icons->addWidget(themed);
        auto* picture = new QLabel;
        picture->setPixmap(drawnIcon(name).pixmap(22, 22));
        picture->setToolTip(name);
        icons->addWidget(picture);
    }
    icons->addStretch();
    layout->addLayout(icons, row++, 0, 1, 5);
    return page;
}

class Screenshots : public testing::Test {
protected:
    // Runs before each test builds any widget, and needs the QApplication to exist already because
    // it dereferences qApp.
    void SetUp() override
    {
        // The application's own name, icon and icon theme, as the windows get them.
        KestrovaApp::describeApplication(*qApp);
    }
};

TEST_F(Screenshots, ThemeComponents)
{
    KestrovaTest::renderEveryLook([](const QString& suffix) {
        // The stage is drawn only for the light looks, since its picture carries no appearance in
        // its name. Cutting the six characters of "-light" leaves whatever follows them, so the
        // font sizes still get separate files.
        if (suffix.startsWith(QStringLiteral("-light"))) {
            std::unique_ptr<QWidget> stage(stageGallery());
            keep(*stage, QStringLiteral("theme-stage") + suffix.mid(int(qstrlen("-light"))));
        }
        std::unique_ptr<QWidget> page(surfaceGallery(QApplication::palette()));
        keep(*page, QStringLiteral("theme-surfaces") + suffix);
    });
}

// The windows the application really shows, over a root model with two shortcuts and a
// browser window connected to an in-memory server.
TEST_F(Screenshots, ApplicationWindows)
{
    KestrovaTest::renderEveryLook([](const QString& suffix) {
        // Destroyed last: the transfer queue's pool closes its connections in tasks of their
        // own once the model goes, and each holds the in-memory server until the event loop
        // has run it to its end.
        struct LetClosingTasksEnd {
            std::weak_ptr<KestrovaTest::FakeRemoteFileSystem> server;
            // The weak pointer does not keep the server alive, so it expires when the last closing
            // task lets go. Waiting also runs the event loop those tasks need. This happens on an
            // early return from a failed ASSERT too; if no server was ever assigned, the pointer
            // counts as expired at once.
            ~LetClosingTasksEnd() { EXPECT_TRUE(QTest::qWaitFor([&] { return server.expired(); }, 5000)); }
        } letClosingTasksEnd;
        KestrovaTest::WindowTestModel test;
        letClosingTasksEnd.server = test.server;
        test.server->addFolder(QStringLiteral("/home"));
        test.server->addFolder(QStringLiteral("/home/ann"));
        test.server->addFolder(QStringLiteral("/home/ann/site"));
        test.server->addFile(QStringLiteral("/home/ann/index.html"), "<html></html>");
        test.server->addFile(QStringLiteral("/home/ann/notes.txt"), "notes");
        const ServerConfig first = KestrovaTest::WindowTestModel::serverConfig(QStringLiteral("Studio"));
        const ServerConfig second = KestrovaTest::WindowTestModel::serverConfig(
            QStringLiteral("Archive"), QStringLiteral("ftp.example.org"), ServerProtocol::ftp);
        // Saving is a coroutine, and waitFor runs the event loop until it ends. A failed ASSERT
        // leaves only this pass of the lambda, so the other looks are still tried.
        ASSERT_TRUE(QCoro::waitFor(test.model->save(first, std::nullopt, std::nullopt)).has_value());
        ASSERT_TRUE(QCoro::waitFor(test.model->save(second, std::nullopt, std::nullopt)).has_value());
        // Has to come before the browser window opens: nothing later in the test enters a
        // password, it only waits for the connected screen.
        test.model->setCredentials(Credentials{QStringLiteral("secret"), std::nullopt}, first, false);

        // The shell and the prompter are declared before the manager that is built with them, so
        // they are destroyed after it.
        AppModelShell shell(test.model);
        MessageBoxQuitPrompter prompter;
        const std::unique_ptr<WindowManager> manager = makeAppWindowManager(test.model, shell, prompter);
        WindowManager& windows = *manager;
        windows.showStartWindow();
        auto* browser = qobject_cast<BrowserWindow*>(windows.openBrowserWindow(first.id));
        ASSERT_NE(browser, nullptr);
        // An EXPECT rather than an ASSERT, so a connection that fails or takes too long is
        // reported while the remaining pictures are still rendered.
        EXPECT_TRUE(QTest::qWaitFor([&] { return browser->screen() == BrowserWindow::Screen::browser; }, 5000));
        windows.showTransfersWindow();
        windows.showSettingsWindow();
        // Let the listing arrive and the new screen lay itself out.
        QTest::qWait(200);

        keep(*windows.startWindow(), QStringLiteral("app-shortcuts") + suffix);
        keep(*browser, QStringLiteral("app-browser") + suffix);
        keep(*windows.transfersWindow(), QStringLiteral("app-transfers") + suffix);
        keep(*windows.settingsWindow(), QStringLiteral("app-settings") + suffix);
        if (auto* settings = qobject_cast<SettingsWindow*>(windows.settingsWindow())) {
            settings->tabs()->setCurrentIndex(1);
            keep(*settings, QStringLiteral("app-settings-transfers") + suffix);
            settings->tabs()->setCurrentIndex(0);
        }

        // The server editor as New Shortcut opens it, for plain FTP (its warning shows).
        auto* start = qobject_cast<StartWindow*>(windows.startWindow());
        ASSERT_NE(start, nullptr);
        start->newShortcutButton()->click();
        // The editor pointer is tested before its visibility, because the condition may run before
        // the click has produced an editor.
        ASSERT_TRUE(QTest::qWaitFor([&] { return start->editor() && start->editor()->isVisible(); }, 3000));
        // The entry is found by its displayed name, so the order of the list does not matter. An
        // absent name would give -1, which clears the selection.
        start->editor()->protocolPicker()->setCurrentIndex(start->editor()->protocolPicker()->findText(displayName(ServerProtocol::ftp)));
        QTest::qWait(50);
        keep(*start->editor(), QStringLiteral("app-server-editor") + suffix);
        // A server field of blanks: the problem line shows.
        QTest::keyClicks(start->editor()->hostField(), QStringLiteral("  "));
        QTest::qWait(50);
        keep(*start->editor(), QStringLiteral("app-server-editor-problem") + suffix);
        start->editor()->close();

        // Get Info of one file with a long path.
        {
            // Filled in by hand instead of read from the server, with a fixed date so that the
            // picture does not change from run to run. The permissions are octal: 0644 means read
            // and write for the owner, read only for group and others.
            RemoteItem item;
            item.name = QStringLiteral("index.html");
            item.path = QStringLiteral("/home/ann/sites/northern-coast-holiday-cottages/public_html/archive/2019/index.html");
            item.kind = RemoteItem::Kind::file;
            item.size = 4200;
            item.permissions = 0644;
            item.owner = QStringLiteral("ann");
            item.group = QStringLiteral("www-data");
            item.modified = QDateTime(QDate(2026, 12, 18), QTime(14, 5, 9));
            GetInfoSheet info({item}, {});
            info.show();
            QTest::qWait(50);
            keep(info, QStringLiteral("app-get-info") + suffix);
        }
        QTest::qWait(50);
        // The browser commands follow the connected window in front; the File and Go menus as
        // they open over it.
        windows.commands().refresh();
        // Menus are picked by position, the first and, with index 3, the fourth, so reordering the
        // menu bar changes what is pictured. An entry without a submenu gives null.
        QMenu* file = browser->menuBar()->actions().first()->menu();
        ASSERT_NE(file, nullptr);
        // The menu is grabbed without being popped up, so nothing has sized it yet.
        file->adjustSize();
        keep(*file, QStringLiteral("menu-file") + suffix);
        QMenu* go = browser->menuBar()->actions().at(3)->menu();
        ASSERT_NE(go, nullptr);
        go->adjustSize();
        keep(*go, QStringLiteral("menu-go") + suffix);

        // The mirror sheet with a previewed plan: copies with their reasons, strays to remove.
        QTemporaryDir local;
        // Creates the parent folders first, since opening a file does not: "css/site.css" needs
        // "css". True means that the file opened and every byte was accepted; the file closes as
        // the lambda returns.
        const auto writeLocal = [&](const QString& relative, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(local.filePath(relative)).path());
            QFile file(local.filePath(relative));
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        // The two sides are made to differ in each way. This index.html has 39 bytes against 13 on
        // the server, the stylesheet and the photo exist only here, and notes.txt and the site
        // folder exist only on the server.
        ASSERT_TRUE(writeLocal(QStringLiteral("index.html"), "<html><body>A longer page</body></html>"));
        ASSERT_TRUE(writeLocal(QStringLiteral("css/site.css"), "body{}"));
        ASSERT_TRUE(writeLocal(
            QStringLiteral("photos from the summer trip to the northern coast/the long walk along the cliffs at sunset.jpg"), "jpeg"));
        browser->browserView()->toolbarAction(QStringLiteral("Mirror"))->trigger();
        // The cast gives null both when no sheet opened and when the open one is of another type.
        auto* mirror = qobject_cast<MirrorSheet*>(browser->browserView()->modal());
        ASSERT_NE(mirror, nullptr);
        QTest::qWait(50);
        keep(*mirror, QStringLiteral("app-mirror-empty") + suffix);
        // Both folders and the stray option are set before the preview is requested, so that the
        // plan is worked out from them.
        mirror->setLocalFolder(local.path());
        mirror->serverFolderField()->setText(QStringLiteral("/home/ann"));
        mirror->setDeleteStrays(true);
        mirror->previewButton()->click();
        // Waits for a plan to exist and for the scan to have ended. On a timeout the sheet's own
        // error text, if it has one, goes into the failure message.
        ASSERT_TRUE(QTest::qWaitFor([&] { return mirror->preview().has_value() && !mirror->isScanning(); }, 5000))
            << mirror->error().value_or(QString()).toStdString();
        keep(*mirror, QStringLiteral("app-mirror") + suffix);
        mirror->close();
    });
}

} // namespace
} // namespace Kestrova
