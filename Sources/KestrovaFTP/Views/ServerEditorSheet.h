#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QDialog>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaFTP/Views/ServerEditorRules.h"
#include "KestrovaFTP/Views/SheetStyle.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace Kestrova {

namespace Theme {
class ServerBadge;
}

class ElidedLabel;

class AppModel;

// What the editor needs of the application: storing a shortcut with its secrets, keeping a
// quick connection's secrets for this run, and whether a password is stored for a server.
struct ServerEditorServices {
    // Stores the server as a shortcut; a secret that is not given stays as it is in the keyring.
    // Gives the failure's description, or nothing on success.
    std::function<QCoro::Task<std::optional<QString>>(
        ServerConfig config, std::optional<QString> password, std::optional<QString> passphrase)>
        save;
    // Holds the secrets of an unsaved server in memory for this run only.
    std::function<void(const Credentials& credentials, const ServerConfig& config)> keepForSession;
    // Whether the keyring holds a password for the server; a failed read counts as none. It
    // may take seconds (the keyring answers over D-Bus, and may be locked): the sheet waits
    // without holding the window.
    std::function<QCoro::Task<bool>(QUuid server)> hasStoredPassword;
    // Whether the keyring can be reached, so that a saved secret outlives the run; none: it can.
    std::function<QCoro::Task<bool>()> reachKeyring;

    // The root model's operations; its keyring worker reads and writes the secrets.
    static ServerEditorServices of(std::shared_ptr<AppModel> model);
};

// The sheet in which the user fills in one server: a new shortcut, a saved one, a recent
// being saved, or a quick connection. It works on its own copy of the configuration; nothing
// reaches the application before Save or Connect. It answers once through `answered`: the server
// to connect to, or nothing after Cancel and after Save.
class ServerEditorSheet final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerEditorSheet)

public:
    ServerEditorSheet(ServerEditorRequest request, ServerEditorServices services, QWidget* parent = nullptr);

    const ServerEditorRequest& request() const { return request_; }
    const ServerConfig& config() const { return config_; }
    // Whether the keyring lookup for the password placeholder has answered (tests wait for it).
    bool passwordLookupFinished() const { return passwordLookupFinished_; }

    QLineEdit* nameField() const { return name_; }
    QComboBox* protocolPicker() const { return protocol_; }
    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QLineEdit* userField() const { return user_; }
    QComboBox* methodPicker() const { return method_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* passphraseField() const { return passphrase_; }
    QToolButton* keyMenuButton() const { return keyMenuButton_; }
    ElidedLabel* keyPathLabel() const { return keyPath_; }
    QCheckBox* passiveModeBox() const { return passive_; }
    QCheckBox* saveAsShortcutBox() const { return saveShortcut_; }
    ProblemLabel* problemLabel() const { return problem_; }
    QLabel* keyringNote() const { return keyringNote_; }
    // Whether the keyring has answered whether it can be reached (tests wait for it).
    bool keyringCheckFinished() const { return keyringCheckFinished_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* connectButton() const { return connectButton_; }
    // Whether a form row is shown (by the widget of its field).
    bool isRowShown(QWidget* field) const;

    // Replaces the file picker of "Other…" (tests).
    void setKeyFileChooser(std::function<void(std::function<void(QString)>)> chooser)
    {
        chooseKeyFile_ = std::move(chooser);
    }
    // Builds the key menu as it is when opened.
    void rebuildKeyMenu();

    void reject() override;

signals:
    void answered(const std::optional<Kestrova::ServerConfig>& connectTo);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildForm(QFormLayout* form);
    QCoro::Task<void> lookUpStoredPassword();
    QCoro::Task<void> checkKeyring();
    void protocolChanged(int index);
    void refresh();
    QCoro::Task<void> commit(bool connect);
    void finish(const std::optional<ServerConfig>& connectTo);

    const ServerEditorRequest request_;
    const ServerEditorRules::Mode mode_;
    ServerEditorServices services_;
    ServerConfig config_;
    bool savesShortcut_;
    bool hasSavedPassword_ = false;
    bool passwordLookupFinished_ = false;
    bool keyringReachable_ = true;
    bool keyringCheckFinished_ = false;
    bool committing_ = false;
    bool finished_ = false;
    std::optional<QString> error_;
    std::function<void(std::function<void(QString)>)> chooseKeyFile_;

    QFormLayout* form_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    Theme::ServerBadge* badge_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QLabel* plainFtpWarning_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLabel* authenticationHeader_ = nullptr;
    QComboBox* method_ = nullptr;
    QLineEdit* password_ = nullptr;
    QWidget* keyRow_ = nullptr;
    ElidedLabel* keyPath_ = nullptr;
    QToolButton* keyMenuButton_ = nullptr;
    QLineEdit* passphrase_ = nullptr;
    QLabel* agentNote_ = nullptr;
    QLabel* keyringNote_ = nullptr;
    QLineEdit* initialPath_ = nullptr;
    QCheckBox* passive_ = nullptr;
    QLineEdit* webRoot_ = nullptr;
    QLineEdit* webBase_ = nullptr;
    QCheckBox* saveShortcut_ = nullptr;
    ProblemLabel* problem_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* connectButton_ = nullptr;
};

} // namespace Kestrova
