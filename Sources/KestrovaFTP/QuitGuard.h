#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QString>

class QMessageBox;
class QSessionManager;
class QWidget;

namespace Kestrova {

// The work that quitting would stop.
struct UnfinishedWork {
    // Jobs neither failed, completed, skipped nor cancelled (a job waiting for a conflict
    // answer or for its next retry counts).
    int unfinishedTransfers = 0;
    // Files open for editing, whatever their state.
    int openEditSessions = 0;

    bool operator==(const UnfinishedWork&) const = default;
};

// The question asked before quitting.
struct QuitPrompt {
    QString title;
    QString message;

    bool operator==(const QuitPrompt&) const = default;
};

// Nothing to ask when nothing would stop; otherwise "Quit KestrovaFTP?" with one paragraph
// for the transfers and one for the edited files, each only when it has something to say.
std::optional<QuitPrompt> quitPromptFor(UnfinishedWork work);

// Asks the question without blocking: the answer comes back through `answered` (true for
// Quit) once the user has chosen. Tests inject their own.
class QuitPrompter {
public:
    virtual ~QuitPrompter() = default;
    virtual void ask(QWidget* parent, const QuitPrompt& prompt, std::function<void(bool quit)> answered) = 0;
};

// A warning box with "Quit" (the default, Return) and "Cancel" (Escape), window-modal over
// `parent` and opened with open(), never exec(): a transfer's coroutine may be suspended
// below us and a nested event loop would resume it in the middle of this call.
class MessageBoxQuitPrompter final : public QuitPrompter {
public:
    void ask(QWidget* parent, const QuitPrompt& prompt, std::function<void(bool quit)> answered) override;
};

// Decides whether quitting may go ahead. It learns where to count unfinished work once a
// start or browser window has been shown; before that it never asks.
class QuitGuard {
public:
    using WorkCounter = std::function<UnfinishedWork()>;

    explicit QuitGuard(QuitPrompter& prompter);

    void setWorkCounter(WorkCounter counter);
    bool hasWorkCounter() const { return static_cast<bool>(counter); }

    // Runs `quit` now when nothing would stop, or after the user has confirmed; does nothing
    // when the user cancels. A second request while the question is open is dropped.
    void requestQuit(QWidget* parent, std::function<void()> quit);
    // Whether quitting now would need the user's confirmation.
    bool needsConfirmation() const;
    bool isAsking() const { return asking; }

    // At logout the session manager wants an answer before we can ask without blocking: when
    // work would stop, the logout is cancelled and the question asked; choosing Quit then
    // quits, and the user logs out again.
    void handleSessionCommit(QSessionManager& manager, QWidget* parent, std::function<void()> quit);

private:
    QuitPrompter& prompter;
    WorkCounter counter;
    bool asking = false;
};

} // namespace Kestrova
