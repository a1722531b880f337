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
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "KestrovaFTP/Views/ThemeButtons.h"
#include "KestrovaFTP/Views/ThemeIcons.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/ThemeSurfaces.h"
#include "KestrovaFTP/AppModelShell.h"
#include "KestrovaFTP/KestrovaApp.h"
#include "KestrovaFTP/Views/BrowserView.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/MirrorSheet.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/WindowTestModel.h"
#include "KestrovaFTP/WindowManager.h"

// Renders every theme component and every window of the shell, light and dark. With
// KESTROVA_SCREENSHOT_DIR set the pictures are written there as PNG files to be looked at;
// without it they are only rendered, which still catches a component that paints nothing.
namespace Kestrova {
namespace {

using namespace Theme;

QPalette lightPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(45, 45, 48);
    const QColor text(235, 235, 235);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    // No etched highlight under disabled text, as dark desktop palettes have it.
    palette.setColor(QPalette::Light, window);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    return palette;
}

struct Appearances {
    const char* name;
    QPalette palette;
};

// Writes the picture when asked to, and checks it shows more than one colour.
void keep(QWidget& widget, const QString& name)
{
    widget.ensurePolished();
    if (widget.layout() != nullptr)
        widget.layout()->activate();
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    bool varied = false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height() && !varied; y += 3) {
        for (int x = 0; x < image.width() && !varied; x += 3)
            varied = image.pixel(x, y) != first;
    }
    EXPECT_TRUE(varied) << name.toStdString() << " is blank";
    const QByteArray folder = qgetenv("KESTROVA_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
        image.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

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
    for (const bool highlighted : {false, true}) {
        auto* row = new GlassCard(12, highlighted);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 8, 12, 8);
        rowLayout->addWidget(new ServerBadge(highlighted ? ServerProtocol::sftp : ServerProtocol::ftp, 38));
        rowLayout->addWidget(new QLabel(highlighted ? QStringLiteral("Selected shortcut") : QStringLiteral("Plain shortcut")));
        rowLayout->addStretch();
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

QWidget* surfaceGallery(const QPalette& palette)
{
    auto* page = new QWidget;
    page->setPalette(palette);
    page->setAutoFillBackground(true);
    page->resize(640, 380);
    auto* layout = new QGridLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    int row = 0;
    int column = 0;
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
    for (const std::optional<double> value : {std::optional<double>(0.0), std::optional<double>(0.01), std::optional<double>(0.5),
                                              std::optional<double>(1.2), std::optional<double>()}) {
        auto* label = new QLabel(SwirlProgress(value).accessibleValueText());
        layout->addWidget(label, row, 0);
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

class ScreenshotModel final : public ShellModel {
public:
    bool showsHiddenFiles() const override { return true; }
    void setShowsHiddenFiles(bool) override {}
    UnfinishedWork unfinishedWork() const override { return {}; }
};

class Screenshots : public testing::Test {
protected:
    void SetUp() override
    {
        previousStyle = QApplication::style()->name();
        previousPalette = QApplication::palette();
        QApplication::setStyle(QStringLiteral("Fusion"));
        // The application's own name, icon and icon theme, as the windows get them.
        KestrovaApp::describeApplication(*qApp);
        setReduceMotion(true); // a still ring, so every picture is the same
    }
    void TearDown() override
    {
        setReduceMotion(false);
        QApplication::setPalette(previousPalette);
        QApplication::setStyle(previousStyle);
    }

    QString previousStyle;
    QPalette previousPalette;
};

TEST_F(Screenshots, ThemeComponents)
{
    std::unique_ptr<QWidget> stage(stageGallery());
    keep(*stage, QStringLiteral("theme-stage"));
    for (const Appearances& appearance : {Appearances{"light", lightPalette()}, Appearances{"dark", darkPalette()}}) {
        QApplication::setPalette(appearance.palette);
        std::unique_ptr<QWidget> page(surfaceGallery(appearance.palette));
        keep(*page, QStringLiteral("theme-surfaces-") + appearance.name);
    }
}

TEST_F(Screenshots, Windows)
{
    for (const Appearances& appearance : {Appearances{"light", lightPalette()}, Appearances{"dark", darkPalette()}}) {
        QApplication::setPalette(appearance.palette);
        ScreenshotModel model;
        MessageBoxQuitPrompter prompter;
        WindowManager windows(model, std::make_unique<PlaceholderWindowFactory>(), prompter);
        windows.showStartWindow();
        QWidget* browser = windows.openBrowserWindow(QUuid(QStringLiteral("{6f1c9a55-2a4e-4a53-9a3c-0c1f6f0e2b11}")));
        windows.showTransfersWindow();
        windows.showSettingsWindow();
        const QString suffix = QLatin1Char('-') + QLatin1String(appearance.name);
        keep(*windows.startWindow(), QStringLiteral("window-shortcuts") + suffix);
        keep(*browser, QStringLiteral("window-browser") + suffix);
        keep(*windows.transfersWindow(), QStringLiteral("window-transfers") + suffix);
        keep(*windows.settingsWindow(), QStringLiteral("window-settings") + suffix);

        // The File menu as it opens over a browser window.
        auto* mainWindow = qobject_cast<QMainWindow*>(browser);
        ASSERT_NE(mainWindow, nullptr);
        QMenu* file = mainWindow->menuBar()->actions().first()->menu();
        ASSERT_NE(file, nullptr);
        windows.commands().refresh();
        file->adjustSize();
        keep(*file, QStringLiteral("menu-file") + suffix);
        QMenu* go = mainWindow->menuBar()->actions().at(3)->menu();
        go->adjustSize();
        keep(*go, QStringLiteral("menu-go") + suffix);
    }
}

// The windows the application really shows, over a root model with two shortcuts and a
// browser window connected to an in-memory server.
TEST_F(Screenshots, ApplicationWindows)
{
    for (const Appearances& appearance : {Appearances{"light", lightPalette()}, Appearances{"dark", darkPalette()}}) {
        QApplication::setPalette(appearance.palette);
        // Destroyed last: the transfer queue's pool closes its connections in tasks of their
        // own once the model goes, and each holds the in-memory server until the event loop
        // has run it to its end.
        struct LetClosingTasksEnd {
            std::weak_ptr<KestrovaTest::FakeRemoteFileSystem> server;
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
        ASSERT_TRUE(QCoro::waitFor(test.model->save(first, std::nullopt, std::nullopt)).has_value());
        ASSERT_TRUE(QCoro::waitFor(test.model->save(second, std::nullopt, std::nullopt)).has_value());
        test.model->setCredentials(Credentials{QStringLiteral("secret"), std::nullopt}, first, false);

        AppModelShell shell(test.model);
        MessageBoxQuitPrompter prompter;
        const std::unique_ptr<WindowManager> manager = makeAppWindowManager(test.model, shell, prompter);
        WindowManager& windows = *manager;
        windows.showStartWindow();
        auto* browser = qobject_cast<BrowserWindow*>(windows.openBrowserWindow(first.id));
        ASSERT_NE(browser, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return browser->screen() == BrowserWindow::Screen::browser; }, 5000));
        windows.showTransfersWindow();
        windows.showSettingsWindow();
        // Let the listing arrive and the new screen lay itself out.
        QTest::qWait(200);

        const QString suffix = QLatin1Char('-') + QLatin1String(appearance.name);
        keep(*windows.startWindow(), QStringLiteral("app-shortcuts") + suffix);
        keep(*browser, QStringLiteral("app-browser") + suffix);
        keep(*windows.transfersWindow(), QStringLiteral("app-transfers") + suffix);
        keep(*windows.settingsWindow(), QStringLiteral("app-settings") + suffix);
        // The browser commands follow the connected window in front.
        windows.commands().refresh();

        // The mirror sheet with a previewed plan: copies with their reasons, strays to remove.
        QTemporaryDir local;
        const auto writeLocal = [&](const QString& relative, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(local.filePath(relative)).path());
            QFile file(local.filePath(relative));
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        ASSERT_TRUE(writeLocal(QStringLiteral("index.html"), "<html><body>A longer page</body></html>"));
        ASSERT_TRUE(writeLocal(QStringLiteral("css/site.css"), "body{}"));
        ASSERT_TRUE(writeLocal(
            QStringLiteral("photos from the summer trip to the northern coast/the long walk along the cliffs at sunset.jpg"), "jpeg"));
        browser->browserView()->toolbarAction(QStringLiteral("Mirror"))->trigger();
        auto* mirror = qobject_cast<MirrorSheet*>(browser->browserView()->modal());
        ASSERT_NE(mirror, nullptr);
        mirror->setLocalFolder(local.path());
        mirror->serverFolderField()->setText(QStringLiteral("/home/ann"));
        mirror->setDeleteStrays(true);
        mirror->previewButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return mirror->preview().has_value() && !mirror->isScanning(); }, 5000))
            << mirror->error().value_or(QString()).toStdString();
        keep(*mirror, QStringLiteral("app-mirror") + suffix);
        mirror->close();
    }
}

} // namespace
} // namespace Kestrova
