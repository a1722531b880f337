#pragma once

#include <QMessageBox>
#include <QPointer>

#include <QMessageBox>

#include "KestrovaCore/Model/RemoteError.h"
#include "KestrovaFTP/Views/PromptTexts.h"
#include "KestrovaFTP/Views/StageScreens.h"

class QPushButton;

namespace Kestrova {

// Stops a connection whose server identity the user has not accepted: a new SSH host key or an
// untrusted certificate (Return trusts, Escape cancels), or one that changed since it was
// trusted (drawn as a warning; Return disconnects, and trusting takes a second confirmation).
class TrustPrompt final : public StageCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrustPrompt)

public:
    TrustPrompt(const RemoteError& error, const QString& host, QWidget* parent = nullptr);

    const PromptTexts::TrustTexts& texts() const { return texts_; }
    // "Cancel" for a new identity, "Trust the New Identity…" for a changed one.
    QPushButton* firstButton() const { return first_; }
    // "Trust and Connect" for a new identity, "Disconnect" for a changed one.
    QPushButton* secondButton() const { return second_; }
    // The open confirmation of a changed identity, if any.
    QMessageBox* confirmation() const { return confirmation_; }

signals:
    void trustAccepted();
    void cancelRequested();

private:
    void askToConfirm();

    PromptTexts::TrustTexts texts_;
    QPushButton* first_;
    QPushButton* second_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace Kestrova
