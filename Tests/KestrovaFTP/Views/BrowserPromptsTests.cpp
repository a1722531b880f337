#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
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

TEST(NameSheet, CommitsTheTrimmedTextOnceAfterClosing)
{
    QWidget parent;
    parent.show();
    auto* sheet = new NameSheet(QStringLiteral("New Folder"), QStringLiteral("Folder name"), QString(),
        QStringLiteral("Create"), &parent);
    QSignalSpy committed(sheet, &NameSheet::committed);
    bool hiddenWhenCommitted = false;
    QObject::connect(sheet, &NameSheet::committed, [&] { hiddenWhenCommitted = !sheet->isVisible(); });
    sheet->open();
    EXPECT_EQ(sheet->field()->placeholderText(), QStringLiteral("Folder name"));
    EXPECT_FALSE(sheet->actionButton()->isEnabled());

    // Blanks only: the button stays off and Return does nothing.
    QTest::keyClicks(sheet->field(), QStringLiteral(" \t "));
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(committed.count(), 0);

    sheet->field()->setText(QStringLiteral("  my folder\t"));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_EQ(committed.count(), 1);
    EXPECT_EQ(committed.at(0).at(0).toString(), QStringLiteral("my folder"));
    EXPECT_TRUE(hiddenWhenCommitted);
}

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
        if (escape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            sheet->cancelButton()->click();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(committed.count(), 0);
    }
}

TEST(PasswordPrompt, HandsOverTheSecretAsTypedAndTheRememberChoice)
{
    ServerConfig ftp;
    ftp.serverProtocol = ServerProtocol::ftp;
    ftp.username = QStringLiteral("ann");
    ftp.host = QStringLiteral("h");
    PasswordPrompt prompt(ftp, QStringLiteral("530 Login incorrect."));
    QSignalSpy submitted(&prompt, &PasswordPrompt::submitted);
    ASSERT_NE(prompt.messageLabel(), nullptr);
    EXPECT_EQ(prompt.secretField()->echoMode(), QLineEdit::Password);
    QTest::keyClick(prompt.secretField(), Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 0);
    QTest::keyClicks(prompt.secretField(), QStringLiteral(" pw "));
    prompt.connectButton()->click();
    ASSERT_EQ(submitted.count(), 1);
    const auto credentials = submitted.at(0).at(0).value<Credentials>();
    EXPECT_EQ(credentials.password, QStringLiteral(" pw "));
    EXPECT_FALSE(credentials.keyPassphrase);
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
    EXPECT_EQ(unlocked.at(0).at(0).value<Credentials>().keyPassphrase, QString());
    EXPECT_FALSE(unlocked.at(0).at(0).value<Credentials>().password);
}

TEST(TranscriptView, RefreshesOnlyWhenLinesArriveAndFollowsTheNewest)
{
    auto transcript = std::make_shared<Transcript>(5);
    TranscriptView pane(transcript);
    pane.resize(400, 60);
    EXPECT_FALSE(pane.poll());
    EXPECT_TRUE(pane.shownLines().empty());

    pane.show();
    EXPECT_TRUE(pane.isPolling());
    for (int line = 0; line < 8; ++line)
        transcript->append(line % 2 ? Transcript::Direction::received : Transcript::Direction::sent,
            QStringLiteral("line %1").arg(line));
    EXPECT_TRUE(pane.poll());
    EXPECT_FALSE(pane.poll());
    // At capacity the oldest lines are gone; the pane shows the transcript's current lines.
    ASSERT_EQ(pane.shownLines().size(), 5u);
    EXPECT_EQ(pane.shownLines().front().text, QStringLiteral("line 3"));
    EXPECT_TRUE(pane.textView()->toPlainText().endsWith(QStringLiteral("← line 7")));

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
    const auto textColour = [&pane] {
        QTextCursor cursor(pane.textView()->document());
        cursor.movePosition(QTextCursor::End);
        return cursor.charFormat().foreground().color();
    };

    QPalette dark = pane.palette();
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    pane.setPalette(dark);
    EXPECT_EQ(textColour(), QColor(0xf0, 0xf0, 0xf0));
    EXPECT_EQ(pane.textView()->toPlainText(), transcript->text());
}

TEST(TranscriptView, CopiesTheTranscriptAsItIsNow)
{
    auto transcript = std::make_shared<Transcript>();
    TranscriptView pane(transcript);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    pane.copyTranscript();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

    transcript->addSecret(QStringLiteral("hunter2"));
    transcript->append(Transcript::Direction::sent, QStringLiteral("USER ann"));
    transcript->append(Transcript::Direction::sent, QStringLiteral("PASS hunter2"));
    // Copied straight from the transcript, so lines that arrived after the last poll are in.
    pane.copyTranscript();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("→ USER ann\n→ PASS ")));
    EXPECT_FALSE(copied.contains(QStringLiteral("hunter2")));
}

// The desktop's pickers choose files or folders; uploads take both at once.
TEST(UploadPicker, TakesSelectedFilesAndFoldersTogether)
{
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("photos"));
    QFile file(folder.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QWidget parent;
    parent.show();
    auto* picker = new UploadPicker(&parent);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setDirectory(folder.path());
    QSignalSpy chosen(picker, &UploadPicker::chosen);
    picker->open();
    auto* list = picker->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(list->model());
    ASSERT_NE(files, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }, 3000));
    list->selectionModel()->select(files->index(folder.filePath(QStringLiteral("photos"))), QItemSelectionModel::Select);
    list->selectionModel()->select(files->index(folder.filePath(QStringLiteral("notes.txt"))), QItemSelectionModel::Select);
    picker->accept();
    ASSERT_EQ(chosen.count(), 1);
    QStringList paths = chosen.at(0).at(0).toStringList();
    paths.sort();
    EXPECT_EQ(paths, (QStringList{folder.filePath(QStringLiteral("notes.txt")), folder.filePath(QStringLiteral("photos"))}));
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
    ASSERT_EQ(list->childCount(), 4) << "three rows, then the selectable text";
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface* item = list->child(row);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromUtf8(expected[row]));
        EXPECT_EQ(item->parent(), list);
        EXPECT_EQ(list->indexOfChild(item), row);
        QTextCursor glyph(pane.textView()->document()->findBlockByNumber(row));
        glyph.movePosition(QTextCursor::NextCharacter);
        EXPECT_EQ(glyph.charFormat().toolTip(), tips[row]);
    }
    EXPECT_EQ(list->child(3)->object(), pane.textView());
}
