/*
 * Puts a question between a request to quit and the quitting itself when work would stop. The
 * counter's figures become a prompt or nothing: nothing lets the quit callback run at once, while
 * a prompt goes to the prompter, whose later answer decides. The asking flag spans that gap. A
 * session logout joins the same path after being cancelled.
 */
#include "KestrovaFTP/QuitGuard.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>

namespace Kestrova {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("QuitGuard", text);
}

} // namespace

std::optional<QuitPrompt> quitPromptFor(UnfinishedWork work)
{
    if (work.unfinishedTransfers <= 0 && work.openEditSessions <= 0)
        return std::nullopt;
    QStringList paragraphs;
    if (work.unfinishedTransfers > 0) {
        const int count = work.unfinishedTransfers;
        paragraphs.append(QString::number(count) + (count == 1 ? tr(" transfer is") : tr(" transfers are"))
                          + tr(" not finished and will stop. Partial downloads are kept and resume the next time you "
                               "download the same file."));
    }
    if (work.openEditSessions > 0) {
        const int count = work.openEditSessions;
        paragraphs.append(QString::number(count) + (count == 1 ? tr(" file is") : tr(" files are"))
                          + tr(" open for editing. Changes saved after quitting won't be uploaded."));
    }
    return QuitPrompt{tr("Quit KestrovaFTP?"), paragraphs.join(QStringLiteral("\n\n"))};
}

void MessageBoxQuitPrompter::ask(QWidget* parent, const QuitPrompt& prompt, std::function<void(bool quit)> answered)
{
    auto* box = new QMessageBox(QMessageBox::Warning, prompt.title, prompt.title, QMessageBox::NoButton, parent);
    box->setInformativeText(prompt.message);
    box->setObjectName(QStringLiteral("quitConfirmation"));
    QPushButton* quitButton = box->addButton(tr("Quit"), QMessageBox::AcceptRole);
    QPushButton* cancelButton = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(quitButton);
    box->setEscapeButton(cancelButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // Compares the clicked button because the result code is opaque for custom buttons; Escape
    // counts as a click on Cancel.
    QObject::connect(box, &QMessageBox::finished, box, [box, quitButton, answered = std::move(answered)](int) {
        answered(box->clickedButton() == quitButton);
    });
    box->open();
}

QuitGuard::QuitGuard(QuitPrompter& prompter)
    : prompter(prompter)
{
}

void QuitGuard::setWorkCounter(WorkCounter workCounter)
{
    counter = std::move(workCounter);
}

bool QuitGuard::needsConfirmation() const
{
    return counter && quitPromptFor(counter()).has_value();
}

void QuitGuard::requestQuit(QWidget* parent, std::function<void()> quit)
{
    if (asking)
        return;
    const std::optional<QuitPrompt> prompt = counter ? quitPromptFor(counter()) : std::nullopt;
    if (!prompt) {
        quit();
        return;
    }
    // Set before asking, since a prompter may answer within the call and the callback's false must
    // be the last write.
    asking = true;
    // The callback holds a bare this, so the guard must outlive an open question.
    prompter.ask(parent, *prompt, [this, quit = std::move(quit)](bool confirmed) {
        // Cleared before quitting, so a new request made from within quit() isn't dropped.
        asking = false;
        if (confirmed)
            quit();
    });
}

void QuitGuard::handleSessionCommit(QSessionManager& manager, QWidget* parent, std::function<void()> quit)
{
    // The order matters: allowsInteraction() is asked only when there is a question, because a yes
    // must be paired with release().
    if (!needsConfirmation() || !manager.allowsInteraction())
        return;
    manager.cancel();
    // allowsInteraction() reserved the interaction; hand it back before asking on our own.
    manager.release();
    // If a question is already open, the logout stays cancelled but this quit callback is dropped.
    requestQuit(parent, std::move(quit));
}

} // namespace Kestrova
