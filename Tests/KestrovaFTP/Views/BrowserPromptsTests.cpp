/*
 * Drives the real prompt, transcript and upload widgets with simulated keys and clicks, then
 * checks the signals they emit and what they show. A QSignalSpy is attached before each action, so
 * both a missing and a doubled signal are noticed. The transcript tests append to a shared
 * Transcript and call poll() by hand, which makes each refresh happen at a known point. The picker
 * tests share a fixture with a temporary folder and wait on conditions, because the file list
 * fills in the background. They need a running QApplication and, for the keyboard test, a window
 * that can become active.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListView>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaFTP/Views/NameSheet.h"
#include "KestrovaFTP/Views/PasswordPrompt.h"
#include "KestrovaFTP/Views/TranscriptView.h"
#include "KestrovaFTP/Views/UploadPicker.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

// Walks one sheet through its states: empty, blanks only, then valid text. It must stay open and
// silent until there is something to commit.
TEST(NameSheet, CommitsTheTrimmedTextOnceAfterClosing)
{
    QWidget parent;
    parent.show();
    auto* sheet = new NameSheet(QStringLiteral("New Folder"), QStringLiteral("Folder name"), QString(),
        QStringLiteral("Create"), &parent);
    QSignalSpy committed(sheet, &NameSheet::committed);
    bool hiddenWhenCommitted = false;
    // Visibility is sampled inside the signal, because a check after the key press could not tell
    // whether the sheet closed before or after emitting. A handler may open another dialog at
    // once, so the order matters.
    QObject::connect(sheet, &NameSheet::committed, [&] { hiddenWhenCommitted = !sheet->isVisible(); });
    sheet->open();
    EXPECT_EQ(sheet->field()->placeholderText(), QStringLiteral("Folder name"));
    EXPECT_FALSE(sheet->actionButton()->isEnabled());

    // Blanks only: the button stays off and Return does nothing.
    QTest::keyClicks(sheet->field(), QStringLiteral(" \t "));
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    // Return is sent to the field, not to the button, so this shows that the keyboard route obeys
    // the same rule as the disabled button.
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(committed.count(), 0);

    sheet->field()->setText(QStringLiteral("  my folder\t"));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    // Exactly one: a Return handled both by the field and by a default button would commit twice.
    ASSERT_EQ(committed.count(), 1);
    EXPECT_EQ(committed.at(0).at(0).toString(), QStringLiteral("my folder"));
    EXPECT_TRUE(hiddenWhenCommitted);
}

// Each way out gets its own sheet, already filled with valid text, so silence cannot be explained
// by an empty field.
TEST(NameSheet, CancelAndEscapeCommitNothing)
{
    QWidget parent;
    parent.show();
    for (bool escape : {false, true}) {
        auto* sheet = new NameSheet(
            QStringLiteral("Go to Folder"), QStringLiteral("Path"), QStringLiteral("/var"), QStringLiteral("Go"), &parent);
        QSignalSpy committed(sheet, &NameSheet::committed);
        sheet->open();
        EXPECT_EQ(sheet->field()->text(), QStringLiteral("/var"));
        // Escape goes to the sheet itself, where a dialog handles it as a rejection.
        if (escape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            sheet->cancelButton()->click();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(committed.count(), 0);
    }
}

// The signal carries the credentials first and the remember choice second. Which credential field
// is filled depends on how the server signs in, and the other one stays unset.
TEST(PasswordPrompt, HandsOverTheSecretAsTypedAndTheRememberChoice)
{
    ServerConfig ftp;
    ftp.serverProtocol = ServerProtocol::ftp;
    ftp.username = QStringLiteral("ann");
    ftp.host = QStringLiteral("h");
    PasswordPrompt prompt(ftp, QStringLiteral("530 Login incorrect."));
    QSignalSpy submitted(&prompt, &PasswordPrompt::submitted);
    // The label is expected because a message was passed; the second prompt below passes
    // std::nullopt instead.
    ASSERT_NE(prompt.messageLabel(), nullptr);
    EXPECT_EQ(prompt.secretField()->echoMode(), QLineEdit::Password);
    // Nothing has been typed yet, and a password may not be empty, so Return must not submit.
    QTest::keyClick(prompt.secretField(), Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 0);
    // The surrounding blanks are deliberate: they may belong to a password, so " pw " has to
    // arrive untrimmed.
    QTest::keyClicks(prompt.secretField(), QStringLiteral(" pw "));
    prompt.connectButton()->click();
    ASSERT_EQ(submitted.count(), 1);
    const auto credentials = submitted.at(0).at(0).value<Credentials>();
    EXPECT_EQ(credentials.password, QStringLiteral(" pw "));
    EXPECT_FALSE(credentials.keyPassphrase);
    // The remember option was not touched, so this pins that it is on by default.
    EXPECT_TRUE(submitted.at(0).at(1).toBool());

    // A key passphrase may be empty.
    ServerConfig key;
    key.serverProtocol = ServerProtocol::sftp;
    key.authMethod = AuthMethod::keyFile;
    key.privateKeyPath = QStringLiteral("/k");
    PasswordPrompt passphrase(key, std::nullopt);
    QSignalSpy unlocked(&passphrase, &PasswordPrompt::submitted);
    EXPECT_TRUE(passphrase.connectButton()->isEnabled());
    passphrase.connectButton()->click();
    ASSERT_EQ(unlocked.count(), 1);
    // The passphrase must be present and empty: an unset optional would not equal QString(). That
    // keeps "the passphrase is empty" distinct from "none was given".
    EXPECT_EQ(unlocked.at(0).at(0).value<Credentials>().keyPassphrase, QString());
    EXPECT_FALSE(unlocked.at(0).at(0).value<Credentials>().password);
}

TEST(TranscriptView, RefreshesOnlyWhenLinesArriveAndFollowsTheNewest)
{
    auto transcript = std::make_shared<Transcript>(5);
    TranscriptView pane(transcript);
    pane.resize(400, 60);
    // An empty transcript has nothing to show, so even the first poll reports no change.
    EXPECT_FALSE(pane.poll());
    EXPECT_TRUE(pane.shownLines().empty());

    pane.show();
    // Polling is tied to visibility: it starts on show and, as the end of the test checks, stops
    // on hide.
    EXPECT_TRUE(pane.isPolling());
    for (int line = 0; line < 8; ++line)
        transcript->append(line % 2 ? Transcript::Direction::received : Transcript::Direction::sent,
            QStringLiteral("line %1").arg(line));
    EXPECT_TRUE(pane.poll());
    // The first poll took all the lines, so a second one without new lines must report false.
    EXPECT_FALSE(pane.poll());
    // At capacity the oldest lines are gone; the pane shows the transcript's current lines.
    ASSERT_EQ(pane.shownLines().size(), 5u);
    EXPECT_EQ(pane.shownLines().front().text, QStringLiteral("line 3"));
    EXPECT_TRUE(pane.textView()->toPlainText().endsWith(QStringLiteral("← line 7")));

    // Scrolls away from the end first; otherwise the pane would already show the newest line and
    // the check below would prove nothing.
    pane.textView()->verticalScrollBar()->setValue(0);
    transcript->append(Transcript::Direction::info, QStringLiteral("Reconnecting…"));
    EXPECT_TRUE(pane.poll());
    EXPECT_TRUE(pane.showsNewestLine());

    pane.hide();
    EXPECT_FALSE(pane.isPolling());
}

// The pane adds only what arrived and drops what fell out at the top; after every poll it must
// read exactly as the transcript does, however many lines came in between.
TEST(TranscriptView, ShowsTheTranscriptsCurrentLinesAfterEveryPoll)
{
    auto transcript = std::make_shared<Transcript>(5);
    TranscriptView pane(transcript);
    pane.resize(400, 60);
    pane.show();
    // Lines appended before each poll: none, fewer than held, one, exactly the capacity, more
    // than the capacity, and enough to leave one shown line in place.
    int next = 0;
    for (const int arriving : {3, 1, 0, 1, 5, 12, 2, 4, 1}) {
        for (int line = 0; line < arriving; ++line, ++next)
            transcript->append(next % 3 == 0 ? Transcript::Direction::sent : Transcript::Direction::received,
                QStringLiteral("line %1").arg(next));
        EXPECT_EQ(pane.poll(), arriving > 0) << arriving;
        // Comparing the complete text also catches a stray empty row left at the top or bottom
        // when rows are removed or added.
        EXPECT_EQ(pane.textView()->toPlainText(), transcript->text()) << "after " << arriving << " new lines";
        EXPECT_EQ(pane.shownLines(), transcript->lines());
        EXPECT_TRUE(pane.showsNewestLine());
    }
}

// Rows written before a switch to the dark palette would stay dark on dark.
TEST(TranscriptView, ANewPaletteColoursTheRowsAlreadyShown)
{
    auto transcript = std::make_shared<Transcript>();
    TranscriptView pane(transcript);
    pane.show();
    transcript->append(Transcript::Direction::received, QStringLiteral("220 ready"));
    ASSERT_TRUE(pane.poll());
    // At the end of the document, charFormat() describes the character before the cursor, so this
    // is the colour of the last row's text and not of its arrow.
    const auto textColour = [&pane] {
        QTextCursor cursor(pane.textView()->document());
        cursor.movePosition(QTextCursor::End);
        return cursor.charFormat().foreground().color();
    };

    QPalette dark = pane.palette();
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    // No line is appended after this, so the new colour can only come from restyling the existing
    // row. The text is compared afterwards because restyling must not alter it.
    pane.setPalette(dark);
    EXPECT_EQ(textColour(), QColor(0xf0, 0xf0, 0xf0));
    EXPECT_EQ(pane.textView()->toPlainText(), transcript->text());
}

TEST(TranscriptView, CopiesTheTranscriptAsItIsNow)
{
    auto transcript = std::make_shared<Transcript>();
    TranscriptView pane(transcript);
    // Gives the clipboard known content, so copying an empty transcript is seen to replace it and
    // not to leave it untouched.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    pane.copyTranscript();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

    // Registered before the line that contains it is appended, so the transcript knows what to
    // mask by then.
    transcript->addSecret(QStringLiteral("hunter2"));
    transcript->append(Transcript::Direction::sent, QStringLiteral("USER ann"));
    transcript->append(Transcript::Direction::sent, QStringLiteral("PASS hunter2"));
    // Copied straight from the transcript, so lines that arrived after the last poll are in.
    pane.copyTranscript();
    const QString copied = QGuiApplication::clipboard()->text();
    // The comparison stops after "PASS ", which leaves the masking text open; the next check makes
    // sure the secret itself is not in it.
    EXPECT_TRUE(copied.startsWith(QStringLiteral("→ USER ann\n→ PASS ")));
    EXPECT_FALSE(copied.contains(QStringLiteral("hunter2")));
}

namespace {

// A folder with a subfolder "photos" (holding "cat.jpg") and a file "notes.txt", and an
// upload picker open on it.
struct PickerFixture {
    // Members are destroyed in reverse order, so the spy goes first, then the parent with the
    // picker it owns, and the folder is removed from disk last, when no picker is showing it.
    QTemporaryDir folder;
    QWidget parent;
    UploadPicker* picker = nullptr;
    QListView* list = nullptr;
    // Held by pointer because a spy needs its sender at construction, and the picker does not
    // exist until the constructor body runs.
    std::unique_ptr<QSignalSpy> chosen;

    PickerFixture()
    {
        // Comes before the files are created, because opening "photos/cat.jpg" for writing does
        // not create its folder.
        QDir(folder.path()).mkpath(QStringLiteral("photos"));
        for (const QString& name : {QStringLiteral("notes.txt"), QStringLiteral("photos/cat.jpg")}) {
            QFile file(folder.filePath(name));
            // EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used in
            // a constructor. Opening for writing is enough to create the empty file.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        parent.show();
        picker = new UploadPicker(&parent);
        // The picker is deleted once it has closed and events are processed. After an upload,
        // tests should read the spy and the folder, not the picker or its list.
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->setDirectory(folder.path());
        chosen = std::make_unique<QSignalSpy>(picker, &UploadPicker::chosen);
        picker->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(picker));
        // Found by object name, here and in nameField(). These are the names used by Qt's own
        // widget file dialog; a native dialog has no such children and the lookup would give null.
        list = picker->findChild<QListView*>(QStringLiteral("listView"));
    }

    QString path(const QString& name) const { return folder.filePath(name); }
    QLineEdit* nameField() const { return picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

    // Waits up to three seconds until the picker is in the folder and the list has the given
    // number of rows. Both are needed, as the file model loads in the background and the directory
    // changes before its rows arrive. Returns false on timeout.
    bool listed(const QString& inFolder, int rows) const
    {
        return QTest::qWaitFor([&] {
            // Comparing QDir values ignores differences such as a trailing slash, which a string
            // comparison would not.
            return QDir(picker->directory()) == QDir(inFolder) && list->model()->rowCount(list->rootIndex()) == rows;
        }, 3000);
    }

    // Adds to the selection without clearing it, so two calls select two entries together. Call
    // listed() first, so that the entry has been loaded.
    void select(const QString& name) const
    {
        auto* files = qobject_cast<QFileSystemModel*>(list->model());
        list->selectionModel()->select(files->index(path(name)), QItemSelectionModel::Select);
    }
};

} // namespace

// The desktop's pickers choose files or folders; uploads take both at once, with a button
// that says what it does.
TEST(UploadPicker, UploadsSelectedFilesAndFoldersTogether)
{
    PickerFixture fixture;
    // Two rows: the folder "photos" and the file "notes.txt". The picture inside "photos" is not
    // counted.
    ASSERT_TRUE(fixture.listed(fixture.folder.path(), 2));
    EXPECT_FALSE(fixture.picker->uploadButton()->isEnabled()) << "nothing chosen yet";
    fixture.select(QStringLiteral("photos"));
    EXPECT_EQ(fixture.picker->uploadButton()->text(), QStringLiteral("Upload")) << "a selected folder is not opened";
    EXPECT_TRUE(fixture.picker->uploadButton()->isEnabled());
    fixture.select(QStringLiteral("notes.txt"));
    EXPECT_EQ(fixture.picker->uploadButton()->text(), QStringLiteral("Upload"));
    // Looks at every button in the dialog, since a leftover one from the standard dialog would not
    // be reachable through uploadButton().
    for (QPushButton* button : fixture.picker->findChildren<QPushButton*>())
        EXPECT_FALSE(button->isVisible() && button->text().contains(QStringLiteral("Open"))) << "no Open button";

    QTest::mouseClick(fixture.picker->uploadButton(), Qt::LeftButton);
    ASSERT_EQ(fixture.chosen->count(), 1);
    QStringList paths = fixture.chosen->at(0).at(0).toStringList();
    // Sorted because the order in which selected entries are reported is not part of what is
    // tested.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{fixture.path(QStringLiteral("notes.txt")), fixture.path(QStringLiteral("photos"))}));
}

// Typing a folder's path and Return, or Return on a folder in the list, goes into it; nothing
// is uploaded on the way.
TEST(UploadPicker, ReturnOnAFolderGoesIntoIt)
{
    PickerFixture fixture;
    ASSERT_TRUE(fixture.listed(fixture.folder.path(), 2));
    // Key presses depend on keyboard focus, which a window has only while it is active, so the
    // test stops here if that fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(fixture.picker));

    struct Typed {
        QString text;
        QString lands;
        // A value of -1 skips the row check, because the number of entries in the home folder is
        // not known.
        int rows;
    };
    // The cases build on each other: "photos" is relative to the fixture folder, "~" leads home,
    // and the full path then leads back from there. Reordering them can break the relative one.
    const Typed cases[] = {
        {QStringLiteral("photos"), fixture.path(QStringLiteral("photos")), 1},
        {QStringLiteral("~"), QDir::homePath(), -1},
        {fixture.folder.path(), fixture.folder.path(), 2},
        {QStringLiteral("~/"), QDir::homePath(), -1},
    };
    for (const Typed& each : cases) {
        QLineEdit* field = fixture.nameField();
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, each.text);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(fixture.picker->directory()) == QDir(each.lands); }, 3000))
            << each.text.toStdString() << " went to " << fixture.picker->directory().path().toStdString();
        EXPECT_TRUE(fixture.picker->isVisible()) << each.text.toStdString();
        EXPECT_EQ(fixture.chosen->count(), 0) << each.text.toStdString();
        // Going into a folder empties the field, so the next name typed does not get appended to
        // the old path.
        EXPECT_TRUE(field->text().isEmpty());
        if (each.rows >= 0) {
            EXPECT_TRUE(fixture.listed(each.lands, each.rows)) << each.text.toStdString();
        }
    }

    // In the list: Return on a folder enters it, with the file list in focus.
    fixture.picker->setDirectory(fixture.folder.path());
    ASSERT_TRUE(fixture.listed(fixture.folder.path(), 2));
    auto* files = qobject_cast<QFileSystemModel*>(fixture.list->model());
    fixture.list->setFocus();
    // Sets the current entry, which is the one Return acts on, after the list has been given
    // focus.
    fixture.list->setCurrentIndex(files->index(fixture.path(QStringLiteral("photos"))));
    QTest::keyClick(fixture.list, Qt::Key_Return);
    EXPECT_TRUE(fixture.listed(fixture.path(QStringLiteral("photos")), 1));
    EXPECT_TRUE(fixture.picker->isVisible());
    EXPECT_EQ(fixture.chosen->count(), 0);

    // A file typed and confirmed is uploaded.
    QLineEdit* field = fixture.nameField();
    field->setFocus();
    // Resolved against the folder entered just before, so the bare name is uploaded as
    // "photos/cat.jpg".
    QTest::keyClicks(field, QStringLiteral("cat.jpg"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(fixture.chosen->count(), 1);
    EXPECT_EQ(fixture.chosen->at(0).at(0).toStringList(), QStringList{fixture.path(QStringLiteral("photos/cat.jpg"))});
}

// A picker opens where the last upload came from, or at home; never in the working folder.
TEST(UploadPicker, OpensWhereTheLastUploadCameFrom)
{
    // Declared outside the block so that the path outlives the fixture, whose temporary folder is
    // deleted at the closing brace.
    QString uploadedFrom;
    {
        PickerFixture fixture;
        ASSERT_TRUE(fixture.listed(fixture.folder.path(), 2));
        fixture.select(QStringLiteral("notes.txt"));
        fixture.picker->uploadButton()->click();
        ASSERT_EQ(fixture.chosen->count(), 1);
        uploadedFrom = fixture.folder.path();

        QWidget parent;
        // A separate picker with another parent, so the folder has to be remembered outside any
        // single picker. It is created while the folder still exists.
        UploadPicker next(&parent);
        EXPECT_EQ(QDir(next.directory()), QDir(uploadedFrom));
    }
    // That folder is gone now: home instead.
    ASSERT_FALSE(QFileInfo::exists(uploadedFrom));
    QWidget parent;
    UploadPicker next(&parent);
    EXPECT_EQ(QDir(next.directory()), QDir(QDir::homePath()));
    // Tells home apart from the working folder, so the tests have to be run from somewhere other
    // than the home folder.
    EXPECT_NE(QDir(next.directory()), QDir(QDir::currentPath()));
}

// Each row is read with its direction's label, not as an arrow; the glyph's tooltip says the same.
TEST(TranscriptView, EachRowIsReadWithItsDirection)
{
    auto transcript = std::make_shared<Transcript>();
    TranscriptView pane(transcript);
    pane.resize(400, 120);
    pane.show();
    transcript->append(Transcript::Direction::sent, QStringLiteral("USER ann"));
    transcript->append(Transcript::Direction::received, QStringLiteral("331 Password required for ann"));
    transcript->append(Transcript::Direction::info, QStringLiteral("Reconnecting…"));
    ASSERT_TRUE(pane.poll());

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&pane);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Transcript");
    const char* const expected[] = {"Sent, USER ann", "Received, 331 Password required for ann", "Note, Reconnecting…"};
    const char* const tips[] = {"Sent", "Received", "Note"};
    // The text view follows the rows as a fourth child, so row numbers and child indexes match
    // from 0 to 2.
    ASSERT_EQ(list->childCount(), 4) << "three rows, then the selectable text";
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface* item = list->child(row);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromUtf8(expected[row]));
        // Parent and index have to agree with child(), because assistive tools walk the tree in
        // both directions.
        EXPECT_EQ(item->parent(), list);
        EXPECT_EQ(list->indexOfChild(item), row);
        // Each row is one text block. Moving one character on puts the cursor just behind the
        // arrow, so charFormat() returns the arrow's format, which carries the tooltip.
        QTextCursor glyph(pane.textView()->document()->findBlockByNumber(row));
        glyph.movePosition(QTextCursor::NextCharacter);
        EXPECT_EQ(glyph.charFormat().toolTip(), tips[row]);
    }
    EXPECT_EQ(list->child(3)->object(), pane.textView());
}
