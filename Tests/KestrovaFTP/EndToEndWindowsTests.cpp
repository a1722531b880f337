#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include "KestrovaCore/Model/AppIdentifier.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "KestrovaFTP/AppModelShell.h"
#include "KestrovaFTP/KestrovaApp.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Models/SecretStore.h"
#include "KestrovaFTP/QuitGuard.h"
#include "KestrovaFTP/Views/BrowserView.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/FileTableModel.h"
#include "KestrovaFTP/Views/FileTableView.h"
#include "KestrovaFTP/Views/MirrorSheet.h"
#include "KestrovaFTP/Views/ServerEditorSheet.h"
#include "KestrovaFTP/Views/SettingsWindow.h"
#include "KestrovaFTP/Views/StartWindow.h"
#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransfersWindow.h"
#include "KestrovaFTP/WindowManager.h"
#include "Support/EnvironmentFolder.h"
#include "Support/FaultProxy.h"
#include "Support/ProftpdServer.h"
#include "Support/RunTask.h"
#include "Support/SshdServer.h"
#include "Support/Typing.h"

// The application as a user meets it: the real root model on the keyring and files of its own,
// the real windows, and a real server, ProFTPD's FTP or OpenSSH's SFTP, reached through a proxy
// that can hold a transfer still. One scenario, run against each; the server's folder on disk
// is the judge.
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
        KestrovaTest::keepFilesIn(environment, data.path());
        model = AppModel::create(std::move(environment));
        shell = std::make_unique<AppModelShell>(model);
        windows = makeAppWindowManager(model, *shell, prompter);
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

// The server of one run of the scenario, reached through a proxy that can hold a download
// still. The scenario works in a folder of its own inside the folder the login starts in.
struct ServerSide {
    ServerProtocol serverProtocol = ServerProtocol::ftp;
    QString username;
    QString password;
    // The server's path of the folder the login starts in, the name of the scenario's folder
    // there, and that folder on this computer's disk.
    QString startFolder;
    QString ownName;
    QString diskFolder;
    // Files the test puts on the server are given to the login user (sshd's users are real
    // accounts; ProFTPD's virtual user has the test's own uid).
    std::optional<std::pair<uid_t, gid_t>> owner;
    // A fault that holds every download from now on after part of a file of `heldFileSize`.
    KestrovaTest::FaultProxy::Fault holdDownloads;
    int heldFileSize = 0;

    std::unique_ptr<KestrovaTest::ProftpdServer> proftpd;
    std::unique_ptr<KestrovaTest::SshdServer> sshd;
    std::unique_ptr<KestrovaTest::FaultProxy> proxy;

    ~ServerSide()
    {
        if (sshd)
            QDir(diskFolder).removeRecursively();
    }

    QString serverFolder() const
    {
        return (startFolder == QStringLiteral("/") ? QString() : startFolder) + QLatin1Char('/') + ownName;
    }

    QString serverPath(const QString& relative) const { return serverFolder() + QLatin1Char('/') + relative; }
    QString diskPath(const QString& relative) const { return diskFolder + QLatin1Char('/') + relative; }

    bool giveToUser(const QString& path) const
    {
        return !owner || ::chown(QFile::encodeName(path).constData(), owner->first, owner->second) == 0;
    }

    bool makeFolder(const QString& relative) const
    {
        const QString path = relative.isEmpty() ? diskFolder : diskPath(relative);
        return QDir().mkpath(path) && giveToUser(path);
    }

    bool putFile(const QString& relative, const QByteArray& bytes) const
    {
        return writeFile(diskPath(relative), bytes) && giveToUser(diskPath(relative));
    }

    std::string log() const
    {
        return (proftpd ? proftpd->log() : sshd ? sshd->log() : QString()).toStdString();
    }
};

// ProFTPD's plain FTP: the user is confined to a temporary home, "/" on the server. The proxy
// follows the passive data connections, so a download is held on its own data connection.
std::unique_ptr<ServerSide> startProftpd()
{
    auto side = std::make_unique<ServerSide>();
    side->proftpd = std::make_unique<KestrovaTest::ProftpdServer>(KestrovaTest::ProftpdOptions{.implicitTls = false});
    if (!side->proftpd->isRunning())
        return side;
    side->serverProtocol = ServerProtocol::ftp;
    side->username = side->proftpd->username();
    side->password = side->proftpd->password();
    side->startFolder = QStringLiteral("/");
    side->ownName = QStringLiteral("site");
    side->diskFolder = side->proftpd->homeFolder() + QStringLiteral("/site");
    side->proxy = std::make_unique<KestrovaTest::FaultProxy>(side->proftpd->ftpPort(), KestrovaTest::FaultProxy::Mode::ftp);
    side->holdDownloads = {.channel = KestrovaTest::FaultProxy::Channel::data,
        .direction = KestrovaTest::FaultProxy::Direction::toClient,
        .afterBytes = 4096,
        .action = KestrovaTest::FaultProxy::Action::stall};
    side->heldFileSize = 1 << 20;
    return side;
}

// OpenSSH's SFTP with a password login as a real local user, starting in the user's home; the
// scenario's folder has a name of its own there (other tests use the same account). A session
// is one TCP connection, so the download is held on its connection once that has carried 2 MiB
// to the client: far more than the listings, the mirror and the edit put through any
// connection before, and a quarter of the held file.
std::unique_ptr<ServerSide> startSshd(const KestrovaTest::TestUser& user)
{
    auto side = std::make_unique<ServerSide>();
    side->sshd = std::make_unique<KestrovaTest::SshdServer>();
    const passwd* account = ::getpwnam(user.name.toLocal8Bit().constData());
    if (!side->sshd->isRunning() || account == nullptr)
        return side;
    side->serverProtocol = ServerProtocol::sftp;
    side->username = user.name;
    side->password = user.password;
    side->startFolder = QString::fromLocal8Bit(account->pw_dir);
    side->ownName = QStringLiteral("e2e-windows-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    side->diskFolder = side->startFolder + QLatin1Char('/') + side->ownName;
    side->owner = std::pair{account->pw_uid, account->pw_gid};
    side->proxy = std::make_unique<KestrovaTest::FaultProxy>(side->sshd->port());
    side->holdDownloads = {.channel = KestrovaTest::FaultProxy::Channel::control,
        .direction = KestrovaTest::FaultProxy::Direction::toClient,
        .afterBytes = 2 << 20,
        .action = KestrovaTest::FaultProxy::Action::stall};
    side->heldFileSize = 8 << 20;
    return side;
}

// Brings a window to the front with the keyboard focus, as a click on it does: on a real X
// server without a window manager nothing activates a new window, and window shortcuts such as
// Return reach only the active one.
bool activate(QWidget* window)
{
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, 5000);
}

// The browser window's file table and a user's clicks on its rows.
class Table {
public:
    explicit Table(BrowserWindow* window) : window_(window) {}

    FileTableView* view() const { return window_->browserView()->table(); }

    int rowOf(const QString& name) const
    {
        FileTableModel* rows = view()->rows();
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->itemAt(row)->name == name)
                return row;
        }
        return -1;
    }

    // The folder at `path` is listed with every one of `names` in it.
    bool waitForListing(const QString& path, const QStringList& names) const
    {
        const bool listed = QTest::qWaitFor(
            [&] {
                return window_->browser()->path() == path && !window_->browser()->isLoading()
                    && std::ranges::all_of(names, [&](const QString& name) { return rowOf(name) >= 0; });
            },
            generous);
        if (!listed)
            ADD_FAILURE() << "listing of " << path.toStdString() << " lacks " << names.join(", ").toStdString()
                          << "; at " << window_->browser()->path().toStdString();
        return listed;
    }

    void click(const QString& name) const
    {
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, rowCentre(name));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto selected = window_->browser()->selectedItems();
                return selected.size() == 1 && selected.front().name == name;
            },
            2000))
            << "selecting " << name.toStdString();
    }

    void doubleClick(const QString& name) const
    {
        QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, rowCentre(name));
    }

private:
    QPoint rowCentre(const QString& name) const
    {
        const QModelIndex index = view()->model()->index(rowOf(name), 0);
        view()->scrollTo(index);
        return view()->visualRect(index).center();
    }

    BrowserWindow* window_;
};

std::string nameOf(const testing::TestParamInfo<ServerProtocol>& info)
{
    return info.param == ServerProtocol::sftp ? "SftpOnOpenSsh" : "PlainFtpOnProftpd";
}

} // namespace

// The protocol by name in test names and failure messages.
void PrintTo(ServerProtocol serverProtocol, std::ostream* stream)
{
    *stream << displayName(serverProtocol).toStdString();
}

namespace {

class EndToEndWindows : public testing::TestWithParam<ServerProtocol> {};

TEST_P(EndToEndWindows, ShortcutConnectMirrorEditAndQuit)
{
    std::unique_ptr<ServerSide> server;
    if (GetParam() == ServerProtocol::sftp) {
        const auto user = KestrovaTest::SshdServer::passwordUser();
        if (!user)
            GTEST_SKIP() << "password logins need a local user, which needs root";
        server = startSshd(*user);
    } else {
        server = startProftpd();
    }
    ASSERT_TRUE(server->proxy && server->proxy->isRunning()) << server->log();
    ASSERT_TRUE(server->makeFolder({}));
    ASSERT_TRUE(server->makeFolder(QStringLiteral("mirror")));

    Application app;
    app.windows->showStartWindow();
    StartWindow* start = app.startWindow();
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->showsEmptyState());

    // A new shortcut, typed into the server editor; its password goes to the keyring.
    start->emptyStateButton()->click();
    ServerEditorSheet* editor = start->editor();
    ASSERT_NE(editor, nullptr);
    editor->protocolPicker()->setCurrentIndex(static_cast<int>(server->serverProtocol));
    KestrovaTest::typeInto(editor->nameField(), QStringLiteral("Loopback site"));
    KestrovaTest::typeInto(editor->hostField(), QStringLiteral("127.0.0.1"));
    KestrovaTest::typeInto(editor->portField(), QString::number(server->proxy->port()));
    KestrovaTest::typeInto(editor->userField(), server->username);
    if (editor->methodPicker()->isVisible())
        editor->methodPicker()->setCurrentIndex(static_cast<int>(AuthMethod::password));
    KestrovaTest::typeInto(editor->passwordField(), server->password);
    editor->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model->shortcuts().size() == 1; }, generous));
    const ServerConfig saved = app.model->shortcuts().front();
    EXPECT_EQ(saved.name, "Loopback site");
    EXPECT_EQ(saved.serverProtocol, server->serverProtocol);
    EXPECT_EQ(saved.port, server->proxy->port());
    EXPECT_EQ(saved.authMethod, AuthMethod::password);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stored = app.model->secrets().read(KeychainStore::Secret::password, saved.id);
            return stored && *stored == server->password;
        },
        generous))
        << "the password is in the keyring";
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->editor() == nullptr; }, generous));

    // Connect from the start window; an SSH server's key is met for the first time and trusted
    // with Return. The password comes from the keyring: nothing asks for it.
    start->setSelection(saved.id);
    ASSERT_TRUE(start->connectButton()->isVisible());
    start->connectButton()->click();
    auto* browser = qobject_cast<BrowserWindow*>(app.windows->browserWindow(saved.id));
    ASSERT_NE(browser, nullptr);
    int trustPrompts = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (browser->screen() == BrowserWindow::Screen::trust && browser->screenWidget()->isVisible()
                && activate(browser)) {
                ++trustPrompts;
                QTest::keyClick(browser, Qt::Key_Return);
            }
            return browser->screen() == BrowserWindow::Screen::browser || browser->screen() == BrowserWindow::Screen::failure
                || browser->screen() == BrowserWindow::Screen::password;
        },
        generous));
    ASSERT_EQ(browser->screen(), BrowserWindow::Screen::browser) << "screen " << static_cast<int>(browser->screen());
    EXPECT_EQ(trustPrompts, server->serverProtocol == ServerProtocol::sftp ? 1 : 0);
    EXPECT_EQ(app.model->trustStore()->contents().records.size(), static_cast<std::size_t>(trustPrompts));
    BrowserView* view = browser->browserView();
    ASSERT_NE(view, nullptr);

    // Into the scenario's folder with a double-click.
    Table table(browser);
    ASSERT_TRUE(table.waitForListing(server->startFolder, {server->ownName}));
    table.doubleClick(server->ownName);
    ASSERT_TRUE(table.waitForListing(server->serverFolder(), {QStringLiteral("mirror")}));

    // Mirror a local folder up to the server, then the server folder down to an empty one.
    QTemporaryDir local;
    const QByteArray first = "first file\n";
    const QByteArray second = QByteArray(70000, 'k');
    ASSERT_TRUE(writeFile(local.filePath(QStringLiteral("up/a.txt")), first));
    ASSERT_TRUE(writeFile(local.filePath(QStringLiteral("up/nested/b.bin")), second));
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("down")));
    const QString serverMirror = server->serverPath(QStringLiteral("mirror"));

    const auto mirror = [&](MirrorPlanner::Direction direction, const QString& localFolder) {
        view->toolbarAction(QStringLiteral("Mirror"))->trigger();
        auto* sheet = qobject_cast<MirrorSheet*>(view->modal());
        ASSERT_NE(sheet, nullptr);
        sheet->setDirection(direction);
        sheet->setLocalFolder(localFolder);
        KestrovaTest::typeInto(sheet->serverFolderField(), serverMirror);
        sheet->previewButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->preview().has_value() && !sheet->isScanning(); }, generous))
            << (sheet->error() ? sheet->error()->toStdString() : std::string());
        EXPECT_EQ(sheet->preview()->serverFolder, serverMirror);
        ASSERT_TRUE(sheet->mirrorButton()->isEnabled());
        QPointer<MirrorSheet> guard(sheet);
        sheet->mirrorButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull() || !guard->isVisible(); }, generous));
    };

    mirror(MirrorPlanner::Direction::upload, local.filePath(QStringLiteral("up")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return contents(server->diskPath("mirror/a.txt")) == first
                && contents(server->diskPath("mirror/nested/b.bin")) == second;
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

    // Settings: downloads go to a folder of this test; the editor is a script that appends a line.
    const QString downloads = local.filePath(QStringLiteral("downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    const QString script = app.data.filePath(QStringLiteral("append-line.sh"));
    ASSERT_TRUE(writeFile(script, "#!/bin/sh\nprintf 'added by the editor\\n' >> \"$1\"\n"));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    app.windows->showSettingsWindow();
    auto* settings = qobject_cast<SettingsWindow*>(app.windows->settingsWindow());
    ASSERT_NE(settings, nullptr);
    settings->setFolderChooser([downloads](QWidget*, std::function<void(std::optional<QString>)> chosen) {
        chosen(downloads);
    });
    settings->setApplicationChooser([script](QWidget*, std::function<void(std::optional<QString>)> chosen) {
        chosen(script);
    });
    settings->chooseDownloadFolderButton()->click();
    settings->chooseEditorButton()->click();
    ASSERT_EQ(app.model->settings().downloadFolderPath, downloads);
    ASSERT_EQ(app.model->settings().editorAppPath, script);

    // Edit a server file with that editor: the saved copy goes back to the server.
    ASSERT_TRUE(server->putFile(QStringLiteral("notes.txt"), "kept line\n"));
    view->reload();
    ASSERT_TRUE(table.waitForListing(server->serverFolder(), {QStringLiteral("notes.txt")}));
    table.click(QStringLiteral("notes.txt"));
    app.windows->showTransfersWindow();
    auto* transfers = qobject_cast<TransfersWindow*>(app.windows->transfersWindow());
    ASSERT_NE(transfers, nullptr);
    QSignalSpy rowChanges(transfers->model(), &QAbstractItemModel::dataChanged);
    view->toolbarAction(QStringLiteral("Edit"))->trigger();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return contents(server->diskPath("notes.txt")) == "kept line\nadded by the editor\n"; }, generous))
        << "the saved copy was uploaded: " << contents(server->diskPath("notes.txt")).toStdString();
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

    // A download from the toolbar, held still by the proxy part of the way through.
    const QByteArray large(server->heldFileSize, 'x');
    ASSERT_TRUE(server->putFile(QStringLiteral("large.bin"), large));
    view->reload();
    ASSERT_TRUE(table.waitForListing(server->serverFolder(), {QStringLiteral("large.bin")}));
    table.click(QStringLiteral("large.bin"));
    server->proxy->addFault(server->holdDownloads);
    view->toolbarAction(QStringLiteral("Download"))->trigger();
    const QString largePath = server->serverPath(QStringLiteral("large.bin"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return server->proxy->faultsActed() >= 1
                && std::ranges::any_of(app.model->queue().jobs(), [&](const auto& job) {
                       return job->remotePath() == largePath && job->state().isActive();
                   });
        },
        generous))
        << "the download is under way and held";
    EXPECT_EQ(app.shell->unfinishedWork().unfinishedTransfers, 1);

    // Quit: the guard asks, and Quit quits.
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

    // What the server holds afterwards: what the gestures put there, and nothing else.
    const auto names = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    };
    EXPECT_EQ(names(server->diskFolder),
        (QStringList{QStringLiteral("large.bin"), QStringLiteral("mirror"), QStringLiteral("notes.txt")}));
    EXPECT_EQ(names(server->diskPath(QStringLiteral("mirror"))), (QStringList{QStringLiteral("a.txt"), QStringLiteral("nested")}));
    EXPECT_EQ(names(server->diskPath(QStringLiteral("mirror/nested"))), QStringList{QStringLiteral("b.bin")});
    EXPECT_EQ(contents(server->diskPath(QStringLiteral("large.bin"))), large) << "a download leaves the server's file alone";
    if (HasFailure())
        std::cerr << server->log() << browser->browser()->transcript()->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, EndToEndWindows, testing::Values(ServerProtocol::ftp, ServerProtocol::sftp), nameOf);

// Quitting in the middle of a download, as the application itself does it: its event loop,
// the quit question answered with Quit, then the end of main(). A thread of ours still inside
// libssh2 or libcurl when exit() tears OpenSSL down crashes the process, and a client that no
// one closed is a leak; so the quit runs in a child copy of this program under the sanitizers,
// and only its exit status and its own checks count.
constexpr char quitProtocolVariable[] = "KESTROVA_QUIT_DURING_DOWNLOAD";

class EndToEndQuit : public testing::TestWithParam<ServerProtocol> {};

// The threads of this process whose names (as the kernel keeps them: 15 characters) start so.
QStringList threadsNamed(const QString& prefix)
{
    QStringList named;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString name = QString::fromLocal8Bit(contents(tasks.filePath(task + QStringLiteral("/comm")))).trimmed();
        if (name.startsWith(prefix))
            named.append(name);
    }
    return named;
}

TEST_P(EndToEndQuit, QuitDuringADownloadEndsTheProcessCleanlyAndKeepsThePartialFile)
{
    if (GetParam() == ServerProtocol::sftp && !KestrovaTest::SshdServer::passwordUser())
        GTEST_SKIP() << "password logins need a local user, which needs root";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(quitProtocolVariable), storedName(GetParam()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"),
            QStringLiteral("--gtest_filter=EndToEndQuitChild.DISABLED_QuitDuringADownload")});
    const bool finished = child.waitForFinished(180'000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const std::string output = QString::fromLocal8Bit(child.readAll()).toStdString();
    ASSERT_TRUE(finished) << "the application did not end\n" << output;
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Servers, EndToEndQuit, testing::Values(ServerProtocol::ftp, ServerProtocol::sftp), nameOf);

TEST(EndToEndQuitChild, DISABLED_QuitDuringADownload)
{
    const auto serverProtocol = serverProtocolFromStoredName(qEnvironmentVariable(quitProtocolVariable));
    ASSERT_TRUE(serverProtocol.has_value());
    std::unique_ptr<ServerSide> server;
    if (*serverProtocol == ServerProtocol::sftp) {
        const auto user = KestrovaTest::SshdServer::passwordUser();
        ASSERT_TRUE(user.has_value());
        server = startSshd(*user);
    } else {
        server = startProftpd();
    }
    ASSERT_TRUE(server->proxy && server->proxy->isRunning()) << server->log();
    ASSERT_TRUE(server->makeFolder({}));
    const QByteArray large(server->heldFileSize, 'x');
    ASSERT_TRUE(server->putFile(QStringLiteral("large.bin"), large));
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("large.bin"));

    QTemporaryDir data;
    AppEnvironment environment = AppEnvironment::standard();
    KestrovaTest::keepFilesIn(environment, data.path());
    auto model = AppModel::create(std::move(environment));
    ServerConfig config = ServerConfig::make(QUuid::createUuid(), QStringLiteral("Loopback site"),
        server->serverProtocol, QStringLiteral("127.0.0.1"), server->proxy->port(), server->username,
        AuthMethod::password, std::nullopt, server->serverFolder(), true, {}, {});
    ASSERT_TRUE(KestrovaTest::runTask(model->save(config, server->password, std::nullopt)));

    auto application = std::make_unique<KestrovaApp>(model);
    KestrovaApp& app = *application;
    app.start();
    // The user's part, from inside the application's own event loop: a browser window on the
    // server, a download held still part of the way through, and Quit.
    bool quitChosen = false;
    const auto useTheApplication = [&] {
        auto* browser = qobject_cast<BrowserWindow*>(app.windows().openBrowserWindow(config.id));
        ASSERT_NE(browser, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (browser->screen() == BrowserWindow::Screen::trust && browser->screenWidget()->isVisible()
                    && activate(browser))
                    QTest::keyClick(browser, Qt::Key_Return);
                return browser->screen() == BrowserWindow::Screen::browser
                    && !browser->browser()->isLoading() && browser->browser()->path() == server->serverFolder();
            },
            generous))
            << "screen " << static_cast<int>(browser->screen());

        server->proxy->addFault(server->holdDownloads);
        const auto job = model->queue().enqueueFile(TransferJob::Direction::download, config,
            server->serverPath("large.bin"), target, large.size(), std::nullopt, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return server->proxy->faultsActed() >= 1 && job->state().isActive()
                    && QFileInfo::exists(LocalPathSafety::partialPath(target));
            },
            generous))
            << "the download is under way and held";
        // The pool has its credentials by now; the keyring is left as it was found.
        (void)model->secrets().remove(KeychainStore::Secret::password, config.id);

        app.windows().requestQuit();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    for (auto* candidate : window->findChildren<QMessageBox*>()) {
                        if (candidate->isVisible())
                            box = candidate;
                    }
                }
                return box != nullptr;
            },
            generous));
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == "Quit") {
                quitChosen = true;
                button->click();
            }
        }
    };
    QTimer::singleShot(0, &app, [&] {
        useTheApplication();
        // A step that failed leaves the loop waiting for nothing: end it.
        if (!quitChosen)
            QCoreApplication::exit(1);
    });
    const int status = app.exec();
    // What main() does next: the application and its root model go.
    application.reset();
    model.reset();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(quitChosen);
    const QStringList clientThreads = threadsNamed(QLatin1String(AppIdentifier).left(15));
    EXPECT_TRUE(clientThreads.isEmpty()) << "protocol client threads outlive the application: "
                                         << clientThreads.join(QStringLiteral(", ")).toStdString();
    const QFileInfo partial(LocalPathSafety::partialPath(target));
    EXPECT_TRUE(partial.exists()) << "the partial file is kept for the next download";
    EXPECT_LT(partial.size(), large.size());
    EXPECT_FALSE(QFileInfo::exists(target));
    if (HasFailure())
        std::cerr << server->log();
}

} // namespace
} // namespace Kestrova
