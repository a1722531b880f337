/*
 * Drives the settings window through its own controls and checks what reaches a holder that plays
 * the model. The window reads settings through one closure and writes them through another, so a
 * click, step or typed value travels from the control to the holder, where it is clamped and
 * recorded. Changes made in the holder travel back only when refresh() is called. The holder is
 * declared before the window in these tests, because the window keeps closures that point into it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "KestrovaFTP/Views/ElidedLabel.h"
#include "KestrovaFTP/Views/SettingsWindow.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

// Stands in for the root model: holds the value and counts the saves.
struct SettingsHolder {
    // Tests also write this directly to imitate a change that did not come from the window.
    AppSettings settings;
    // One entry per save, taken after clamping: the size counts the saves, and the entries show
    // values that were stored only briefly.
    std::vector<AppSettings> saved;

    // Both closures capture this, so the holder must outlive the window and must not be moved or
    // copied while the window is in use.
    SettingsWindow::Access access()
    {
        return {[this] { return settings; },
            [this](const AppSettings& value) {
                // Clamping comes before recording, so settings and the newest entry of saved are
                // the same value.
                settings = value.clamped();
                saved.push_back(settings);
            }};
    }
};

} // namespace

TEST(SettingsWindow, EveryControlSavesItsFieldAtOnce)
{
    SettingsHolder holder;
    SettingsWindow window(holder.access());
    window.show();
    EXPECT_EQ(window.tabs()->tabText(0), "General");
    EXPECT_EQ(window.tabs()->tabText(1), "Transfers");
    EXPECT_TRUE(holder.saved.empty()) << "showing the window saves nothing";

    // The index has to differ from the current one: a combo box emits no change signal when it is
    // set to the index it already has, and then nothing would be saved.
    window.openActionPicker()->setCurrentIndex(1);
    EXPECT_EQ(holder.settings.openAction, OpenAction::edit);
    window.hiddenFilesBox()->click();
    EXPECT_TRUE(holder.settings.showHiddenFiles);
    window.conflictPolicyPicker()->setCurrentIndex(4);
    EXPECT_EQ(holder.settings.conflictPolicy, ConflictPolicy::keepBoth);
    // This box starts out checked, so a single click clears it.
    window.keepDatesBox()->click();
    EXPECT_FALSE(holder.settings.preserveModificationDates);
    // Four controls were changed, so four saves are expected: none was skipped, doubled or held
    // back.
    EXPECT_EQ(holder.saved.size(), 4u);

    // The steppers stop at their bounds; the time-out moves by five seconds.
    const struct {
        QSpinBox* box;
        // A pointer to member lets one loop read the field that belongs to each box.
        int AppSettings::*field;
        int low;
        int high;
    } steppers[] = {
        {window.connectionsStepper(), &AppSettings::connectionsPerServer, 1, 8},
        {window.retriesStepper(), &AppSettings::automaticRetries, 0, 10},
        {window.timeoutStepper(), &AppSettings::timeoutSeconds, 5, 300},
    };
    for (const auto& stepper : steppers) {
        // Eighty steps are more than the widest range needs: from 5 to 300 in fives is 59 steps.
        // The surplus steps show that the value stays at its bound and does not wrap round.
        for (int step = 0; step < 80; ++step)
            stepper.box->stepDown();
        EXPECT_EQ(holder.settings.*stepper.field, stepper.low);
        for (int step = 0; step < 80; ++step)
            stepper.box->stepUp();
        EXPECT_EQ(holder.settings.*stepper.field, stepper.high);
    }
    // The loop left the time-out at 300, so one step down must give 295.
    window.timeoutStepper()->stepDown();
    EXPECT_EQ(holder.settings.timeoutSeconds, 295);
    EXPECT_EQ(window.timeoutStepper()->text(), "Give up on an unresponsive server after 295 s");
    EXPECT_EQ(window.retriesStepper()->text(), "Retry dropped transfers: 10 time(s)");
}

TEST(SettingsWindow, FolderAndEditorChoicesAndTheDefaultEditor)
{
    SettingsHolder holder;
    SettingsWindow window(holder.access());
    // Captured by reference below, so assigning it changes what the next click receives. Empty
    // stands for a cancelled panel.
    std::optional<QString> nextAnswer;
    // Answers inside the click itself, so the result can be checked on the next line without
    // running the event loop.
    const auto answerWith = [&](QWidget*, std::function<void(std::optional<QString>)> answer) { answer(nextAnswer); };
    window.setFolderChooser(answerWith);
    window.setApplicationChooser(answerWith);
    window.show();

    EXPECT_EQ(window.downloadFolderLabel()->fullText(), AppSettings{}.downloadFolder());
    EXPECT_FALSE(window.downloadFolderLabel()->fullText().isEmpty());
    EXPECT_EQ(window.editorLabel()->fullText(), "Default app for each file type");
    EXPECT_EQ(window.editorLabel()->text(), window.editorLabel()->fullText()) << "the row has room for the whole text";
    EXPECT_FALSE(window.useDefaultEditorButton()->isVisible());

    window.chooseDownloadFolderButton()->click();
    EXPECT_TRUE(holder.saved.empty()) << "a cancelled panel changes nothing";

    nextAnswer = "/srv/incoming";
    window.chooseDownloadFolderButton()->click();
    EXPECT_EQ(holder.settings.downloadFolderPath, "/srv/incoming");
    window.chooseDownloadFolderButton()->click();
    EXPECT_EQ(holder.saved.size(), 2u) << "choosing the same folder saves again";

    // The whole path is stored, while the label shows only its last part: /usr/bin/vim becomes
    // vim.
    nextAnswer = "/usr/bin/vim";
    window.chooseEditorButton()->click();
    EXPECT_EQ(holder.settings.editorAppPath, "/usr/bin/vim");
    EXPECT_EQ(window.editorLabel()->fullText(), "vim");
    EXPECT_TRUE(window.useDefaultEditorButton()->isVisible());
    // Going back to the default stores no value at all, not an empty path, and the button hides
    // itself again.
    window.useDefaultEditorButton()->click();
    EXPECT_EQ(holder.settings.editorAppPath, std::nullopt);
    EXPECT_FALSE(window.useDefaultEditorButton()->isVisible());
}

TEST(SettingsWindow, ShowsAChangeMadeElsewhereWithoutSavingIt)
{
    SettingsHolder holder;
    SettingsWindow window(holder.access());
    // Written past the save closure, so the window learns of it only through refresh() and saved
    // stays empty.
    holder.settings.showHiddenFiles = true;
    holder.settings.connectionsPerServer = 5;
    // Setting a control normally saves its field. A refresh sets controls too, and must not echo
    // the values back as saves.
    window.refresh();
    EXPECT_TRUE(window.hiddenFilesBox()->isChecked());
    EXPECT_EQ(window.connectionsStepper()->value(), 5);
    EXPECT_TRUE(holder.saved.empty());
}

// Everything is saved as it changes, so Escape closes the window, from whichever control has
// the focus.
TEST(SettingsWindow, EscapeClosesTheWindow)
{
    SettingsHolder holder;
    SettingsWindow window(holder.access());
    window.show();
    QApplication::setActiveWindow(&window);
    // The focus and the key press need an active window, and activation arrives through the event
    // loop.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.connectionsStepper()->setFocus();
    QTest::keyClick(window.connectionsStepper(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(holder.saved.empty());
}

// At one and a half times the default font (a large-print desktop theme) every row title and the
// editor's default text are shown whole on both tabs.
TEST(SettingsWindow, NoRowTitleIsCutAtALargerFont)
{
    // The application font is shared by the whole process. It is set before the window is built
    // and put back at the end for the tests that follow.
    const QFont base = QApplication::font();
    QFont large = base;
    large.setPointSizeF(base.pointSizeF() * 1.5);
    QApplication::setFont(large);
    SettingsHolder holder;
    SettingsWindow window(holder.access());
    window.show();
    for (const int tab : {0, 1}) {
        window.tabs()->setCurrentIndex(tab);
        // Lets the event loop lay out the newly shown page before its widths are read.
        QTest::qWait(20);
        auto* form = window.tabs()->currentWidget()->findChild<QFormLayout*>();
        ASSERT_NE(form, nullptr);
        for (int row = 0; row < form->rowCount(); ++row) {
            // Titles sit in the label column or span both columns; the field column is not
            // measured.
            for (const QFormLayout::ItemRole role : {QFormLayout::LabelRole, QFormLayout::SpanningRole}) {
                QLayoutItem* item = form->itemAt(row, role);
                // itemAt() gives null for a role the row does not use, and widget() gives null for
                // an item that holds a layout.
                QWidget* widget = item ? item->widget() : nullptr;
                if (!widget || !widget->isVisible())
                    continue;
                SCOPED_TRACE(widget->metaObject()->className());
                EXPECT_GE(widget->width(), widget->minimumSizeHint().width());
                // A label gets a second check, against the measured width of its text.
                if (auto* label = qobject_cast<QLabel*>(widget))
                    EXPECT_GE(widget->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
            }
        }
    }
    window.tabs()->setCurrentIndex(0);
    EXPECT_EQ(window.editorLabel()->text(), "Default app for each file type");
    QApplication::setFont(base);
}

// The time-out takes only its steps of five seconds: a typed value between two steps is stored
// as the nearer step, never as typed.
TEST(SettingsWindow, TheTimeOutTakesOnlyItsSteps)
{
    SettingsHolder holder;
    SettingsWindow window(holder.access());
    window.show();
    QSpinBox* timeout = window.timeoutStepper();
    const struct {
        const char* typed;
        // 7 is nearer to 5 than to 10, and 8 is nearer to 10. 298 goes up to 300, the upper bound,
        // and 1 lies below the first step, so it becomes 5.
        int stored;
    } cases[] = {{"7", 5}, {"8", 10}, {"45", 45}, {"298", 300}, {"1", 5}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.typed);
        // The line edit holds the prefix and suffix along with the number, so the whole text is
        // replaced. It is looked up as a child because a spin box keeps its lineEdit() accessor
        // protected.
        timeout->findChild<QLineEdit*>()->setText(timeout->prefix() + QLatin1String(each.typed) + timeout->suffix());
        // Commits the text as leaving the field would.
        timeout->interpretText();
        EXPECT_EQ(timeout->value(), each.stored);
        EXPECT_EQ(holder.settings.timeoutSeconds, each.stored);
        // Looks through the whole history, not just the final value: a raw 7 saved on the way to 5
        // would show up here.
        for (const AppSettings& saved : holder.saved)
            EXPECT_EQ(saved.timeoutSeconds % 5, 0) << saved.timeoutSeconds;
    }
}
