#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "KestrovaFTP/LaunchCleanup.h"
#include "KestrovaFTP/QuitGuard.h"
#include "KestrovaFTP/WindowManager.h"

namespace Kestrova {
namespace {

// The expected sentences are spelled out in full, singular and plural apart, so a slip in number
// agreement or wording shows up as a plain text difference.
const QString transferLineOne = QStringLiteral(
    "1 transfer is not finished and will stop. Partial downloads are kept and resume the next time you download the same file.");
const QString transferLinesTwo = QStringLiteral(
    "2 transfers are not finished and will stop. Partial downloads are kept and resume the next time you download the same file.");
const QString editLineOne = QStringLiteral("1 file is open for editing. Changes saved after quitting won't be uploaded.");
const QString editLinesThree = QStringLiteral("3 files are open for editing. Changes saved after quitting won't be uploaded.");

TEST(QuitPrompt, NamesWhatWouldStop)
{
    // An empty message means that no question is expected at all. With {1, 3} both sentences
    // appear, transfers first, joined by one blank line; a count of zero leaves its sentence out.
    struct Case {
        UnfinishedWork work;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {{0, 0}, std::nullopt},
        {{1, 3}, transferLineOne + "\n\n" + editLinesThree},
        {{2, 0}, transferLinesTwo},
        {{0, 1}, editLineOne},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(testing::Message() << each.work.unfinishedTransfers << "/" << each.work.openEditSessions);
        const std::optional<QuitPrompt> prompt = quitPromptFor(each.work);
        // Must stop the test on a mismatch, because the comparison below dereferences the expected
        // message whenever a prompt exists.
        ASSERT_EQ(prompt.has_value(), each.message.has_value());
        if (prompt) {
            EXPECT_EQ(prompt->title, "Quit KestrovaFTP?");
            EXPECT_EQ(prompt->message, *each.message);
        }
    }
}

// Answers later, when the test says so, like a window-modal box would.
class RecordingPrompter final : public QuitPrompter {
public:
    // Each call adds one entry to both lists, so their sizes count the questions asked. Only the
    // latest callback is held.
    void ask(QWidget* parent, const QuitPrompt& prompt, std::function<void(bool)> answered) override
    {
        parents.append(parent);
        prompts.append(prompt);
        pending = std::move(answered);
    }
    void answer(bool quit)
    {
        // The callback is moved out and the field cleared before the call, so a callback that
        // leads to another ask() keeps the new pending answer. Call this only after ask():
        // invoking an empty std::function throws.
        auto callback = std::move(pending);
        pending = nullptr;
        callback(quit);
    }

    QList<QWidget*> parents;
    QList<QuitPrompt> prompts;
    std::function<void(bool)> pending;
};

TEST(QuitGuard, AsksOnlyWithUnfinishedWorkAndQuitsOnlyOnQuit)
{
    RecordingPrompter prompter;
    QuitGuard guard(prompter);
    int quits = 0;
    const auto quit = [&] { ++quits; };

    // Before a start or browser window handed over the model, it never asks.
    guard.requestQuit(nullptr, quit);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(prompter.prompts.isEmpty());

    UnfinishedWork work{0, 0};
    // The counter captures the variable by reference, so assigning {2, 0} further down changes
    // what the next request sees without setting a counter again.
    guard.setWorkCounter([&] { return work; });
    guard.requestQuit(nullptr, quit);
    EXPECT_EQ(quits, 2);

    work = {2, 0};
    QWidget window;
    guard.requestQuit(&window, quit);
    ASSERT_EQ(prompter.prompts.size(), 1);
    EXPECT_EQ(prompter.prompts[0].message, transferLinesTwo);
    EXPECT_EQ(prompter.parents[0], &window);
    EXPECT_EQ(quits, 2);
    // A second request while the question is open does not stack another one.
    guard.requestQuit(&window, quit);
    EXPECT_EQ(prompter.prompts.size(), 1);

    prompter.answer(false);
    EXPECT_EQ(quits, 2);
    // A cancelled question has to release the guard; otherwise the next request would be taken for
    // a repeat and swallowed.
    EXPECT_FALSE(guard.isAsking());

    guard.requestQuit(&window, quit);
    prompter.answer(true);
    EXPECT_EQ(quits, 3);
}

// The real box: window-modal, opened without a nested event loop, Quit first and default,
// Escape cancels.
TEST(QuitGuard, MessageBoxIsWindowModalAndAnswersThroughItsButtons)
{
    MessageBoxQuitPrompter prompter;
    QWidget window;
    window.show();
    // The optional keeps three outcomes apart: empty while the box is open, false for Cancel and
    // true for Quit.
    std::optional<bool> answer;
    prompter.ask(&window, *quitPromptFor({1, 0}), [&](bool quit) { answer = quit; });
    // ask() returned at once: the box is open and nobody has answered.
    EXPECT_FALSE(answer.has_value());
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("quitConfirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Quit KestrovaFTP?");
    EXPECT_EQ(box->informativeText(), transferLineOne);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->defaultButton()->text(), "Quit");
    EXPECT_EQ(box->escapeButton()->text(), "Cancel");

    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);

    // Cleared so that the answer to the first box cannot pass for an answer to the second.
    answer.reset();
    prompter.ask(&window, *quitPromptFor({0, 2}), [&](bool quit) { answer = quit; });
    QCoreApplication::processEvents();
    // Looks for the visible box, since a dismissed one with the same object name may still be a
    // child of the window.
    box = nullptr;
    for (auto* candidate : window.findChildren<QMessageBox*>(QStringLiteral("quitConfirmation"))) {
        if (candidate->isVisible())
            box = candidate;
    }
    ASSERT_NE(box, nullptr);
    box->defaultButton()->click();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
}

// Supplies counts that a test sets directly through the public field; they are read afresh at each
// call, so a change takes effect at the next count.
class FixedShellModel final : public ShellModel {
public:
    bool showsHiddenFiles() const override { return hidden; }
    void setShowsHiddenFiles(bool show) override { hidden = show; }
    UnfinishedWork unfinishedWork() const override { return work; }
    bool hidden = false;
    UnfinishedWork work;
};

TEST(QuitGuard, ClosingTheLastWindowAsksAndClosingAnotherDoesNot)
{
    FixedShellModel model;
    model.work = {1, 0};
    RecordingPrompter prompter;
    WindowManager windows(model, std::make_unique<PlaceholderWindowFactory>(), prompter);
    int quits = 0;
    windows.setQuitAction([&] { ++quits; });
    windows.showStartWindow();
    QWidget* browser = windows.openBrowserWindow(QUuid::createUuid());
    // QPointer turns null when its widget is destroyed, which tells a deleted window from one that
    // is merely hidden.
    QPointer<QWidget> browserWatch(browser);

    // Another window is still open: the browser window simply closes.
    EXPECT_TRUE(browser->close());
    // Deferred deletions normally wait for control to return to an event loop. None is running
    // here, so they are delivered by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(browserWatch.isNull());
    EXPECT_TRUE(prompter.prompts.isEmpty());

    // The start window is the last one: closing it asks first and stays open on Cancel.
    EXPECT_FALSE(windows.startWindow()->close());
    ASSERT_EQ(prompter.prompts.size(), 1);
    EXPECT_EQ(prompter.parents[0], windows.startWindow());
    prompter.answer(false);
    EXPECT_TRUE(windows.startWindow()->isVisible());
    EXPECT_EQ(quits, 0);

    // The same close is repeated after a Cancel: it must ask again, and this time the window goes
    // away and the quit action runs exactly once.
    windows.startWindow()->close();
    prompter.answer(true);
    EXPECT_FALSE(windows.startWindow()->isVisible());
    EXPECT_EQ(quits, 1);
}

TEST(QuitGuard, TheQuitCommandAsksOverTheWindowInFront)
{
    FixedShellModel model;
    RecordingPrompter prompter;
    WindowManager windows(model, std::make_unique<PlaceholderWindowFactory>(), prompter);
    int quits = 0;
    windows.setQuitAction([&] { ++quits; });

    // Only the transfers window was shown since launch: the model was never handed over.
    model.work = {3, 1};
    windows.showTransfersWindow();
    windows.commands().action(MenuCommand::quit)->trigger();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(prompter.prompts.isEmpty());

    // Showing the start window hands the model over, so the same command now finds the 3 transfers
    // and 1 editing session that it passed over before.
    windows.showStartWindow();
    windows.commands().action(MenuCommand::quit)->trigger();
    ASSERT_EQ(prompter.prompts.size(), 1);
    EXPECT_EQ(prompter.prompts[0].message, QStringLiteral(
        "3 transfers are not finished and will stop. Partial downloads are kept and resume the next time you download the "
        "same file.\n\n1 file is open for editing. Changes saved after quitting won't be uploaded."));
    prompter.answer(true);
    EXPECT_EQ(quits, 2);
}

TEST(LaunchCleanup, EmptiesThePreviewCacheAndIgnoresAMissingOne)
{
    QTemporaryDir caches;
    ASSERT_TRUE(caches.isValid());
    const QString preview = caches.filePath(QStringLiteral("org.example/Preview"));
    ASSERT_TRUE(QDir().mkpath(preview + "/0A2B/inner"));
    QFile copy(preview + "/0A2B/inner/report.pdf");
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    // A file with content two folders down means that the removal has to be recursive; removing an
    // empty folder would not be enough.
    copy.write("x");
    copy.close();
    // A folder an earlier launch moved aside but did not finish removing.
    ASSERT_TRUE(QDir().mkpath(caches.filePath(QStringLiteral("org.example/Preview.removing-old/x"))));
    // A neighbour that must survive. The listing below has to equal just this folder, which proves
    // in one check that the leftover went and nothing else did.
    ASSERT_TRUE(QDir().mkpath(caches.filePath(QStringLiteral("org.example/Edit/keep"))));

    removePreviewCache(preview);
    EXPECT_FALSE(QFileInfo::exists(preview));
    EXPECT_EQ(QDir(caches.filePath(QStringLiteral("org.example"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Edit")});

    removePreviewCache(preview); // nothing there: no complaint
    removePreviewCache(QString());
    // Only the end of the path is compared, because the part before it depends on the platform and
    // the user account.
    EXPECT_TRUE(previewCacheFolder().endsWith(QStringLiteral("/org.kestrova.KestrovaFTP/Preview")));
}

} // namespace
} // namespace Kestrova
