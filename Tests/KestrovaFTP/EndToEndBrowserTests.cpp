// The whole application against real servers, driven through its windows: the root model with
// its standard environment (data, settings and caches in temporary XDG folders), the window
// manager and factory, and a browser window on OpenSSH's SFTP, ProFTPD's plain FTP and its
// explicit FTPS. Every step is a user's gesture on a widget; the server's folder on disk is
// the judge.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileSystemModel>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "KestrovaCore/Transfers/TransferJob.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "KestrovaFTP/AppModelShell.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Views/BrowserView.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/FileTableModel.h"
#include "KestrovaFTP/Views/FileTableView.h"
#include "KestrovaFTP/Views/GetInfoSheet.h"
#include "KestrovaFTP/Views/NameSheet.h"
#include "KestrovaFTP/Views/PasswordPrompt.h"
#include "KestrovaFTP/Views/StageScreens.h"
#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransferRowText.h"
#include "KestrovaFTP/Views/TransfersWindow.h"
#include "KestrovaFTP/Views/TrustPrompt.h"
#include "KestrovaFTP/Views/UploadPicker.h"
#include "KestrovaFTP/WindowFactory.h"
#include "KestrovaFTP/WindowManager.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"
#include "Support/SshdServer.h"
#include "Support/TestCertificates.h"

namespace Kestrova {
namespace {

using Screen = BrowserWindow::Screen;
// Generous: under the sanitizers a TLS handshake (which loads the system's CA bundle) takes
// seconds on a busy machine.
constexpr int serverWait = 45000;

template <typename Widget>
Widget* stageContent(const BrowserWindow& window)
{
    auto* stage = qobject_cast<StageView*>(window.screenWidget());
    return stage ? qobject_cast<Widget*>(stage->content()) : nullptr;
}

// Brings a window to the front with the keyboard focus, as a click on it does. On a real X
// server nothing does that for a window that was just shown (there is no window manager), and
// window shortcuts such as Return only reach the active window.
bool activate(QWidget* window)
{
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, 5000);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The application as main() puts it together, with the standard environment reading its
// folders from XDG variables that point into a temporary folder for the test's lifetime.
class Application {
public:
    Application()
    {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            saved_.emplace_back(name, qgetenv(name));
            const QString folder = root_.filePath(QString::fromLatin1(name));
            QDir().mkpath(folder);
            qputenv(name, folder.toLocal8Bit());
        }
        QDir().mkpath(downloads());
        model = AppModel::create();
        AppSettings settings = model->settings();
        settings.downloadFolderPath = downloads();
        model->setSettings(settings);

        shell = std::make_unique<AppModelShell>(model);
        windows = makeAppWindowManager(model, *shell, prompter_);
    }

    ~Application()
    {
        windows.reset();
        shell.reset();
        model.reset();
        // The pools close their connections in tasks of their own; let them end.
        QTest::qWait(200);
        for (const auto& [name, value] : saved_)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }

    QString downloads() const { return root_.filePath(QStringLiteral("Downloads")); }
    QString localFile(const QString& name) const { return root_.filePath(name); }

private:
    QTemporaryDir root_;
    std::vector<std::pair<const char*, QByteArray>> saved_;
    MessageBoxQuitPrompter prompter_;

public:
    std::shared_ptr<AppModel> model;
    std::unique_ptr<AppModelShell> shell;
    std::unique_ptr<WindowManager> windows;
};

// One browser window and the gestures a user makes in it.
class Session {
public:
    Session(Application& app, const ServerConfig& config, QString password)
        : app_(app), password_(std::move(password))
    {
        EXPECT_TRUE(QCoro::waitFor(app.model->save(config, std::nullopt, std::nullopt)).has_value());
        window_ = qobject_cast<BrowserWindow*>(app.windows->openBrowserWindow(config.id));
    }

    BrowserWindow* window() const { return window_; }
    BrowserView* view() const { return window_->browserView(); }
    FileTableView* table() const { return view()->table(); }

    // Types the password and trusts the server's identity, whichever the window asks first;
    // gives the fingerprint the trust prompt showed.
    std::optional<QString> connectTrusting()
    {
        std::optional<QString> fingerprint;
        bool typedPassword = false;
        const bool connected = QTest::qWaitFor([&] {
            if (window_->screen() == Screen::failure) // nothing more will come
                return true;
            if (auto* prompt = stageContent<PasswordPrompt>(*window_); prompt && !typedPassword
                && window_->screen() == Screen::password && prompt->isVisible()) {
                typedPassword = true;
                prompt->rememberBox()->setChecked(false);
                QTest::keyClicks(prompt->secretField(), password_);
                QTest::keyClick(prompt->secretField(), Qt::Key_Return);
            }
            if (auto* prompt = stageContent<TrustPrompt>(*window_);
                prompt && window_->screen() == Screen::trust && prompt->isVisible()) {
                for (QLabel* label : prompt->findChildren<QLabel*>())
                    if (label->text().startsWith(QStringLiteral("SHA256:")))
                        fingerprint = label->text();
                // A first meeting: Return is "Trust and Connect", typed into the window in
                // front, as the user's click on it makes it.
                if (!activate(window_))
                    return false;
                QTest::keyClick(window_, Qt::Key_Return);
            }
            return window_->screen() == Screen::browser && view() && view()->isVisible();
        }, serverWait);
        if (!connected || window_->screen() != Screen::browser) {
            ADD_FAILURE() << "not connected; screen " << int(window_->screen());
            return std::nullopt;
        }
        return fingerprint;
    }

    bool waitForListing(const QString& path, const QStringList& names)
    {
        const bool listed = QTest::qWaitFor([&] {
            if (window_->browser()->path() != path || window_->browser()->isLoading())
                return false;
            return std::ranges::all_of(names, [&](const QString& name) { return rowOf(name) >= 0; });
        }, serverWait);
        if (!listed)
            ADD_FAILURE() << "listing of " << path.toStdString() << " lacks " << names.join(", ").toStdString()
                          << "; at " << window_->browser()->path().toStdString();
        return listed;
    }

    bool waitUntilGone(const QString& name)
    {
        return QTest::qWaitFor([&] { return rowOf(name) < 0 && !window_->browser()->isLoading(); }, serverWait);
    }

    int rowOf(const QString& name) const
    {
        FileTableModel* rows = table()->rows();
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->itemAt(row)->name == name)
                return row;
        return -1;
    }

    QPoint rowCentre(const QString& name) const
    {
        const int row = rowOf(name);
        const QModelIndex index = table()->model()->index(row, 0);
        table()->scrollTo(index);
        return table()->visualRect(index).center();
    }

    void click(const QString& name)
    {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, rowCentre(name));
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const auto selected = window_->browser()->selectedItems();
            return selected.size() == 1 && selected.front().name == name;
        }, 2000)) << "selecting " << name.toStdString();
    }

    void doubleClick(const QString& name)
    {
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, rowCentre(name));
    }

    // Local files dropped on the table, as a file manager's drag brings them.
    void drop(const QString& localPath)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(localPath)});
        const QPoint at = table()->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table()->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table()->viewport(), &move);
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table()->viewport(), &dropEvent);
        EXPECT_TRUE(dropEvent.isAccepted());
    }

    void triggerToolbar(const QString& title)
    {
        QAction* action = view()->toolbarAction(title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        ASSERT_TRUE(action->isEnabled()) << title.toStdString();
        action->trigger();
    }

    // A real right-click on the item's row (a press on the window, which Qt turns into a
    // context-menu event for the table's viewport), and one entry of the menu it pops up clicked.
    void triggerContextEntry(const QString& name, const QString& title)
    {
        const QPoint inWindow = table()->viewport()->mapTo(table()->window(), rowCentre(name));
        QTest::mouseClick(table()->window()->windowHandle(), Qt::RightButton, {}, inWindow);
        QMenu* menu = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }, 2000)) << "no context menu for " << name.toStdString();
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == title)
                chosen = action;
        ASSERT_NE(chosen, nullptr) << title.toStdString() << " for " << name.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 2000));
    }

    template <typename Sheet>
    Sheet* waitForSheet()
    {
        Sheet* sheet = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            sheet = qobject_cast<Sheet*>(view()->modal());
            return sheet && sheet->isVisible();
        }, 3000);
        return shown ? sheet : nullptr;
    }

    // The name sheet filled in as a user types, and committed with Return.
    void typeInNameSheet(const QString& text)
    {
        auto* sheet = waitForSheet<NameSheet>();
        ASSERT_NE(sheet, nullptr);
        sheet->field()->selectAll();
        QTest::keyClicks(sheet->field(), text);
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view()->modal() == nullptr; }, 3000));
    }

private:
    Application& app_;
    QString password_;
    BrowserWindow* window_ = nullptr;
};

// Every job the transfers window lists has finished well, and there are `count` of them; on
// failure, what the window's rows say.
testing::AssertionResult transfersWindowShowsFinished(Application& app, int count)
{
    const auto finished = [&] {
        auto* transfers = qobject_cast<TransfersWindow*>(app.windows->transfersWindow());
        if (!transfers || !transfers->isVisible())
            return false;
        TransferListModel* rows = transfers->model();
        int completed = 0;
        for (int row = 0; row < rows->rowCount(); ++row)
            if (TransferJob* job = rows->job(row)) {
                if (job->state().kind() != TransferJob::State::Kind::completed)
                    return false;
                ++completed;
            }
        return completed == count;
    };
    if (QTest::qWaitFor(finished, serverWait))
        return testing::AssertionSuccess();
    auto* transfers = qobject_cast<TransfersWindow*>(app.windows->transfersWindow());
    if (!transfers || !transfers->isVisible())
        return testing::AssertionFailure() << "the transfers window is not shown";
    testing::AssertionResult failure = testing::AssertionFailure();
    for (int row = 0; row < transfers->model()->rowCount(); ++row)
        if (TransferJob* job = transfers->model()->job(row))
            failure << TransferRowText::accessibilityLabel(*job).toStdString() << "; ";
    return failure;
}

// Into the folder "work" of `home` with a double-click; gives its path, empty on failure.
QString browseIntoWork(Session& session, const QString& home)
{
    if (!session.waitForListing(home, {QStringLiteral("work")}))
        return {};
    const QString work = (home == QStringLiteral("/") ? QString() : home) + QStringLiteral("/work");
    session.doubleClick(QStringLiteral("work"));
    if (!session.waitForListing(work, {QStringLiteral("report.txt"), QStringLiteral("old.txt")}))
        return {};
    return work;
}

// The selected file downloaded with the toolbar's Download; the transfers window then lists
// `jobs` finished jobs.
void downloadReport(Application& app, Session& session, const QString& serverWork, int jobs)
{
    session.click(QStringLiteral("report.txt"));
    session.triggerToolbar(QStringLiteral("Download"));
    ASSERT_TRUE(transfersWindowShowsFinished(app, jobs));
    EXPECT_EQ(readFile(app.downloads() + QStringLiteral("/report.txt")), readFile(serverWork + "/report.txt"));
}

// The walk shared by the servers: `home` is the server's path of the local folder `local`,
// which holds a folder "work" with "report.txt" and "old.txt".
void walkThrough(Application& app, Session& session, const QString& home, const QString& local)
{
    const QString work = browseIntoWork(session, home);
    ASSERT_FALSE(work.isEmpty());
    const QString serverWork = local + QStringLiteral("/work");

    // Upload by dropping a local file on the table.
    const QByteArray uploadBytes = QByteArray("dropped from the file manager\n").repeated(3000);
    const QString dropped = QFileInfo(app.downloads()).absolutePath() + QStringLiteral("/dropped.bin");
    ASSERT_TRUE(writeFile(dropped, uploadBytes));
    session.drop(dropped);
    ASSERT_TRUE(transfersWindowShowsFinished(app, 1));
    EXPECT_EQ(readFile(serverWork + QStringLiteral("/dropped.bin")), uploadBytes);
    ASSERT_TRUE(session.waitForListing(work, {QStringLiteral("dropped.bin")}));

    downloadReport(app, session, serverWork, 2);

    // Rename from the context menu, through the name sheet.
    session.click(QStringLiteral("old.txt"));
    session.triggerContextEntry(QStringLiteral("old.txt"), QStringLiteral("Rename…"));
    session.typeInNameSheet(QStringLiteral("renamed.txt"));
    ASSERT_TRUE(session.waitForListing(work, {QStringLiteral("renamed.txt")}));
    EXPECT_FALSE(QFileInfo::exists(serverWork + QStringLiteral("/old.txt")));
    EXPECT_EQ(readFile(serverWork + QStringLiteral("/renamed.txt")), QByteArray("old contents\n"));

    // A new folder from the toolbar.
    session.triggerToolbar(QStringLiteral("New Folder"));
    session.typeInNameSheet(QStringLiteral("made here"));
    ASSERT_TRUE(session.waitForListing(work, {QStringLiteral("made here")}));
    EXPECT_TRUE(QFileInfo(serverWork + QStringLiteral("/made here")).isDir());

    // Permissions from Get Info.
    session.click(QStringLiteral("renamed.txt"));
    session.triggerToolbar(QStringLiteral("Get Info"));
    auto* info = session.waitForSheet<GetInfoSheet>();
    ASSERT_NE(info, nullptr);
    info->octalField()->setFocus();
    info->octalField()->selectAll();
    QTest::keyClicks(info->octalField(), QStringLiteral("640"));
    ASSERT_TRUE(info->applyButton()->isEnabled());
    info->applyButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return (QFileInfo(serverWork + QStringLiteral("/renamed.txt")).permissions() & 0x7777) == 0x6640;
    }, serverWait)) << std::oct << QFileInfo(serverWork + QStringLiteral("/renamed.txt")).permissions();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(serverWork + QStringLiteral("/renamed.txt")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return session.view()->modal() == nullptr; }, 3000));

    // Delete, confirmed.
    session.click(QStringLiteral("dropped.bin"));
    session.triggerContextEntry(QStringLiteral("dropped.bin"), QStringLiteral("Delete…"));
    auto* confirm = session.waitForSheet<QMessageBox>();
    ASSERT_NE(confirm, nullptr);
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* button : confirm->buttons())
        if (button->text() == QStringLiteral("Delete"))
            remove = button;
    ASSERT_NE(remove, nullptr);
    remove->click();
    ASSERT_TRUE(session.waitUntilGone(QStringLiteral("dropped.bin")));
    EXPECT_FALSE(QFileInfo::exists(serverWork + QStringLiteral("/dropped.bin")));

    // What is left on the server, by name.
    EXPECT_EQ(QDir(serverWork).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
        (QStringList{QStringLiteral("made here"), QStringLiteral("renamed.txt"), QStringLiteral("report.txt")}));
    EXPECT_EQ(session.view()->errorAlert(), nullptr);

    session.window()->close();
}

void fillServerFolder(const QString& local)
{
    ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/work")));
    ASSERT_TRUE(writeFile(local + QStringLiteral("/work/report.txt"), QByteArray("quarterly figures\n").repeated(500)));
    ASSERT_TRUE(writeFile(local + QStringLiteral("/work/old.txt"), "old contents\n"));
}

TEST(EndToEndBrowser, SftpOnOpenSsh)
{
    const auto user = KestrovaTest::SshdServer::passwordUser();
    if (!user)
        GTEST_SKIP() << "password logins need a local user, which needs root";
    KestrovaTest::SshdServer sshd;
    ASSERT_TRUE(sshd.isRunning()) << sshd.log().toStdString();

    // A folder of this test's own in the user's home, owned by the user like its other files.
    const passwd* account = ::getpwnam(user->name.toLocal8Bit().constData());
    ASSERT_NE(account, nullptr);
    const QString homePath = QString::fromLocal8Bit(account->pw_dir);
    const QString own = QStringLiteral("e2e-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString local = homePath + QLatin1Char('/') + own;
    fillServerFolder(local);
    for (const QString& path : {local, local + "/work", local + "/work/report.txt", local + "/work/old.txt"})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid), 0);
    struct Cleanup {
        QString path;
        ~Cleanup() { QDir(path).removeRecursively(); }
    } cleanup{local};

    Application app;
    ServerConfig config = KestrovaTest::loopbackServerConfig(ServerProtocol::sftp, sshd.port(), user->name);
    config.name = QStringLiteral("OpenSSH");
    config.initialPath = homePath + QLatin1Char('/') + own;
    Session session(app, config, user->password);
    ASSERT_NE(session.window(), nullptr);
    const std::optional<QString> fingerprint = session.connectTrusting();
    ASSERT_TRUE(fingerprint);
    EXPECT_TRUE(sshd.hostKeyFingerprints().contains(*fingerprint)) << fingerprint->toStdString();
    ASSERT_EQ(app.model->trustStore()->contents().records.size(), 1u);
    walkThrough(app, session, local, local);
}

TEST(EndToEndBrowser, ExplicitFtpsOnProftpd)
{
    KestrovaTest::ProftpdServer proftpd(
        KestrovaTest::ProftpdOptions{.implicitTls = false, .selfSignedCertificate = true});
    ASSERT_TRUE(proftpd.isRunning()) << proftpd.log().toStdString();
    fillServerFolder(proftpd.homeFolder());

    Application app;
    ServerConfig config =
        KestrovaTest::loopbackServerConfig(ServerProtocol::ftpsExplicit, proftpd.ftpPort(), proftpd.username());
    config.name = QStringLiteral("ProFTPD");
    config.initialPath = QStringLiteral("/work");
    Session session(app, config, proftpd.password());
    ASSERT_NE(session.window(), nullptr);
    const std::optional<QString> fingerprint = session.connectTrusting();
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(*fingerprint, proftpd.certificateFingerprint());
    ASSERT_EQ(app.model->trustStore()->contents().records.size(), 1u);
    // Every TLS connection is slow under the sanitizers: the certificate, a listing and a
    // download show the encrypted paths; the plain FTP walk covers the rest of the gestures.
    ASSERT_TRUE(session.waitForListing(QStringLiteral("/work"), {QStringLiteral("report.txt")}));
    downloadReport(app, session, proftpd.homeFolder() + QStringLiteral("/work"), 1);
    session.window()->close();
    if (HasFailure())
        std::cerr << proftpd.log().toStdString() << session.window()->browser()->transcript()->text().toStdString();
}

TEST(EndToEndBrowser, PlainFtpOnProftpd)
{
    KestrovaTest::ProftpdServer proftpd(KestrovaTest::ProftpdOptions{.implicitTls = false});
    ASSERT_TRUE(proftpd.isRunning()) << proftpd.log().toStdString();
    fillServerFolder(proftpd.homeFolder());

    Application app;
    ServerConfig config =
        KestrovaTest::loopbackServerConfig(ServerProtocol::ftp, proftpd.ftpPort(), proftpd.username());
    config.name = QStringLiteral("ProFTPD");
    Session session(app, config, proftpd.password());
    ASSERT_NE(session.window(), nullptr);
    EXPECT_FALSE(session.connectTrusting());
    ASSERT_EQ(session.window()->screen(), Screen::browser);
    walkThrough(app, session, QStringLiteral("/"), proftpd.homeFolder());
}

// The upload picker driven as a user does: typing "~" or a folder's path and Return moves
// through the local folders and uploads nothing; choosing a file and a folder and pressing
// "Upload" queues both into the folder the window shows. Then a conflict, answered from the
// keyboard in the transfers window.
TEST(EndToEndBrowser, UploadPickerNavigatesThenUploadsAndTheKeyboardAnswersAConflict)
{
    KestrovaTest::ProftpdServer proftpd(KestrovaTest::ProftpdOptions{.implicitTls = false});
    ASSERT_TRUE(proftpd.isRunning()) << proftpd.log().toStdString();
    fillServerFolder(proftpd.homeFolder());

    Application app;
    const QString outbox = app.localFile(QStringLiteral("outbox"));
    ASSERT_TRUE(QDir().mkpath(outbox + QStringLiteral("/pictures")));
    ASSERT_TRUE(writeFile(outbox + QStringLiteral("/pictures/cat.jpg"), "meow\n"));
    ASSERT_TRUE(writeFile(outbox + QStringLiteral("/letter.txt"), "dear server\n"));
    ASSERT_TRUE(writeFile(outbox + QStringLiteral("/left.txt"), "stays here\n"));

    ServerConfig config = KestrovaTest::loopbackServerConfig(ServerProtocol::ftp, proftpd.ftpPort(), proftpd.username());
    config.name = QStringLiteral("ProFTPD");
    config.initialPath = QStringLiteral("/work");
    Session session(app, config, proftpd.password());
    ASSERT_NE(session.window(), nullptr);
    session.connectTrusting();
    ASSERT_TRUE(session.waitForListing(QStringLiteral("/work"), {QStringLiteral("report.txt")}));

    session.triggerToolbar(QStringLiteral("Upload"));
    auto* picker = session.waitForSheet<UploadPicker>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(QDir(picker->directory()), QDir(QDir::homePath())) << "not the working folder";
    ASSERT_TRUE(activate(picker));
    auto* field = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = picker->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_TRUE(field && list);
    const auto typeAndReturn = [&](const QString& text) {
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };

    typeAndReturn(outbox);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDir(picker->directory()) == QDir(outbox); }, 3000));
    typeAndReturn(QStringLiteral("~"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDir(picker->directory()) == QDir(QDir::homePath()); }, 3000));
    typeAndReturn(outbox);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDir(picker->directory()) == QDir(outbox); }, 3000));
    // A double-click on a folder goes into it as well.
    auto* files = qobject_cast<QFileSystemModel*>(list->model());
    ASSERT_NE(files, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 3; }, 3000));
    QAbstractItemView* shown = list->isVisible() ? static_cast<QAbstractItemView*>(list)
                                                 : picker->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    ASSERT_NE(shown, nullptr);
    // As the X server sends one: a click, then a second press that is the double-click.
    const QPoint pictures = shown->visualRect(files->index(outbox + QStringLiteral("/pictures"))).center();
    QTest::mouseClick(shown->viewport(), Qt::LeftButton, {}, pictures);
    QTest::mouseDClick(shown->viewport(), Qt::LeftButton, {}, pictures);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(picker->directory()) == QDir(outbox + QStringLiteral("/pictures")); }, 3000));
    typeAndReturn(outbox);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDir(picker->directory()) == QDir(outbox); }, 3000));
    QTest::qWait(300);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_TRUE(app.model->queue().jobs().empty()) << "navigating uploads nothing";
    EXPECT_EQ(app.windows->transfersWindow(), nullptr);

    // A click on the file, a Ctrl+click on the folder, and the button.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 3; }, 3000));
    const auto rowCentre = [&](const QString& name) {
        return list->visualRect(files->index(outbox + QLatin1Char('/') + name)).center();
    };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(QStringLiteral("letter.txt")));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(QStringLiteral("pictures")));
    ASSERT_EQ(picker->uploadButton()->text(), QStringLiteral("Upload"));
    QTest::mouseClick(picker->uploadButton(), Qt::LeftButton);

    // The file, the folder and the folder's one file.
    ASSERT_TRUE(transfersWindowShowsFinished(app, 3));
    const QString serverWork = proftpd.homeFolder() + QStringLiteral("/work");
    EXPECT_EQ(readFile(serverWork + QStringLiteral("/letter.txt")), QByteArray("dear server\n"));
    EXPECT_EQ(readFile(serverWork + QStringLiteral("/pictures/cat.jpg")), QByteArray("meow\n"));
    EXPECT_FALSE(QFileInfo::exists(serverWork + QStringLiteral("/left.txt")));
    EXPECT_FALSE(QFileInfo::exists(serverWork + QStringLiteral("/outbox")));

    // The same name again: the transfers window asks, and the keyboard alone answers. Tab
    // reaches the row's cancel button, then Replace; Return presses it.
    ASSERT_TRUE(writeFile(outbox + QStringLiteral("/letter.txt"), "second thoughts\n"));
    session.drop(outbox + QStringLiteral("/letter.txt"));
    auto* transfers = qobject_cast<TransfersWindow*>(app.windows->transfersWindow());
    ASSERT_NE(transfers, nullptr);
    TransferJob* asking = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (int row = 0; row < transfers->model()->rowCount(); ++row)
            if (TransferJob* job = transfers->model()->job(row);
                job && job->state().kind() == TransferJob::State::Kind::waitingForDecision)
                asking = job;
        return asking != nullptr;
    }, serverWait));
    ASSERT_TRUE(activate(transfers));
    transfers->table()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return transfers->table()->hasFocus(); }, 3000));
    const int askingRow = *transfers->model()->rowOf(*asking);
    transfers->table()->setCurrentIndex(transfers->model()->index(askingRow));
    QTest::keyClick(transfers->table(), Qt::Key_Tab);
    QTest::keyClick(transfers->table(), Qt::Key_Tab);
    ASSERT_EQ(transfers->table()->focusedControl(askingRow), TransferRowDelegate::Control::replace);
    QTest::keyClick(transfers->table(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return readFile(serverWork + QStringLiteral("/letter.txt")) == QByteArray("second thoughts\n");
    }, serverWait)) << TransferRowText::accessibilityLabel(*asking).toStdString();
    EXPECT_FALSE(QFileInfo::exists(serverWork + QStringLiteral("/letter 2.txt")));
    session.window()->close();
}

} // namespace
} // namespace Kestrova
