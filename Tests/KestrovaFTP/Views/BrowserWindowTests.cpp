/*
 * Drives a real browser window through its screens: not found, password, trust, connecting,
 * failure and browser. A test application counts the connection attempts and lets a test hang them
 * or refuse them through a gate function. Each test prepares the server, the stored password and
 * the gate before it creates the window, because with a stored password an attempt starts without
 * any input. After that it acts by key or click and waits for the next screen, since the changes
 * arrive through the event loop. The last test measures the failure card on its own.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "KestrovaCore/Trust/TrustStore.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/FileTableView.h"
#include "KestrovaFTP/Views/PasswordPrompt.h"
#include "KestrovaFTP/Views/StageScreens.h"
#include "KestrovaFTP/Views/TrustPrompt.h"
#include "BrowserTestApp.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;
using Screen = BrowserWindow::Screen;

namespace {

// Keys are sent to the window itself in several tests, and Qt gives shortcuts and keyboard focus
// only to an active window. show() alone would leave the activation to the window system.
void showActive(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    window.activateWindow();
}

// Gives up after 3 seconds and returns false, so callers wrap it in ASSERT_TRUE. The widget is
// tested for null before its visibility is asked, because the lambda is polled while screens are
// being exchanged.
bool waitForScreen(const BrowserWindow& window, Screen screen)
{
    // A screen put in place in a shown window becomes visible at the next turn of the event loop.
    return QTest::qWaitFor(
        [&] { return window.screen() == screen && window.screenWidget() && window.screenWidget()->isVisible(); }, 3000);
}

// Gives null both when the current screen is no StageView and when the stage holds content of
// another class, so it can be polled while the screens change.
template <typename Widget>
Widget* stageContent(const BrowserWindow& window)
{
    auto* stage = qobject_cast<StageView*>(window.screenWidget());
    return stage ? qobject_cast<Widget*>(stage->content()) : nullptr;
}

} // namespace

// A random id that belongs to no server and a missing id must end on the same screen, without a
// browser model.
TEST(BrowserWindowRouting, AnUnknownServerShowsNotFoundAndNeverConnects)
{
    KestrovaTest::BrowserTestApp test;
    BrowserWindow window(test.app, QUuid::createUuid());
    window.show();
    EXPECT_EQ(window.screen(), Screen::notFound);
    EXPECT_EQ(window.browser(), nullptr);
    EXPECT_EQ(window.browserFocus(), nullptr);
    // An attempt started by a queued call would not be counted yet right after show(). The wait
    // gives it the chance to show up before the count is read.
    QTest::qWait(20);
    EXPECT_EQ(test.connectCount, 0);

    BrowserWindow without(test.app, std::nullopt);
    without.show();
    EXPECT_EQ(without.screen(), Screen::notFound);
    without.close();
    EXPECT_EQ(test.connectCount, 0);
}

// A connection attempt started from the password prompt is the window's own attempt: the
// connecting stage's Cancel (or Escape) stops it.
TEST(BrowserWindowRouting, PasswordThenCancelThenTryAgainThenConnected)
{
    KestrovaTest::BrowserTestApp test;
    test.server->addFile(QStringLiteral("/a.txt"), "a");
    // No password is stored for this server, so the window has to ask for one, and the count of
    // connections is still 0 while it does.
    const ServerConfig config = test.addServer();
    BrowserWindow window(test.app, config.id);
    showActive(window);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Shop"));
    EXPECT_GE(window.minimumWidth(), 640);
    EXPECT_GE(window.minimumHeight(), 380);
    ASSERT_TRUE(waitForScreen(window, Screen::password));
    EXPECT_EQ(test.connectCount, 0);

    auto* prompt = stageContent<PasswordPrompt>(window);
    ASSERT_NE(prompt, nullptr);
    // With an empty field there is nothing to connect with. The message label exists only after a
    // refusal, so the first prompt has none.
    EXPECT_FALSE(prompt->connectButton()->isEnabled());
    EXPECT_EQ(prompt->messageLabel(), nullptr);
    // Set before the key is sent: an attempt that succeeded at once could leave the connecting
    // screen before the test had seen it.
    test.hangUntilStopped = true;
    prompt->rememberBox()->setChecked(false);
    // The blanks around the word are deliberate. The password must reach the connection untrimmed,
    // which the comparison with the last credentials checks.
    QTest::keyClicks(prompt->secretField(), QStringLiteral(" secret "));
    QTest::keyClick(prompt->secretField(), Qt::Key_Return);
    ASSERT_TRUE(waitForScreen(window, Screen::connecting));
    // The connecting screen can be up before the connection is asked for. The credentials below
    // are read only once the attempt has been counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.connectCount == 1; }));
    EXPECT_EQ(test.lastCredentials->password, QStringLiteral(" secret "));
    // Not remembered: nothing went to the keyring.
    EXPECT_TRUE(test.secrets->secrets.empty());

    // Sent to the window and not to the Cancel button, so the key has to work without the button
    // being addressed.
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(waitForScreen(window, Screen::failure));
    auto* card = stageContent<FailureCard>(window);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->messageLabel()->text(), QStringLiteral("Connection cancelled."));

    // The hang is lifted before the retry. Return on the failure card reaches the browser without
    // the password being typed again, although it was not stored in the keyring.
    test.hangUntilStopped = false;
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(waitForScreen(window, Screen::browser));
    BrowserView* view = window.browserView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window.browserFocus(), view);
    // The listing is loaded after the browser screen appears, so the one row, for /a.txt, is
    // waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->table()->rows()->rowCount() == 1; }));
    // Connected, the title carries the folder shown as its subtitle.
    ASSERT_FALSE(window.browser()->path().isEmpty());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Shop \u2014 ") + window.browser()->path());
    EXPECT_FALSE(view->transcriptShown());
    EXPECT_FALSE(view->sheet());
}

TEST(BrowserWindowRouting, ARefusedPasswordComesBackWithTheServersMessage)
{
    KestrovaTest::BrowserTestApp test;
    const ServerConfig config = test.addServer();
    // The gate is asked during an attempt, and the error it returns becomes that attempt's
    // outcome. This one refuses each password.
    test.gate = [](const Credentials&) -> std::optional<RemoteError> {
        return RemoteError::authenticationFailed(QStringLiteral("530 Login incorrect."));
    };
    BrowserWindow window(test.app, config.id);
    showActive(window);
    ASSERT_TRUE(waitForScreen(window, Screen::password));
    auto* first = stageContent<PasswordPrompt>(window);
    QTest::keyClicks(first->secretField(), QStringLiteral("wrong"));
    first->connectButton()->click();
    // The screen is Screen::password before and after the refusal, so waiting for the screen alone
    // could succeed on the old prompt. The test waits for another prompt object that carries a
    // message, and uses the old pointer only for comparison.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* prompt = stageContent<PasswordPrompt>(window);
        return prompt && prompt != first && prompt->messageLabel();
    }, 3000));
    auto* again = stageContent<PasswordPrompt>(window);
    EXPECT_EQ(again->messageLabel()->text(), QStringLiteral("530 Login incorrect."));
    // The refused password is not put back into the field. The remember box, which this test never
    // touches, is ticked.
    EXPECT_TRUE(again->secretField()->text().isEmpty());
    EXPECT_TRUE(again->rememberBox()->isChecked());
}

TEST(BrowserWindowRouting, ANewHostKeyIsTrustedWithReturn)
{
    KestrovaTest::BrowserTestApp test;
    const ServerConfig config = test.addServer(ServerProtocol::sftp);
    // With the password already stored the window skips the password screen, and the trust
    // question is the first stop.
    test.secrets->write(QStringLiteral("pw"), KeychainStore::Secret::password, config.id);
    const HostKeyInfo key{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:abc")};
    // The gate reads the trust store anew at each attempt: it refuses while there is no record and
    // lets the next attempt through once there is one. Reaching the browser therefore proves that
    // the key was stored before the window connected again.
    test.gate = [&](const Credentials&) -> std::optional<RemoteError> {
        if (test.app->trustStore()->contents().records.empty())
            return RemoteError::hostKeyUnknown(key);
        return std::nullopt;
    };
    BrowserWindow window(test.app, config.id);
    showActive(window);
    ASSERT_TRUE(waitForScreen(window, Screen::trust));
    auto* prompt = stageContent<TrustPrompt>(window);
    ASSERT_NE(prompt, nullptr);
    EXPECT_FALSE(prompt->texts().changed);
    // For a new key the trusting button is the second one. For a changed key, in the next test, it
    // is the first button that leads towards trusting.
    EXPECT_EQ(prompt->secondButton()->text(), QStringLiteral("Trust and Connect"));
    const QList<QLabel*> labels = prompt->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) { return label->text() == QStringLiteral("SHA256:abc"); }));

    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(waitForScreen(window, Screen::browser));
    EXPECT_EQ(test.app->trustStore()->contents().records.size(), 1u);
}

TEST(BrowserWindowRouting, AChangedHostKeyNeedsASecondConfirmation)
{
    KestrovaTest::BrowserTestApp test;
    const ServerConfig config = test.addServer(ServerProtocol::sftp);
    test.secrets->write(QStringLiteral("pw"), KeychainStore::Secret::password, config.id);
    const HostKeyInfo trusted{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:old")};
    const HostKeyInfo presented{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:new")};
    // The store starts empty although the error speaks of an older key. That keeps the check
    // simple: a record found later can only have been written by the prompt.
    test.gate = [&](const Credentials&) -> std::optional<RemoteError> {
        if (test.app->trustStore()->contents().records.empty())
            return RemoteError::hostKeyChanged(trusted, presented);
        return std::nullopt;
    };
    BrowserWindow window(test.app, config.id);
    showActive(window);
    ASSERT_TRUE(waitForScreen(window, Screen::trust));

    // Return is the safe choice here: it walks away and stores nothing.
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(waitForScreen(window, Screen::failure));
    EXPECT_EQ(stageContent<FailureCard>(window)->messageLabel()->text(), QStringLiteral("Not connected."));
    EXPECT_TRUE(test.app->trustStore()->contents().records.empty());

    // The retry asks the gate again. As nothing was stored, it answers with the changed key once
    // more and the trust screen returns.
    stageContent<FailureCard>(window)->retryButton()->click();
    ASSERT_TRUE(waitForScreen(window, Screen::trust));
    auto* prompt = stageContent<TrustPrompt>(window);
    EXPECT_TRUE(prompt->texts().changed);
    prompt->firstButton()->click();
    // The confirmation is there as soon as click() returns, so it must be opened without blocking.
    // A modal exec() would hold the test inside the click.
    ASSERT_NE(prompt->confirmation(), nullptr);
    // Dismissing the confirmation leaves the prompt as it was.
    prompt->confirmation()->button(QMessageBox::Cancel)->click();
    // Lets queued work run, so that a dismissal which wrongly went on to connect would be noticed.
    QTest::qWait(10);
    EXPECT_EQ(window.screen(), Screen::trust);
    EXPECT_TRUE(test.app->trustStore()->contents().records.empty());

    prompt->firstButton()->click();
    ASSERT_NE(prompt->confirmation(), nullptr);
    QAbstractButton* trust = nullptr;
    // The button is found by its text. If no button carries it, the pointer stays null and the
    // assertion below stops the test before the click.
    for (QAbstractButton* button : prompt->confirmation()->buttons())
        if (button->text() == QStringLiteral("Trust and Connect"))
            trust = button;
    ASSERT_NE(trust, nullptr);
    trust->click();
    ASSERT_TRUE(waitForScreen(window, Screen::browser));
    const auto records = test.app->trustStore()->contents().records;
    ASSERT_EQ(records.size(), 1u);
    // The record must hold the key the server presented, SHA256:new, and not the one it replaced.
    EXPECT_EQ(records.begin()->second.fingerprint, QStringLiteral("SHA256:new"));
}

TEST(BrowserWindowRouting, ClosingTheWindowStopsAnAttemptInFlight)
{
    KestrovaTest::BrowserTestApp test;
    const ServerConfig config = test.addServer();
    test.secrets->write(QStringLiteral("pw"), KeychainStore::Secret::password, config.id);
    test.hangUntilStopped = true;
    auto window = std::make_unique<BrowserWindow>(test.app, config.id);
    showActive(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.connectCount == 1; }));
    // Shares ownership of the model, so its phase can still be read after the window is destroyed.
    std::shared_ptr<BrowserModel> browser = window->browser();
    window->close();
    window.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->phase().is(BrowserPhase::Kind::idle); }, 3000));
    // Idle must also be the final state. The extra wait would reveal a late answer from the
    // stopped attempt that moved the phase on to something else.
    QTest::qWait(30);
    EXPECT_EQ(browser->phase(), BrowserPhase::idle());
}

// A long failure text takes the card's whole text width (440 points less the padding) before it
// wraps; a short one keeps the card narrow; the card never grows wider than 440 points.
TEST(FailureCardLayout, ALongTextUsesTheCardsFullWidth)
{
    const QString longText = QStringLiteral(
        "The server closed the connection during the handshake. It may not speak this protocol on this port, "
        "or a firewall between here and the server may be dropping the connection.");
    FailureCard wide(longText);
    wide.show();
    QTest::qWait(20);
    // 440 less the padding of 56 leaves 384 for the text.
    EXPECT_EQ(wide.messageLabel()->width(), 440 - 56);
    EXPECT_LE(wide.width(), 440);
    // At that width the text needs more than two lines, so the label must be taller than two line
    // heights and not cut off.
    EXPECT_GT(wide.messageLabel()->height(), 2 * wide.messageLabel()->fontMetrics().height());

    FailureCard narrow(QStringLiteral("Connection cancelled."));
    narrow.show();
    QTest::qWait(20);
    // The short text must stay under 384, yet the label must be at least as wide as the text on
    // one line, so a narrow card does not wrap it.
    EXPECT_LT(narrow.messageLabel()->width(), 440 - 56);
    EXPECT_GE(narrow.messageLabel()->width(), narrow.messageLabel()->fontMetrics().horizontalAdvance(QStringLiteral("Connection cancelled.")));
}
