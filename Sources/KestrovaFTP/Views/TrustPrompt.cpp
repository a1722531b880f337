/*
 * Builds the card that puts a server's identity before the user and reports the answer as a
 * signal. The constructor turns the error and host into texts once, and their changed flag then
 * picks colours, icon, buttons and wiring. A new identity is accepted straight from its button,
 * while a changed one goes through askToConfirm and its message box first. Both routes end in
 * trustAccepted or cancelRequested; the card neither connects nor closes itself here, so whoever
 * listens to the signals must act on them.
 */
#include "KestrovaFTP/Views/TrustPrompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "KestrovaFTP/Views/ThemeButtons.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/BrowserIcons.h"

namespace Kestrova {

namespace {

// Makes one framed label and value pair. The frame belongs to the given parent and owns its labels
// and layout.
QWidget* fingerprintBlock(const PromptTexts::FingerprintBlock& block, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    // The object names here and below must match the style sheet's selectors. QLabel is itself a
    // QFrame, so without the name the background rule would paint each label as well.
    frame->setObjectName(QStringLiteral("fingerprint"));
    const QColor deep = Theme::withOpacity(Theme::deepSpace(), 0.6);
    // The frame's style sheet would give its labels the application's (light) text colours, so
    // the colours of the dark stage are named here too.
    frame->setStyleSheet(QStringLiteral("QFrame#fingerprint { background: rgba(%1, %2, %3, %4); border-radius: 8px; }"
                                        "QLabel#fingerprintLabel { color: %5; } QLabel#fingerprintValue { color: white; }")
                             .arg(deep.red())
                             .arg(deep.green())
                             .arg(deep.blue())
                             .arg(deep.alpha())
                             .arg(Theme::steel().name()));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(5);
    auto* label = new QLabel(block.label.toUpper(), frame);
    label->setObjectName(QStringLiteral("fingerprintLabel"));
    label->setTextFormat(Qt::PlainText);
    QFont labelFont = label->font();
    labelFont.setPointSizeF(7.5);
    labelFont.setWeight(QFont::DemiBold);
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    label->setFont(labelFont);
    QPalette labelPalette = label->palette();
    labelPalette.setColor(QPalette::WindowText, Theme::steel());
    label->setPalette(labelPalette);
    auto* value = new QLabel(block.value, frame);
    value->setObjectName(QStringLiteral("fingerprintValue"));
    // Plain text keeps QLabel from guessing at markup, so the value appears character for
    // character.
    value->setTextFormat(Qt::PlainText);
    value->setFont(QFont(QStringLiteral("monospace"), 9));
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(label);
    layout->addWidget(value);
    // A screen reader gets label and value as one phrase, with the label in its own case rather
    // than the capitals drawn on screen.
    frame->setAccessibleName(block.label + QStringLiteral(": ") + block.value);
    return frame;
}

} // namespace

TrustPrompt::TrustPrompt(const RemoteError& error, const QString& host, QWidget* parent)
    : StageCard(parent), texts_(PromptTexts::trustTexts(error, host)), first_(nullptr), second_(nullptr)
{
    setWarning(texts_.changed);
    // With margins of 26 on both sides, the content is between 408 and 528 pixels wide, and the
    // texts wrap within that.
    setMaximumWidth(580);
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(26, 26, 26, 26);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(this);
    const QColor danger = Theme::danger(Theme::Appearance::dark);
    const QColor iconColour = texts_.changed ? danger : Theme::glowCyan();
    icon->setPixmap(BrowserIcons::tinted(texts_.changed ? QStringLiteral("dialog-warning") : QStringLiteral("security-high"),
        iconColour)
                        .pixmap(30, 30));
    // The 22 pixel corner radius below is half of this size, which makes the background a circle;
    // changing one means changing the other. The 30 pixel icon leaves 7 pixels around it.
    icon->setFixedSize(44, 44);
    icon->setAlignment(Qt::AlignCenter);
    QColor circle = iconColour;
    circle.setAlphaF(0.16f);
    icon->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: 22px;")
                            .arg(circle.red())
                            .arg(circle.green())
                            .arg(circle.blue())
                            .arg(circle.alpha()));
    header->addWidget(icon);
    auto* title = new QLabel(texts_.title, this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(13);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, texts_.changed ? danger : QColor(Qt::white));
    title->setPalette(titlePalette);
    // The stretch gives the title all the width the icon leaves, at most 528 - 44 - 12 = 472
    // pixels.
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto* explanation = new QLabel(texts_.explanation, this);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setWordWrap(true);
    QPalette explanationPalette = explanation->palette();
    explanationPalette.setColor(QPalette::WindowText, QColor(255, 255, 255, 224));
    explanation->setPalette(explanationPalette);
    layout->addWidget(explanation);
    for (const auto& block : texts_.fingerprints)
        layout->addWidget(fingerprintBlock(block, this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Either branch must set both buttons, as the code after it uses them unchecked. The second is
    // the one Return presses, so the accepting button changes sides between the branches.
    if (texts_.changed) {
        auto* trust = new Theme::GlassButton(QStringLiteral("Trust the New Identity…"), this);
        trust->setDestructive(true);
        first_ = trust;
        second_ = new Theme::PrimaryButton(QStringLiteral("Disconnect"), this);
        connect(first_, &QPushButton::clicked, this, &TrustPrompt::askToConfirm);
        connect(second_, &QPushButton::clicked, this, &TrustPrompt::cancelRequested);
    } else {
        first_ = new Theme::GlassButton(QStringLiteral("Cancel"), this);
        second_ = new Theme::PrimaryButton(QStringLiteral("Trust and Connect"), this);
        connect(first_, &QPushButton::clicked, this, &TrustPrompt::cancelRequested);
        connect(second_, &QPushButton::clicked, this, &TrustPrompt::trustAccepted);
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, this, &TrustPrompt::cancelRequested);
    }
    // Return is the safe choice: trusting a new identity, or walking away from a changed one.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // A window shortcut works wherever the focus is in the window, so Return presses the
        // second button even while the first has the focus. Return and the keypad's Enter are
        // separate keys in Qt.
        auto* shortcut = new QShortcut(QKeySequence(key), this, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, second_, &QPushButton::click);
    }
    // Leaves at least 72 pixels beside the text: a 100 pixel label gives 172, unless the size hint
    // is larger.
    for (QPushButton* button : {first_, second_})
        button->setMinimumWidth(std::max(button->sizeHint().width(), button->fontMetrics().horizontalAdvance(button->text()) + 72));
    buttons->addWidget(first_);
    buttons->addWidget(second_);
    layout->addLayout(buttons);
}

// Opens the second question for a changed identity. Declining it emits nothing, so the card stays
// up with its choice still open.
void TrustPrompt::askToConfirm()
{
    // One confirmation at a time. The box deletes itself on closing, which empties this QPointer
    // and lets the question be asked again.
    if (confirmation_)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, texts_.confirmationTitle, texts_.confirmationTitle,
        QMessageBox::Cancel, this);
    box->setInformativeText(texts_.confirmationMessage);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* trust = box->addButton(QStringLiteral("Trust and Connect"), QMessageBox::DestructiveRole);
    // Return in the box cancels, so accepting takes a deliberate move to the other button.
    box->setDefaultButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, trust](QAbstractButton* button) {
        if (button == trust)
            emit trustAccepted();
    });
    confirmation_ = box;
    // Returns at once instead of blocking; the answer arrives through buttonClicked.
    box->open();
}

} // namespace Kestrova
