#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "KestrovaCore/Trust/KeychainStore.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/SecretStore.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/PasswordPrompt.h"
#include "KestrovaFTP/Views/ServerEditorSheet.h"
#include "KestrovaFTP/Views/ShortcutListRules.h"
#include "KestrovaFTP/Views/StageScreens.h"
#include "BrowserTestApp.h"
#include "Support/QtPrinters.h"
#include "Support/Typing.h"

// A desktop session without a keyring: no session bus at all, so the application's keyring
// store fails at once ("Cannot autolaunch D-Bus without X11 $DISPLAY"). The windows then say,
// where a secret is typed, that it lasts only for this run, and the run keeps it.

using namespace Kestrova;
using Screen = BrowserWindow::Screen;

namespace {

// No bus to connect to anywhere: no address, no display to autolaunch one, and a runtime
// folder without a bus socket.
QProcessEnvironment environmentWithoutBus(const QTemporaryDir& runtimeFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "KESTROVA_USE_TEST_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

const QString passwordNote = QStringLiteral("Your keyring can't be reached, so KestrovaFTP will forget this password when it quits.");

PasswordPrompt* shownPrompt(BrowserWindow& window)
{
    auto* stage = qobject_cast<StageView*>(window.screenWidget());
    return stage ? qobject_cast<PasswordPrompt*>(stage->content()) : nullptr;
}

} // namespace

TEST(NoKeyring, TypedSecretsAreKeptForTheRunAndTheUserIsToldWhereTheyTypeThem)
{
    QTemporaryDir runtimeFolder;
    ASSERT_TRUE(runtimeFolder.isValid());
    QProcess child;
    child.setProcessEnvironment(environmentWithoutBus(runtimeFolder));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=NoKeyringChild.*")});
    // Only a guard against a hang: without a bus every keyring call fails at once.
    const bool finished = child.waitForFinished(120'000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << output.toStdString();
}

// Run only as children of the test above, in the environment it prepares.
TEST(NoKeyringChild, DISABLED_ThePasswordPromptSaysSoAndTheConnectionKeepsThePassword)
{
    KestrovaTest::BrowserTestApp test(std::make_shared<KeyringSecretStore>(KeychainStore(QStringLiteral("org.kestrova.tests.no-keyring"))));
    const ServerConfig config = test.addServer();
    BrowserWindow window(test.app, config.id);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.screen() == Screen::password && shownPrompt(window); }, 10000));
    PasswordPrompt* prompt = shownPrompt(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt->keyringNote()->isVisible(); }, 10000));
    EXPECT_EQ(prompt->keyringNote()->text(), passwordNote);
    EXPECT_FALSE(prompt->rememberBox()->isChecked()) << "nothing can be remembered";
    EXPECT_FALSE(prompt->rememberBox()->isEnabled());
    EXPECT_EQ(test.app->keyringReachable(), false);

    prompt->secretField()->setText(QStringLiteral("typed"));
    prompt->submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.screen() == Screen::browser; }, 10000));
    EXPECT_EQ(test.lastCredentials->password, QStringLiteral("typed"));
    // A later connection of this run uses it without asking again.
    EXPECT_EQ(QCoro::waitFor(test.app->credentials(config))->password, QStringLiteral("typed"));
}

TEST(NoKeyringChild, DISABLED_TheServerEditorSaysSoAndTheSavedPasswordIsKeptForTheRun)
{
    KestrovaTest::BrowserTestApp test(std::make_shared<KeyringSecretStore>(KeychainStore(QStringLiteral("org.kestrova.tests.no-keyring"))));
    ServerEditorRequest request;
    request.config = ShortcutListRules::defaultNewServer();
    ServerEditorSheet sheet(request, ServerEditorServices::of(test.app));
    QSignalSpy answered(&sheet, &ServerEditorSheet::answered);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.keyringCheckFinished(); }, 10000));
    EXPECT_TRUE(sheet.keyringNote()->isVisible());
    EXPECT_EQ(sheet.keyringNote()->text(), passwordNote);
    EXPECT_EQ(sheet.passwordField()->placeholderText(), QStringLiteral("Kept until KestrovaFTP quits"));

    KestrovaTest::typeInto(sheet.nameField(), QStringLiteral("Site"));
    KestrovaTest::typeInto(sheet.hostField(), QStringLiteral("h.example"));
    KestrovaTest::typeInto(sheet.userField(), QStringLiteral("ann"));
    KestrovaTest::typeInto(sheet.passwordField(), QStringLiteral("s3cret"));
    sheet.saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.count() == 1; }, 10000));
    ASSERT_EQ(test.app->shortcuts().size(), 1);
    EXPECT_EQ(QCoro::waitFor(test.app->credentials(test.app->shortcuts().front()))->password, QStringLiteral("s3cret"));
}
