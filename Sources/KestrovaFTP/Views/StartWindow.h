#pragma once

#include <memory>
#include <optional>

#include <QCoroTask>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaFTP/Views/ServerEditorRules.h"


class QPushButton;
class QStackedWidget;

namespace Kestrova {

class AppModel;
class ServerEditorSheet;
class ShortcutList;

// The start window: the logo, the saved shortcuts and unsaved recent servers (or an
// invitation when there are none) and a footer of actions. It opens the server editor, the
// delete confirmation and the problem alert; the browser window of a server is opened by the
// application, which listens to `openServerRequested`.
class StartWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StartWindow)

public:
    explicit StartWindow(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    const std::optional<QUuid>& selection() const;
    void setSelection(std::optional<QUuid> selection);
    // The server the selection resolves to through the model, if any.
    std::optional<ServerConfig> selected() const;

    ShortcutList* list() const { return list_; }
    bool showsEmptyState() const;
    QPushButton* quickConnectButton() const { return quickConnect_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* connectButton() const { return connect_; }
    QPushButton* newShortcutButton() const { return newShortcut_; }
    QPushButton* emptyStateButton() const { return emptyNewShortcut_; }
    ServerEditorSheet* editor() const { return editor_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    QMessageBox* problemAlert() const { return problemAlert_; }

public slots:
    // The menu bar's New Shortcut… and Quick Connect… (after it brought this window forward);
    // a request made while the editor is up replaces it.
    void newShortcut();
    void quickConnect();
    // Opens the editor for a request.
    void openEditor(const ServerEditorRequest& request);
    // Asks before deleting a saved shortcut.
    void confirmDelete(const ServerConfig& config);
    QCoro::Task<void> removeShortcut(ServerConfig config);
    // Registers an unsaved server so its browser window finds it, then asks for that window.
    void connectTo(const ServerConfig& config);

signals:
    // Open (or bring forward) the browser window of this server.
    void openServerRequested(const QUuid& server);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildEmptyState();
    QWidget* buildFooter();
    void refresh();
    void showProblemIfAny();
    void setProblem(std::optional<QString> problem);

    std::shared_ptr<AppModel> model_;
    std::optional<QString> problem_;
    QStackedWidget* middle_ = nullptr;
    ShortcutList* list_ = nullptr;
    QPushButton* quickConnect_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* newShortcut_ = nullptr;
    QPushButton* emptyNewShortcut_ = nullptr;
    QPointer<ServerEditorSheet> editor_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<QMessageBox> problemAlert_;
};

} // namespace Kestrova
