#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "KestrovaCore/Store/AppSettings.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace Kestrova {

class ElidedLabel;

// The settings window: two tabs over the one settings value, every change written at once
// (there is no OK or Cancel). It keeps nothing of its own and shows the current value again
// whenever it changes elsewhere (the View menu's hidden-files command).
class SettingsWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsWindow)

public:
    // Reads the current value and replaces it; the writer saves it and hands it to the queue.
    struct Access {
        std::function<AppSettings()> read;
        std::function<void(const AppSettings&)> write;
    };
    // Asks the user for a path and answers later (nothing when the user cancelled); the
    // panels are window-modal, so the window never waits in a nested loop.
    using Chooser = std::function<void(QWidget* parent, std::function<void(std::optional<QString>)> answer)>;

    explicit SettingsWindow(Access access, QWidget* parent = nullptr);

    // Shows the current value; call when it changed elsewhere.
    void refresh();

    // Tests replace the folder and application panels.
    void setFolderChooser(Chooser chooser) { chooseFolder_ = std::move(chooser); }
    void setApplicationChooser(Chooser chooser) { chooseApplication_ = std::move(chooser); }

    QTabWidget* tabs() const { return tabs_; }
    ElidedLabel* downloadFolderLabel() const { return downloadFolder_; }
    QPushButton* chooseDownloadFolderButton() const { return chooseDownloadFolder_; }
    QComboBox* openActionPicker() const { return openAction_; }
    ElidedLabel* editorLabel() const { return editor_; }
    QPushButton* chooseEditorButton() const { return chooseEditor_; }
    QPushButton* useDefaultEditorButton() const { return useDefaultEditor_; }
    QCheckBox* hiddenFilesBox() const { return hiddenFiles_; }
    QSpinBox* connectionsStepper() const { return connections_; }
    QComboBox* conflictPolicyPicker() const { return conflictPolicy_; }
    QCheckBox* keepDatesBox() const { return keepDates_; }
    QSpinBox* retriesStepper() const { return retries_; }
    QSpinBox* timeoutStepper() const { return timeout_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    // The window keeps its designed size at the default font and grows with a larger one, so
    // that no row title or the editor's default text is ever cut.
    void fitToFont();
    QWidget* buildGeneralTab();
    QWidget* buildTransfersTab();
    void change(const std::function<void(AppSettings&)>& edit);

    Access access_;
    Chooser chooseFolder_;
    Chooser chooseApplication_;
    bool refreshing_ = false;

    QTabWidget* tabs_ = nullptr;
    ElidedLabel* downloadFolder_ = nullptr;
    QPushButton* chooseDownloadFolder_ = nullptr;
    QComboBox* openAction_ = nullptr;
    ElidedLabel* editor_ = nullptr;
    QPushButton* chooseEditor_ = nullptr;
    QPushButton* useDefaultEditor_ = nullptr;
    QCheckBox* hiddenFiles_ = nullptr;
    QSpinBox* connections_ = nullptr;
    QComboBox* conflictPolicy_ = nullptr;
    QCheckBox* keepDates_ = nullptr;
    QSpinBox* retries_ = nullptr;
    QSpinBox* timeout_ = nullptr;
};

} // namespace Kestrova
