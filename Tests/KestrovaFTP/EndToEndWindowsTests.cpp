#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/AppModelShell.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Models/SecretStore.h"
#include "KestrovaFTP/QuitGuard.h"
#include "KestrovaFTP/Views/BrowserView.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/MirrorSheet.h"
#include "KestrovaFTP/Views/ServerEditorSheet.h"
#include "KestrovaFTP/Views/SettingsWindow.h"
#include "KestrovaFTP/Views/StartWindow.h"
#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransfersWindow.h"
#include "KestrovaFTP/WindowManager.h"
#include "Support/FaultProxy.h"
#include "Support/ProftpdServer.h"

// The application as a user meets it: the real root model on the keyring and files of its own,
// the real windows, a real FTP server reached through a proxy that can hold a transfer still.
namespace Kestrova {
namespace {

constexpr int generous = 30000;

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Typing, so the fields report the edit the way a user's keystrokes would.
void typeInto(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

struct Application {
    QTemporaryDir data;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<AppModelShell> shell;
    MessageBoxQuitPrompter prompter;
    std::unique_ptr<WindowManager> windows;
    int quits = 0;

    Application()
    {
        // The standard environment (keyring, real protocol clients, desktop openers) with its
        // files in a folder of this test.
        AppEnvironment environment = AppEnvironment::standard();
        const QString root = data.path();
        environment.openUserDefaults = [root] {
            return std::make_unique<QSettings>(root + QStringLiteral("/defaults.ini"), QSettings::IniFormat);
        };
        environment.knownHostsFile = [root] { return std::expected<QString, QString>(root + "/known-hosts.json"); };
        environment.shortcutsFile = [root] { return std::expected<QString, QString>(root + "/shortcuts.json"); };
        environment.editCacheRoot = [root] { return std::expected<QString, QString>(root + "/Edit"); };
        environment.previewCacheRoot = [root] { return std::expected<QString, QString>(root + "/Preview"); };
        model = AppModel::create(std::move(environment));
        shell = std::make_unique<AppModelShell>(model);
        auto factory = std::make_unique<AppWindowFactory>(model);
        AppWindowFactory* routes = factory.get();
        windows = std::make_unique<WindowManager>(*shell, std::move(factory), prompter);
        routes->setRoutes({[this](const QUuid& server) { windows->openBrowserWindow(server); },
                           [this] { windows->showTransfersWindow(); }});
        windows->setQuitAction([this] { ++quits; });
    }

    ~Application()
    {
        model->queue().cancelAll();
        EXPECT_TRUE(QTest::qWaitFor([&] { return shell->unfinishedWork().unfinishedTransfers == 0; }, generous));
        for (const auto& session : std::vector(model->editor().sessions()))
            model->editor().end(*session);
        for (const ServerConfig& config : QList<ServerConfig>(model->shortcuts()))
            model->remove(config);
        windows.reset();
        shell.reset();
        model.reset();
        // The pools and the editor's polling end in tasks of their own; let them finish.
        QTest::qWait(300);
    }

    StartWindow* startWindow() const { return qobject_cast<StartWindow*>(windows->startWindow()); }
};

TEST(EndToEndWindows, ShortcutConnectMirrorEditAndQuit)
{
    KestrovaTest::ProftpdServer server(KestrovaTest::ProftpdOptions{.implicitTls = false});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    KestrovaTest::FaultProxy proxy(server.ftpPort(), KestrovaTest::FaultProxy::Mode::ftp);
    const QString home = server.homeFolder();
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("mirror")));

    Application app;
    app.windows->showStartWindow();
    StartWindow* start = app.startWindow();
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->showsEmptyState());

    // A new shortcut, typed into the server editor; its password goes to the keyring.
    start->emptyStateButton()->click();
    ServerEditorSheet* editor = start->editor();
    ASSERT_NE(editor, nullptr);
    editor->protocolPicker()->setCurrentIndex(static_cast<int>(ServerProtocol::ftp));
    typeInto(editor->nameField(), QStringLiteral("Loopback site"));
    typeInto(editor->hostField(), QStringLiteral("127.0.0.1"));
    typeInto(editor->portField(), QString::number(proxy.port()));
    typeInto(editor->userField(), server.username());
    typeInto(editor->passwordField(), server.password());
    editor->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model->shortcuts().size() == 1; }, generous));
    const ServerConfig saved = app.model->shortcuts().front();
    EXPECT_EQ(saved.name, "Loopback site");
    EXPECT_EQ(saved.serverProtocol, ServerProtocol::ftp);
    EXPECT_EQ(saved.port, proxy.port());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stored = app.model->secrets().read(KeychainStore::Secret::password, saved.id);
            return stored && *stored == server.password();
        },
        generous))
        << "the password is in the keyring";
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->editor() == nullptr; }, generous));

    // Connect from the start window.
    start->setSelection(saved.id);
    ASSERT_TRUE(start->connectButton()->isVisible());
    start->connectButton()->click();
    auto* browser = qobject_cast<BrowserWindow*>(app.windows->browserWindow(saved.id));
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->screen() == BrowserWindow::Screen::browser; }, generous))
        << "screen " << static_cast<int>(browser->screen());
    BrowserView* view = browser->browserView();
    ASSERT_NE(view, nullptr);
    const std::shared_ptr<BrowserModel>& listing = browser->browser();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const RemoteItem& item : listing->items()) {
                if (item.name == QStringLiteral("mirror"))
                    return true;
            }
            return false;
        },
        generous));

    // Mirror a local folder up to the server, then the server folder down to an empty one.
    QTemporaryDir local;
    const QByteArray first = "first file\n";
    const QByteArray second = QByteArray(70000, 'k');
    ASSERT_TRUE(writeFile(local.filePath(QStringLiteral("up/a.txt")), first));
    ASSERT_TRUE(writeFile(local.filePath(QStringLiteral("up/nested/b.bin")), second));
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("down")));

    const auto mirror = [&](MirrorPlanner::Direction direction, const QString& localFolder) {
        view->toolbarAction(QStringLiteral("Mirror"))->trigger();
        auto* sheet = qobject_cast<MirrorSheet*>(view->modal());
        ASSERT_NE(sheet, nullptr);
        sheet->setDirection(direction);
        sheet->setLocalFolder(localFolder);
        typeInto(sheet->serverFolderField(), QStringLiteral("/mirror"));
        sheet->previewButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->preview().has_value() && !sheet->isScanning(); }, generous))
            << (sheet->error() ? sheet->error()->toStdString() : std::string());
        EXPECT_EQ(sheet->preview()->serverFolder, "/mirror");
        ASSERT_TRUE(sheet->mirrorButton()->isEnabled());
        QPointer<MirrorSheet> guard(sheet);
        sheet->mirrorButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull() || !guard->isVisible(); }, generous));
    };

    mirror(MirrorPlanner::Direction::upload, local.filePath(QStringLiteral("up")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return contents(home + "/mirror/a.txt") == first && contents(home + "/mirror/nested/b.bin") == second;
        },
        generous))
        << "both files are on the server";
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.shell->unfinishedWork().unfinishedTransfers == 0; }, generous));

    mirror(MirrorPlanner::Direction::download, local.filePath(QStringLiteral("down")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return contents(local.filePath("down/a.txt")) == first
                && contents(local.filePath("down/nested/b.bin")) == second;
        },
        generous))
        << "both files are back on this computer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.shell->unfinishedWork().unfinishedTransfers == 0; }, generous));

    // Edit a server file with the editor chosen in Settings: a script that appends a line.
    const QString script = app.data.filePath(QStringLiteral("append-line.sh"));
    ASSERT_TRUE(writeFile(script, "#!/bin/sh\nprintf 'added by the editor\\n' >> \"$1\"\n"));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    app.windows->showSettingsWindow();
    auto* settings = qobject_cast<SettingsWindow*>(app.windows->settingsWindow());
    ASSERT_NE(settings, nullptr);
    settings->setApplicationChooser([script](QWidget*, std::function<void(std::optional<QString>)> chosen) {
        chosen(script);
    });
    settings->chooseEditorButton()->click();
    ASSERT_EQ(app.model->settings().editorAppPath, script);

    ASSERT_TRUE(writeFile(home + "/notes.txt", "kept line\n"));
    view->reload();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const RemoteItem& item : listing->items()) {
                if (item.name == QStringLiteral("notes.txt"))
                    return true;
            }
            return false;
        },
        generous));
    listing->setSelection({QStringLiteral("/notes.txt")});
    ASSERT_EQ(listing->selectedItems().size(), 1u);
    app.windows->showTransfersWindow();
    auto* transfers = qobject_cast<TransfersWindow*>(app.windows->transfersWindow());
    ASSERT_NE(transfers, nullptr);
    QSignalSpy rowChanges(transfers->model(), &QAbstractItemModel::dataChanged);
    view->toolbarAction(QStringLiteral("Edit"))->trigger();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return contents(home + "/notes.txt") == "kept line\nadded by the editor\n"; }, generous))
        << "the saved copy was uploaded: " << contents(home + "/notes.txt").toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.shell->unfinishedWork().unfinishedTransfers == 0; }, generous));
    EXPECT_EQ(app.shell->unfinishedWork().openEditSessions, 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QList<QVariant>& change : rowChanges) {
                if (transfers->model()->session(change[0].value<QModelIndex>().row()) != nullptr)
                    return true;
            }
            return false;
        },
        generous))
        << "the edit session's row follows its upload";

    // Quit with a download held still by the proxy: the guard asks, and Quit quits.
    ASSERT_TRUE(writeFile(home + "/large.bin", QByteArray(1 << 20, 'x')));
    proxy.addFault({.channel = KestrovaTest::FaultProxy::Channel::data,
        .direction = KestrovaTest::FaultProxy::Direction::toClient,
        .afterBytes = 4096,
        .action = KestrovaTest::FaultProxy::Action::stall});
    auto job = app.model->queue().enqueueFile(TransferJob::Direction::download, saved, QStringLiteral("/large.bin"),
        local.filePath(QStringLiteral("large.bin")), 1 << 20, std::nullopt, ConflictPolicy::replace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->state().isActive(); }, generous));
    EXPECT_GE(app.shell->unfinishedWork().unfinishedTransfers, 1);

    QWidget* front = app.windows->startWindow();
    app.windows->requestQuit();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
                    box = candidate;
            }
            if (!box) {
                for (QWidget* window : {front, static_cast<QWidget*>(browser)}) {
                    for (auto* candidate : window->findChildren<QMessageBox*>()) {
                        if (candidate->isVisible())
                            box = candidate;
                    }
                }
            }
            return box != nullptr;
        },
        generous));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Quit KestrovaFTP?");
    EXPECT_TRUE(box->informativeText().startsWith("1 transfer is not finished and will stop."))
        << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().contains("1 file is open for editing."))
        << box->informativeText().toStdString();
    EXPECT_EQ(app.quits, 0) << "nothing quits before the answer";
    QPushButton* quit = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Quit")
            quit = qobject_cast<QPushButton*>(button);
    }
    ASSERT_NE(quit, nullptr);
    quit->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, generous));
}

} // namespace
} // namespace Kestrova
