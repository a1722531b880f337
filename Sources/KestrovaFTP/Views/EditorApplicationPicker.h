#pragma once

#include <vector>

#include <QDialog>

#include "KestrovaFTP/Views/DesktopApplications.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace Kestrova {

// Picks the application that opens files for editing: one of the installed desktop
// applications, or any program file through "Other…". Window-modal; answers through
// `chosen` (the ".desktop" file or the program's path) and closes.
class EditorApplicationPicker final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditorApplicationPicker)

public:
    EditorApplicationPicker(std::vector<DesktopApplications::Application> applications, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    QLineEdit* filterField() const { return filter_; }

signals:
    void chosen(const QString& path);

private:
    void applyFilter(const QString& text);
    void chooseSelected();
    void chooseOther();

    std::vector<DesktopApplications::Application> applications_;
    QLineEdit* filter_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
};

} // namespace Kestrova
