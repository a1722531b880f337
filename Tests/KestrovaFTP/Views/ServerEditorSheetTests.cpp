/*
 * Drives the server editor through its own widgets, by typing, clicking and pressing keys, and
 * checks what it asks of the application. The Application struct supplies the editor's callbacks
 * and records the saves and session secrets they receive, while password lookups go to a real
 * keyring. A sheet reports its outcome through the answered signal, whose optional config is
 * filled when a connection should follow and empty when not. Tests therefore read two things: the
 * recorded calls, and the payload of that signal.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "KestrovaCore/Trust/KeychainStore.h"
#include "KestrovaFTP/Views/ElidedLabel.h"
#include "KestrovaFTP/Views/ServerEditorSheet.h"
#include "KestrovaFTP/Views/ShortcutListRules.h"
#include "Support/QtPrinters.h"
#include "Support/Typing.h"

using namespace Kestrova;

namespace {

// Records what the editor asked of the application. The keyring is the real one of the test
// session, under a service of its own.
struct Application {
    // One call to the save callback. An empty optional means no secret was entered, which differs
    // from an entered empty string: the caller leaves a stored password alone.
    struct Saved {
        ServerConfig config;
        std::optional<QString> password;
        std::optional<QString> passphrase;
    };
    std::vector<Saved> saved;
    // Secrets handed over for this run, each with the config it belongs to. They stay apart from
    // saved, so a test can tell keeping from storing.
    std::vector<std::pair<Credentials, ServerConfig>> session;
    // Empty makes saving succeed; a text is returned to the sheet as the error to show.
    std::optional<QString> saveFailure;
    KeychainStore keychain{QStringLiteral("org.kestrova.tests.server-editor")};

    // Two of the callbacks capture this, so the Application must outlive the sheets using them.
    // The tests declare it first, which makes it the last to be destroyed.
    ServerEditorServices services()
    {
        return ServerEditorServices{
            .save = [this](ServerConfig config, std::optional<QString> password,
                        std::optional<QString> passphrase) -> QCoro::Task<std::optional<QString>> {
                // Recorded before the result is known, so a refused save adds an entry too.
                saved.push_back({config, password, passphrase});
                // Read at call time, so a test can change the outcome between two clicks on the
                // same sheet. QCoro tasks start at once and ready never suspends, so the result is
                // there immediately and tests can check right after a click.
                return ready(saveFailure);
            },
            .keepForSession = [this](const Credentials& credentials,
                                  const ServerConfig& config) { session.emplace_back(credentials, config); },
            .hasStoredPassword =
                [keychain = keychain](QUuid server) {
                    // Two layers are checked below: whether the read worked, and whether it found
                    // an entry. A failed read and a missing entry both count as no stored
                    // password.
                    const auto stored = keychain.read(KeychainStore::Secret::password, server);
                    return answer(stored.has_value() && stored->has_value());
                },
        };
    }

    // Takes its value by copy, so the coroutine frame owns it and depends on neither the calling
    // lambda nor the Application.
    static QCoro::Task<std::optional<QString>> ready(std::optional<QString> failure) { co_return failure; }
    static QCoro::Task<bool> answer(bool stored) { co_return stored; }
};

ServerEditorRequest request(bool isNew, bool isQuickConnect, ServerConfig config = ShortcutListRules::defaultNewServer())
{
    ServerEditorRequest value;
    value.config = config;
    value.isNew = isNew;
    value.isQuickConnect = isQuickConnect;
    return value;
}

} // namespace

// Three sheets share one Application, so the recorded counts add up: after the first sheet both
// lists are empty, after the second session holds one entry, and after the third saved holds one.
TEST(ServerEditorSheet, QuickConnectHandsOverWithoutStoringUnlessAsked)
{
    Application app;
    ServerEditorSheet sheet(request(true, true), app.services());
    QSignalSpy answered(&sheet, &ServerEditorSheet::answered);
    sheet.open();
    EXPECT_EQ(sheet.windowTitle(), "Quick Connect");
    EXPECT_FALSE(sheet.saveButton()->isVisible());
    EXPECT_FALSE(sheet.saveAsShortcutBox()->isChecked());
    EXPECT_FALSE(sheet.isRowShown(sheet.nameField()));
    // focusWidget gives the child chosen for focus even when the window is not active, so this
    // does not depend on a window manager.
    EXPECT_EQ(sheet.focusWidget(), sheet.hostField()) << "a new server starts in the Server field";

    // The surrounding spaces and the tab must be gone from the host handed over below.
    KestrovaTest::typeInto(sheet.hostField(), "  files.example.org\t");
    KestrovaTest::typeInto(sheet.userField(), "ann");
    // Return in a text field commits the sheet just as the Connect button does.
    QTest::keyClick(sheet.userField(), Qt::Key_Return);
    ASSERT_EQ(answered.count(), 1);
    const auto handedOver = answered[0][0].value<std::optional<ServerConfig>>();
    ASSERT_TRUE(handedOver.has_value());
    EXPECT_EQ(handedOver->host, "files.example.org");
    // The identifier from the request survives the edit, so secrets filed under it still match the
    // config.
    EXPECT_EQ(handedOver->id, sheet.request().config.id);
    EXPECT_TRUE(app.saved.empty());
    EXPECT_TRUE(app.session.empty()) << "no secret typed, nothing kept";

    // A typed password is kept for this run only.
    ServerEditorSheet withPassword(request(true, true), app.services());
    withPassword.show();
    KestrovaTest::typeInto(withPassword.hostField(), "h.example");
    KestrovaTest::typeInto(withPassword.userField(), "ann");
    KestrovaTest::typeInto(withPassword.passwordField(), "s3cret");
    withPassword.connectButton()->click();
    ASSERT_EQ(app.session.size(), 1u);
    EXPECT_EQ(app.session[0].first.password, "s3cret");
    // The passphrase is absent, not an empty string, when only a password was typed.
    EXPECT_EQ(app.session[0].first.keyPassphrase, std::nullopt);
    EXPECT_EQ(app.session[0].second.id, withPassword.request().config.id);

    // "Save as shortcut" on: stored like a new shortcut before it is handed over.
    ServerEditorSheet saving(request(true, true), app.services());
    QSignalSpy savingAnswered(&saving, &ServerEditorSheet::answered);
    saving.show();
    saving.saveAsShortcutBox()->click();
    EXPECT_TRUE(saving.isRowShown(saving.nameField()));
    KestrovaTest::typeInto(saving.nameField(), "Site");
    KestrovaTest::typeInto(saving.hostField(), "h.example");
    KestrovaTest::typeInto(saving.userField(), "ann");
    saving.connectButton()->click();
    ASSERT_EQ(app.saved.size(), 1u);
    EXPECT_EQ(app.saved[0].config.name, "Site");
    EXPECT_EQ(app.saved[0].password, std::nullopt);
    ASSERT_EQ(savingAnswered.count(), 1);
    EXPECT_TRUE(savingAnswered[0][0].value<std::optional<ServerConfig>>().has_value());
}

// Save and Escape both answer once with an empty config, so only the saved list tells them apart:
// it grows to one entry on Save and is still at one after Escape.
TEST(ServerEditorSheet, SaveStoresAndAnswersWithoutConnectingAndEscapeStoresNothing)
{
    Application app;
    ServerEditorSheet sheet(request(true, false), app.services());
    QSignalSpy answered(&sheet, &ServerEditorSheet::answered);
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), "New Shortcut");
    EXPECT_EQ(sheet.passwordField()->placeholderText(), "Saved in your keyring");
    KestrovaTest::typeInto(sheet.hostField(), "h.example");
    KestrovaTest::typeInto(sheet.userField(), "ann");
    KestrovaTest::typeInto(sheet.passwordField(), "pw");
    sheet.saveButton()->click();
    ASSERT_EQ(app.saved.size(), 1u);
    EXPECT_EQ(app.saved[0].password, "pw");
    ASSERT_EQ(answered.count(), 1);
    EXPECT_FALSE(answered[0][0].value<std::optional<ServerConfig>>().has_value());

    ServerEditorSheet cancelled(request(true, false), app.services());
    QSignalSpy cancelledAnswer(&cancelled, &ServerEditorSheet::answered);
    cancelled.open();
    KestrovaTest::typeInto(cancelled.hostField(), "other.example");
    QTest::keyClick(cancelled.hostField(), Qt::Key_Escape);
    ASSERT_EQ(cancelledAnswer.count(), 1);
    EXPECT_FALSE(cancelledAnswer[0][0].value<std::optional<ServerConfig>>().has_value());
    EXPECT_EQ(app.saved.size(), 1u);
}

// A refused save must neither answer nor close the sheet, so that the typed values survive for a
// second try.
TEST(ServerEditorSheet, FailedSaveKeepsTheSheetOpenWithItsError)
{
    Application app;
    app.saveFailure = QStringLiteral("Keyring: the collection is locked.");
    ServerEditorSheet sheet(request(true, false), app.services());
    QSignalSpy answered(&sheet, &ServerEditorSheet::answered);
    sheet.show();
    KestrovaTest::typeInto(sheet.hostField(), "h.example");
    KestrovaTest::typeInto(sheet.userField(), "ann");
    sheet.connectButton()->click();
    EXPECT_EQ(answered.count(), 0);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.problemLabel()->text().contains("the collection is locked"));
    KestrovaTest::typeInto(sheet.userField(), "bob");
    EXPECT_TRUE(sheet.problemLabel()->text().contains("the collection is locked")) << "kept until the next commit";

    // The callback reads this field through its captured pointer, so the sheet already open sees
    // the change and its next commit succeeds.
    app.saveFailure.reset();
    sheet.connectButton()->click();
    EXPECT_EQ(answered.count(), 1);
}

// One sheet is carried through successive states, so the steps depend on their order: the host and
// user must be valid before the port problem can be the one shown.
TEST(ServerEditorSheet, ProblemLinePortFieldAndProtocolChanges)
{
    Application app;
    ServerEditorSheet sheet(request(true, false), app.services());
    sheet.show();
    EXPECT_FALSE(sheet.problemLabel()->isVisible()) << "an empty Server field shows no problem";
    EXPECT_FALSE(sheet.connectButton()->isEnabled());
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    // Blanks alone count as an edit but still as no address, so the problem appears here although
    // the untouched field showed none.
    KestrovaTest::typeInto(sheet.hostField(), "   ");
    EXPECT_TRUE(sheet.problemLabel()->text().contains("Enter the server address."));
    // The exclamation circle is drawn beside the text, not typed into it.
    EXPECT_EQ(sheet.problemLabel()->text(), "Enter the server address.");
    EXPECT_EQ(sheet.problemLabel()->accessibleName(), "Problem: Enter the server address.");
    KestrovaTest::typeInto(sheet.hostField(), "h.example");
    EXPECT_TRUE(sheet.problemLabel()->text().contains("Enter a user name."));
    KestrovaTest::typeInto(sheet.userField(), "ann");
    EXPECT_FALSE(sheet.problemLabel()->isVisible());
    EXPECT_TRUE(sheet.connectButton()->isEnabled());

    // Text that is no number, like an empty field, falls back to the protocol's port, here 22.
    KestrovaTest::typeInto(sheet.portField(), "abc");
    EXPECT_EQ(sheet.config().port, 22);
    KestrovaTest::typeInto(sheet.portField(), "");
    EXPECT_EQ(sheet.config().port, 22);
    KestrovaTest::typeInto(sheet.portField(), "+21");
    EXPECT_EQ(sheet.config().port, 21);
    // This does parse as a number, so it is not replaced by 22 but rejected by the range check.
    KestrovaTest::typeInto(sheet.portField(), "-1");
    EXPECT_TRUE(sheet.problemLabel()->text().contains("The port must be between 1 and 65535."));
    EXPECT_FALSE(sheet.connectButton()->isEnabled());

    // Starts the protocol changes from a valid port. The field then follows the picker: 21 for
    // index 1, still 21 for index 2, 990 for index 3, and 22 again for index 0.
    KestrovaTest::typeInto(sheet.portField(), "22");
    sheet.protocolPicker()->setCurrentIndex(1);
    EXPECT_EQ(sheet.portField()->text(), "21");
    EXPECT_EQ(sheet.subtitleLabel()->text(), "Unencrypted connection");
    EXPECT_TRUE(sheet.isRowShown(sheet.passiveModeBox()));
    EXPECT_FALSE(sheet.isRowShown(sheet.methodPicker()));
    EXPECT_EQ(sheet.userField()->placeholderText(), "Leave empty for anonymous");
    sheet.protocolPicker()->setCurrentIndex(2);
    EXPECT_EQ(sheet.portField()->text(), "21");
    sheet.protocolPicker()->setCurrentIndex(3);
    EXPECT_EQ(sheet.portField()->text(), "990");
    sheet.protocolPicker()->setCurrentIndex(0);
    EXPECT_EQ(sheet.config().port, 22);
    EXPECT_EQ(sheet.subtitleLabel()->text(), "Encrypted connection");
    EXPECT_TRUE(sheet.isRowShown(sheet.methodPicker()));
    EXPECT_FALSE(sheet.isRowShown(sheet.passiveModeBox()));
}

TEST(ServerEditorSheet, KeyFileMenuAndTheKeyRequirement)
{
    const QString ssh = QDir::home().filePath(".ssh");
    ASSERT_TRUE(QDir().mkpath(ssh));
    // Two private keys among names the menu must leave out. The files are empty, so only their
    // names can tell them apart.
    for (const char* name : {"id_rsa", "id_rsa.pub", "id_ed25519", "known_hosts", "config"}) {
        QFile file(ssh + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Application app;
    ServerEditorSheet sheet(request(true, false), app.services());
    // Answers at once in place of a file dialog, so triggering the last menu entry finishes
    // without user input.
    sheet.setKeyFileChooser([](std::function<void(QString)> answer) { answer("/elsewhere/deploy_key"); });
    sheet.show();
    KestrovaTest::typeInto(sheet.hostField(), "h.example");
    KestrovaTest::typeInto(sheet.userField(), "ann");
    sheet.methodPicker()->setCurrentIndex(1);
    EXPECT_TRUE(sheet.isRowShown(sheet.keyPathLabel()->parentWidget()));
    EXPECT_EQ(sheet.keyPathLabel()->fullText(), "None chosen");
    EXPECT_TRUE(sheet.problemLabel()->text().contains("Choose a private key file."));
    EXPECT_FALSE(sheet.connectButton()->isEnabled());

    sheet.rebuildKeyMenu();
    const QList<QAction*> actions = sheet.keyMenuButton()->menu()->actions();
    // Five files give four actions: the two keys in name order, a separator, and the entry for
    // choosing another file.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "id_ed25519");
    EXPECT_EQ(actions[1]->text(), "id_rsa");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "Other\u2026");
    actions[0]->trigger();
    EXPECT_EQ(sheet.config().privateKeyPath, ssh + "/id_ed25519");
    EXPECT_TRUE(sheet.connectButton()->isEnabled());
    // The actions are fetched again after this rebuild instead of reusing the list taken from the
    // earlier menu.
    sheet.rebuildKeyMenu();
    sheet.keyMenuButton()->menu()->actions().last()->trigger();
    EXPECT_EQ(sheet.keyPathLabel()->fullText(), "/elsewhere/deploy_key");
    QDir(ssh).removeRecursively();
}

TEST(ServerEditorSheet, EditingAShortcutAsksTheKeyringWhetherAPasswordIsStored)
{
    Application app;
    ServerConfig saved = ShortcutListRules::defaultNewServer();
    saved.host = "h.example";
    saved.username = "ann";
    // Written under the same secret kind and identifier that hasStoredPassword reads, so the
    // lookup finds it.
    ASSERT_TRUE(app.keychain.write("stored", KeychainStore::Secret::password, saved.id).has_value());

    ServerEditorSheet sheet(request(false, false, saved), app.services());
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), "Edit Shortcut");
    // The placeholder depends on the lookup's result, so it is checked only once that has
    // finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.passwordLookupFinished(); }, 10000));
    EXPECT_EQ(sheet.passwordField()->placeholderText(), "Saved in keyring (unchanged)");
    sheet.saveButton()->click();
    ASSERT_EQ(app.saved.size(), 1u);
    EXPECT_EQ(app.saved[0].password, std::nullopt) << "an empty field leaves the stored password alone";

    // A new shortcut with the same identifier (a recent being saved) never asks.
    ServerEditorSheet recent(request(true, false, saved), app.services());
    // True straight after construction, before the sheet is shown. The keyring still holds an
    // entry for this identifier, so the different placeholder shows that isNew decides.
    EXPECT_TRUE(recent.passwordLookupFinished());
    EXPECT_EQ(recent.passwordField()->placeholderText(), "Saved in your keyring");
    // The keyring outlives the test, so the entry written above is removed here.
    EXPECT_TRUE(app.keychain.deleteAll(saved.id).has_value());
}
