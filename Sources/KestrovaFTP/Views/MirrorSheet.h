#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoroTask>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Sync/MirrorPlanner.h"
#include "KestrovaFTP/Views/SheetStyle.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

class QPushButton;
class QStackedWidget;

namespace Kestrova {

class BrowserModel;
class ElidedLabel;
class TransferQueue;

// The mirror sheet: makes a folder on this computer and a folder on the server match in one
// direction. "Preview Changes" scans both sides and shows the plan; nothing changes before
// "Mirror Now", which creates the missing folders, queues the copies and removes the strays
// the user agreed to remove.
class MirrorSheet final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MirrorSheet)

public:
    // What the sheet uses of its browser window and of the application.
    struct Context {
        ServerConfig config;
        // The browser window's current folder, read when the sheet opens and at each preview.
        std::function<QString()> currentFolder;
        TransferQueue* queue = nullptr;
        std::function<void()> openTransfers;
        // Lists the browser window's current folder again.
        std::function<QCoro::Task<void>()> reloadBrowser;
        // Asks for the folder on this computer; answers nothing when the user cancels.
        std::function<void(QWidget* parent, std::function<void(QString)> chosen)> chooseLocalFolder;
    };

    // What a preview compared, kept with its plan: a run carries out exactly this, whatever
    // the browser window or the form show by then.
    struct Preview {
        MirrorPlanner::Plan plan;
        MirrorPlanner::Direction direction;
        QString localFolder;
        QString serverFolder;
        ServerConfig config;
    };

    MirrorSheet(Context context, QWidget* parent = nullptr);
    // The sheet of a browser window: its model's folder and server, the application's queue.
    static MirrorSheet* forBrowser(std::shared_ptr<BrowserModel> browser, TransferQueue& queue,
        std::function<void()> openTransfers, QWidget* parent);
    ~MirrorSheet() override;

    void setDirection(MirrorPlanner::Direction direction);
    void setLocalFolder(const QString& path);
    void setDeleteStrays(bool on);

    const std::optional<Preview>& preview() const { return preview_; }
    bool isScanning() const { return scanning_; }
    bool isRunning() const { return running_; }
    const std::optional<QString>& error() const { return error_; }

    QComboBox* directionPicker() const { return direction_; }
    QLineEdit* serverFolderField() const { return serverFolder_; }
    QCheckBox* deleteStraysBox() const { return deleteStrays_; }
    QPushButton* previewButton() const { return previewButton_; }
    QPushButton* mirrorButton() const { return mirrorButton_; }
    QLabel* warningLabel() const { return warning_; }
    QLabel* countsLabel() const { return counts_; }
    QLabel* straysLabel() const { return strays_; }
    QLabel* conflictsLabel() const { return conflicts_; }
    QLabel* emptyLabel() const { return emptyText_; }
    ProblemLabel* errorLabel() const { return errorLabel_; }
    QListWidget* planList() const { return planList_; }
    QMessageBox* straysConfirmation() const { return confirmation_; }

    void reject() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // The designed width, grown with a larger font, and a height that holds every wrapped
    // text of the form and the summary at that width.
    void fitToContent();
    void buildLayout();
    void planChanged();
    void refresh();
    void startPreview();
    void mirrorNow();
    QCoro::Task<void> runPreview(std::stop_token stop);
    QCoro::Task<void> run(Preview preview, bool deleteStrays);

    Context context_;
    MirrorPlanner::Direction directionValue_ = MirrorPlanner::Direction::upload;
    std::optional<QString> localFolder_;
    bool deleteStraysValue_ = false;
    std::optional<Preview> preview_;
    bool scanning_ = false;
    bool running_ = false;
    std::optional<QString> error_;
    std::optional<std::stop_source> scanStop_;

    QComboBox* direction_ = nullptr;
    ElidedLabel* localFolderLabel_ = nullptr;
    QLineEdit* serverFolder_ = nullptr;
    QCheckBox* deleteStrays_ = nullptr;
    QLabel* warning_ = nullptr;
    QStackedWidget* planArea_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* strays_ = nullptr;
    QLabel* conflicts_ = nullptr;
    QLabel* inSync_ = nullptr;
    QListWidget* planList_ = nullptr;
    QLabel* emptyText_ = nullptr;
    ProblemLabel* errorLabel_ = nullptr;
    QPushButton* previewButton_ = nullptr;
    QPushButton* mirrorButton_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

} // namespace Kestrova
