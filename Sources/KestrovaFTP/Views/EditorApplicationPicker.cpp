/*
 * Builds a searchable list of applications and answers with one path. Each row carries its path as
 * item data, so the answer comes from the current row and not from a position in the vector. The
 * Choose button, a double click or Enter on a row, and the file dialog behind "Other…" lead to the
 * same end: the dialog accepts, then emits `chosen`. Cancel closes it without that signal.
 */
#include "KestrovaFTP/Views/EditorApplicationPicker.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace Kestrova {

EditorApplicationPicker::EditorApplicationPicker(
    std::vector<DesktopApplications::Application> applications, QWidget* parent)
    : QDialog(parent), applications_(std::move(applications))
{
    setWindowTitle(QStringLiteral("Choose an Editor"));
    setWindowModality(Qt::WindowModal);
    resize(380, 420);

    auto* layout = new QVBoxLayout(this);
    filter_ = new QLineEdit;
    filter_->setPlaceholderText(QStringLiteral("Search applications"));
    filter_->setClearButtonEnabled(true);
    list_ = new QListWidget;
    for (const auto& application : applications_) {
        auto* row = new QListWidgetItem(application.name, list_);
        // Two applications may share a name, so the path identifies the row and the tooltip lets
        // the user tell them apart.
        row->setData(Qt::UserRole, application.path);
        row->setToolTip(application.path);
    }
    layout->addWidget(filter_);
    layout->addWidget(list_, 1);

    auto* buttons = new QDialogButtonBox;
    auto* other = buttons->addButton(QStringLiteral("Other\u2026"), QDialogButtonBox::ActionRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    chooseButton_ = buttons->addButton(QStringLiteral("Choose"), QDialogButtonBox::AcceptRole);
    chooseButton_->setDefault(true);
    // Nothing is current yet; the button follows the current row and the filter from here on.
    chooseButton_->setEnabled(false);
    layout->addWidget(buttons);

    connect(filter_, &QLineEdit::textChanged, this, &EditorApplicationPicker::applyFilter);
    connect(list_, &QListWidget::currentItemChanged, this,
        [this](QListWidgetItem* current) { chooseButton_->setEnabled(current && !current->isHidden()); });
    connect(list_, &QListWidget::itemActivated, this, &EditorApplicationPicker::chooseSelected);
    connect(chooseButton_, &QPushButton::clicked, this, &EditorApplicationPicker::chooseSelected);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(other, &QPushButton::clicked, this, &EditorApplicationPicker::chooseOther);
}

// Hides rows instead of removing them, so clearing the search brings them all back. The match is
// anywhere in the name and ignores case: "ed" keeps "Text Editor".
void EditorApplicationPicker::applyFilter(const QString& text)
{
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        item->setHidden(!text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive));
    }
    // Hiding a row does not stop it being the current one, and no currentItemChanged need follow,
    // so the button is worked out again here.
    QListWidgetItem* current = list_->currentItem();
    chooseButton_->setEnabled(current && !current->isHidden());
}

void EditorApplicationPicker::chooseSelected()
{
    QListWidgetItem* current = list_->currentItem();
    // A hidden row can still be current; without this check the user could choose an application
    // they no longer see.
    if (!current || current->isHidden())
        return;
    const QString path = current->data(Qt::UserRole).toString();
    accept();
    emit chosen(path);
}

void EditorApplicationPicker::chooseOther()
{
    // open() returns at once, so the dialog lives on the heap and deletes itself when closed.
    // Cancelling it emits no fileSelected and leaves the picker open.
    auto* dialog = new QFileDialog(this, QStringLiteral("Choose a Program"), QStringLiteral("/usr/bin"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (path.isEmpty())
            return;
        accept();
        emit chosen(path);
    });
    dialog->open();
}

} // namespace Kestrova
