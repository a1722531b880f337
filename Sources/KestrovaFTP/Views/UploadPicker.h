#pragma once

#include <QFileDialog>
#include <QStringList>

class QPushButton;

namespace Kestrova {

// The file picker for uploads: several files and folders at once. The desktop's own dialogs
// choose either files or folders, so this is Qt's dialog with a button of its own, "Upload",
// that takes whatever is selected, folders included. Navigating stays navigating: a folder
// path typed in the name field and confirmed with Return, a double-click on a folder, or
// Return on a folder in the list goes into it and queues nothing.
class UploadPicker final : public QFileDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadPicker)

public:
    explicit UploadPicker(QWidget* parent);

    // The files and folders selected in the dialog's list now.
    QStringList selectedPaths() const;
    QPushButton* uploadButton() const { return upload_; }
    // Where a picker opens: the folder of the last upload chosen in this run, else home.
    static QString startFolder();

signals:
    void chosen(const QStringList& paths);

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The folder the name field's text names, when it names exactly one existing folder.
    QString typedFolder() const;
    void enterFolder(const QString& folder);
    void updateUploadButton();

    QPushButton* upload_ = nullptr;
};

} // namespace Kestrova
