#pragma once

#include <optional>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaFTP/Views/StageScreens.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Kestrova {

// Asks for the one secret a connection attempt is missing: the login password, or the key
// passphrase of an SFTP server that signs in with a key file. It stores nothing itself: it
// hands the secret and the "remember" choice to the window, which keeps them and connects.
class PasswordPrompt final : public StageCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PasswordPrompt)

public:
    PasswordPrompt(const ServerConfig& config, const std::optional<QString>& message, QWidget* parent = nullptr);

    QLineEdit* secretField() const { return secret_; }
    QCheckBox* rememberBox() const { return remember_; }
    QPushButton* connectButton() const { return connect_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* keyringNote() const { return keyringNote_; }

    // While the keyring cannot be reached the secret can only be kept for this run: the
    // prompt says so and does not offer to remember it.
    void showKeyringReachable(bool reachable);

    // Connect and Return in the field: hands the secret over, when Connect is enabled.
    void submit();

signals:
    void submitted(const Credentials& credentials, bool remember);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool isPassphrase_;
    QLabel* message_ = nullptr;
    QLineEdit* secret_;
    QCheckBox* remember_;
    QLabel* keyringNote_;
    QPushButton* connect_;
};

} // namespace Kestrova
