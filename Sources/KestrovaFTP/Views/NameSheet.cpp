/*
 * Asks for one line of text and hands the answer on through a signal. The same
 * PromptTexts::nameSheetAnswer() check decides whether the action button is enabled and whether
 * submit() goes through, so the two can't disagree. The sheet deletes itself after closing, so
 * callers take the text from the signal, not from the field later.
 */
#include "KestrovaFTP/Views/NameSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "KestrovaFTP/Views/PromptTexts.h"

namespace Kestrova {

NameSheet::NameSheet(
    const QString& title, const QString& prompt, const QString& initial, const QString& action, QWidget* parent)
    : QDialog(parent),
      field_(new QLineEdit(this)),
      cancelButton_(new QPushButton(QStringLiteral("Cancel"), this)),
      actionButton_(new QPushButton(action, this))
{
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    field_->setPlaceholderText(prompt);
    field_->setText(initial);
    field_->setMinimumWidth(320);
    field_->selectAll();
    layout->addWidget(field_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(actionButton_);
    layout->addLayout(buttons);

    // An auto-default button becomes the default when it gains focus, so this keeps Return on the
    // action button even after tabbing to Cancel.
    cancelButton_->setAutoDefault(false);
    actionButton_->setDefault(true);
    actionButton_->setAutoDefault(true);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    // Return in the field presses the default button (the dialog's own handling), so the
    // answer is submitted exactly once.
    connect(actionButton_, &QPushButton::clicked, this, &NameSheet::submit);
    auto updateButton = [this] { actionButton_->setEnabled(PromptTexts::nameSheetAnswer(field_->text()).has_value()); };
    connect(field_, &QLineEdit::textChanged, this, updateButton);
    // The initial text was set before the connection, so the button's first state has to be worked
    // out by hand.
    updateButton();
    field_->setFocus();
}

void NameSheet::submit()
{
    const std::optional<QString> answer = PromptTexts::nameSheetAnswer(field_->text());
    if (!answer)
        return;
    // Closing first means a receiver can open another dialog without this one in the way. With
    // open() the deletion waits for the event loop, so emitting afterwards still works.
    accept();
    emit committed(*answer);
}

} // namespace Kestrova
