#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace Kestrova {

// The small sheet that asks for one line of text (a folder name, a new name, a folder path).
// It knows nothing of servers: it trims blanks and tabs from the ends, refuses an empty answer,
// closes, and only then hands the text over through `committed`. Shown window-modal with open().
class NameSheet final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NameSheet)

public:
    NameSheet(const QString& title, const QString& prompt, const QString& initial, const QString& action,
        QWidget* parent);

    QLineEdit* field() const { return field_; }
    QPushButton* actionButton() const { return actionButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // Return in the field and the default button: close and commit, unless the answer is empty.
    void submit();

signals:
    void committed(const QString& text);

private:
    QLineEdit* field_;
    QPushButton* cancelButton_;
    QPushButton* actionButton_;
};

} // namespace Kestrova
