/*
 * Drives one browser window through its screens in the order a user could meet them, saving a
 * picture at each stop. The fixture's connector asks a replaceable gate before it answers, so
 * swapping the gate or its hang flag decides which screen comes next: password, refusal,
 * connecting, failure, three trust questions, then the listing. Each step starts from the state
 * the previous one left, so steps can't be reordered freely. Waits poll for a condition before a
 * grab, because connecting and listing finish from the event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/FileTableView.h"
#include "KestrovaFTP/Views/PasswordPrompt.h"
#include "KestrovaFTP/Views/StageScreens.h"
#include "KestrovaFTP/Views/TranscriptView.h"
#include "BrowserTestApp.h"
#include "ScreenshotRendering.h"

// Pictures of every screen of the browser window, light and dark, at the default font and at 1.5 times it, for a person to look at:
//   KESTROVA_SCREENSHOT_DIR=/tmp/shots BrowserScreenshotsTests --gtest_also_run_disabled_tests
// Not part of the suite (the pictures are looked at, not compared).

using namespace Kestrova;
using Screen = BrowserWindow::Screen;

namespace {

// Grabs a window into the screenshot folder; the name becomes the file name, so it has to differ
// for each stop and each look or a later picture overwrites an earlier one.
void save(QWidget& window, const QString& name)
{
    // Layout, paint and other queued events run during this pause; without it the grab could catch
    // a screen that is only half built.
    QTest::qWait(120);
    window.grab().save(KestrovaTest::screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Waits up to three seconds for the screen to be both reported and visible. It returns at once if
// that screen is already up, so it can't tell a second password or trust screen from the first;
// those steps use conditions of their own.
bool waitFor(BrowserWindow& window, Screen screen)
{
    return QTest::qWaitFor(
        [&] { return window.screen() == screen && window.screenWidget() && window.screenWidget()->isVisible(); }, 3000);
}

// Fills /var/www with a mix worth looking at: folders, files from 120 bytes to 2.4 MB, a name with
// spaces, a dot-file, and links to both a folder and a file. The empty folder is there for the
// empty listing picture.
void fillServer(KestrovaTest::FakeRemoteFileSystem& server)
{
    server.addFolder(QStringLiteral("/var"));
    server.addFolder(QStringLiteral("/var/www"));
    server.addFolder(QStringLiteral("/var/www/assets"));
    server.addFolder(QStringLiteral("/var/www/blog"));
    server.addFile(QStringLiteral("/var/www/index.html"), QByteArray(4200, 'x'));
    server.addFile(QStringLiteral("/var/www/style.css"), QByteArray(1830, 'x'));
    server.addFile(QStringLiteral("/var/www/photo of the team.jpg"), QByteArray(845000, 'x'));
    server.addFile(QStringLiteral("/var/www/archive-2024.tar.gz"), QByteArray(2400000, 'x'));
    server.addFile(QStringLiteral("/var/www/README"), QByteArray(310, 'x'));
    server.addFile(QStringLiteral("/var/www/.htaccess"), QByteArray(120, 'x'));
    server.addLink(QStringLiteral("/var/www/current"), QStringLiteral("/var/www/blog"));
    server.addLink(QStringLiteral("/var/www/latest.css"), QStringLiteral("/var/www/style.css"));
    server.addFolder(QStringLiteral("/var/www/empty"));
}

// Takes the whole tour for one look. The fixture and window are built afresh on each call, so no
// selection, filter or password carries over. It returns void because the ASSERT macros leave the
// function by a plain return, which ends the tour for this look.
void renderAll(const QString& suffix)
{
    KestrovaTest::BrowserTestApp test;
    fillServer(*test.server);
    ServerConfig config = test.addServer();
    config.initialPath = QStringLiteral("/var/www");
    // addServer() returned a copy, so the changed start folder has to be stored again under the
    // same id before the window is made, which gets only that id.
    test.app->adHoc()[config.id] = config;

    // Password, then a refused one.
    test.gate = [](const Credentials& credentials) -> std::optional<RemoteError> {
        if (credentials.password == QStringLiteral("wrong"))
            return RemoteError::authenticationFailed(QStringLiteral("530 Login incorrect. The server refused the user name or password you typed."));
        return std::nullopt;
    };
    BrowserWindow window(test.app, config.id);
    window.resize(980, 600);
    window.show();
    ASSERT_TRUE(waitFor(window, Screen::password));
    save(window, QStringLiteral("password") + suffix);
    auto* prompt = qobject_cast<PasswordPrompt*>(static_cast<StageView*>(window.screenWidget())->content());
    prompt->secretField()->setText(QStringLiteral("wrong"));
    prompt->submit();
    // The screen is Screen::password before and after the refusal, so the sign of progress is a
    // different prompt widget. The old pointer is only compared here, never followed, since its
    // widget may be gone by then.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* stage = qobject_cast<StageView*>(window.screenWidget());
        auto* next = stage ? qobject_cast<PasswordPrompt*>(stage->content()) : nullptr;
        return next && next != prompt && next->isVisible();
    }, 3000));
    save(window, QStringLiteral("password-refused") + suffix);

    // Connecting.
    test.hangUntilStopped = true;
    // The refusal brought a new prompt, so the pointer is fetched again before use. With the hang
    // flag set, the connector loops in 5 ms ticks and the connecting screen stays up until
    // cancelConnecting() stops it.
    prompt = qobject_cast<PasswordPrompt*>(static_cast<StageView*>(window.screenWidget())->content());
    prompt->secretField()->setText(QStringLiteral("secret"));
    prompt->submit();
    ASSERT_TRUE(waitFor(window, Screen::connecting));
    save(window, QStringLiteral("connecting") + suffix);
    window.browser()->cancelConnecting();
    ASSERT_TRUE(waitFor(window, Screen::failure));
    save(window, QStringLiteral("failure") + suffix);
    // Cleared before the next attempt, which would otherwise loop in the connector and never reach
    // the gate.
    test.hangUntilStopped = false;

    // Trust prompts.
    int attempt = 0;
    // Each attempt moves one step on: 1 meets an unknown host key, 2 a changed one, 3 an untrusted
    // certificate, and from 4 on the gate lets the connection through.
    test.gate = [&](const Credentials&) -> std::optional<RemoteError> {
        ++attempt;
        if (attempt == 1)
            return RemoteError::hostKeyUnknown({QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:n3Vd9xQm3bQ1mKx0hT6x1mZc0w8Y2J8lqTnVh2xq8RU")});
        if (attempt == 2)
            return RemoteError::hostKeyChanged({QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:n3Vd9xQm3bQ1mKx0hT6x1mZc0w8Y2J8lqTnVh2xq8RU")},
                {QStringLiteral("ecdsa-sha2-nistp256"), QStringLiteral("SHA256:Zq1v8m2Kx0c9JpF4h5q6s7t8u9v0w1x2y3z4A5B6C7D")});
        if (attempt == 3)
            return RemoteError::certificateUntrusted({QStringLiteral("CN=files.example.org, O=Example Hosting"),
                QStringLiteral("SHA256:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89"),
                QStringLiteral("self-signed certificate")});
        return std::nullopt;
    };
    window.browser()->startConnect();
    ASSERT_TRUE(waitFor(window, Screen::trust));
    save(window, QStringLiteral("trust-new") + suffix);
    window.browser()->startConnect();
    // The trust screen is already showing from the attempt before, so the counter has to reach 2
    // as well. The counter rises inside the gate, before the answer is back in the window, hence
    // the short extra wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return attempt == 2 && window.screen() == Screen::trust; }, 3000));
    QTest::qWait(50);
    save(window, QStringLiteral("trust-changed") + suffix);
    window.browser()->startConnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return attempt == 3 && window.screen() == Screen::trust; }, 3000));
    QTest::qWait(50);
    save(window, QStringLiteral("trust-certificate") + suffix);

    // Connected.
    window.browser()->startConnect();
    ASSERT_TRUE(waitFor(window, Screen::browser));
    BrowserView* view = window.browserView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->table()->rows()->rowCount() > 3; }, 3000));
    window.browser()->setSelection({QStringLiteral("/var/www/index.html"), QStringLiteral("/var/www/style.css")});
    save(window, QStringLiteral("browser") + suffix);

    // The fixture's connector doesn't use the transcript it is given, so the lines are appended by
    // hand. poll() then brings them into the pane before the grab.
    view->setTranscriptShown(true);
    window.browser()->transcript()->append(Transcript::Direction::sent, QStringLiteral("USER ann"));
    window.browser()->transcript()->append(Transcript::Direction::received, QStringLiteral("331 Password required for ann"));
    window.browser()->transcript()->append(Transcript::Direction::sent, QStringLiteral("PASS ••••••"));
    window.browser()->transcript()->append(Transcript::Direction::received, QStringLiteral("230 User ann logged in"));
    window.browser()->transcript()->append(Transcript::Direction::info, QStringLiteral("Reconnecting…"));
    view->transcriptView()->poll();
    save(window, QStringLiteral("browser-transcript") + suffix);
    view->setTranscriptShown(false);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
    // A drag entry without a drop puts the table in its drop state for the picture. Nothing is
    // uploaded, so the path needn't exist, and the leave event below ends the drag again.
    QDragEnterEvent enter(view->table()->viewport()->rect().center(), Qt::CopyAction, &files, Qt::LeftButton, {});
    QCoreApplication::sendEvent(view->table()->viewport(), &enter);
    save(window, QStringLiteral("browser-drop") + suffix);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view->table()->viewport(), &leave);

    window.browser()->navigate(QStringLiteral("/var/www/empty"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.browser()->path() == QStringLiteral("/var/www/empty"); }, 3000));
    save(window, QStringLiteral("browser-empty") + suffix);
    window.browser()->navigate(QStringLiteral("/var/www"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.browser()->path() == QStringLiteral("/var/www"); }, 3000));
    // QLineEdit::setText() doesn't count as typing and emits no textEdited, so the model gets the
    // same filter directly.
    view->filterField()->setText(QStringLiteral("nothing like this"));
    window.browser()->setFilter(QStringLiteral("nothing like this"));
    save(window, QStringLiteral("browser-nomatch") + suffix);
    window.browser()->setFilter(QString());

    // The confirmation is grabbed through modal() because grabbing the main window draws only that
    // window and its child widgets, not a separate dialog.
    view->presentSheet(BrowserSheet::remove);
    QTest::qWait(100);
    if (view->modal())
        view->modal()->grab().save(KestrovaTest::screenshotFolder() + QStringLiteral("/delete") + suffix + QStringLiteral(".png"));
    view->modal()->close();
    QTest::qWait(50);
    view->presentSheet(BrowserSheet::newFolder);
    QTest::qWait(100);
    if (view->modal())
        view->modal()->grab().save(KestrovaTest::screenshotFolder() + QStringLiteral("/new-folder") + suffix + QStringLiteral(".png"));
    view->modal()->close();
    QTest::qWait(50);

    // A fresh random id matches no server the root model knows, which leads to the not-found
    // screen.
    BrowserWindow missing(test.app, QUuid::createUuid());
    missing.resize(700, 420);
    missing.show();
    save(missing, QStringLiteral("not-found") + suffix);
    window.close();
    QTest::qWait(50);
}

} // namespace

TEST(BrowserScreenshots, DISABLED_RenderEveryScreenLightAndDark)
{
    KestrovaTest::renderEveryLook(renderAll);
}
