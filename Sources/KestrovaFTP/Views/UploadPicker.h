#pragma once

#include <QFileDialog>
#include <QStringList>

namespace Kestrova {

// The file picker for uploads: several files and folders at once. The desktop's own dialogs
// choose either files or folders, so this is Qt's dialog, whose Open takes whatever is
// selected, folders included, instead of entering a selected folder.
class UploadPicker final : public QFileDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadPicker)

public:
    explicit UploadPicker(QWidget* parent);

    // The files and folders selected in the dialog's list now.
    QStringList selectedPaths() const;

signals:
    void chosen(const QStringList& paths);

public slots:
    void accept() override;
};

} // namespace Kestrova
