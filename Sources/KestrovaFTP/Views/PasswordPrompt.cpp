/*
 * Builds the card that collects one secret and passes it on with the choice to remember it.
 * PromptTexts derives from the server's settings whether a password or a passphrase is wanted, and
 * that flag steers the keyring note, the Connect button and the credential field that gets filled.
 * Typing re-evaluates the button, while Return and Connect both end in submit(), which emits the
 * result and leaves the card as it is.
 */
#include "KestrovaFTP/Views/PasswordPrompt.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "KestrovaFTP/Views/BrowserIcons.h"
#include "KestrovaFTP/Views/ElidedLabel.h"
#include "KestrovaFTP/Views/PromptTexts.h"
#include "KestrovaFTP/Views/SheetStyle.h"
#include "KestrovaFTP/Views/ThemeButtons.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova {

// isPassphrase_ is declared before keyringNote_ in the class, and members are initialised in that
// order, so the note's text can already use it. Moving the declaration below would read an unset
// flag.
PasswordPrompt::PasswordPrompt(const ServerConfig& config, const std::optional<QString>& message, QWidget* parent)
    : StageCard(parent),
      isPassphrase_(PromptTexts::passwordTexts(config).isPassphrase),
      secret_(new QLineEdit(this)),
      remember_(new QCheckBox(QStringLiteral("Remember in my keyring"), this)),
      keyringNote_(new QLabel(PromptTexts::keyringUnavailableNote(isPassphrase_), this)),
      connect_(new Theme::PrimaryButton(QStringLiteral("Connect"), this))
{
    const PromptTexts::PasswordTexts texts = PromptTexts::passwordTexts(config);
    // Designed for the default font; a larger one widens the card rather than cutting its texts.
    setMaximumWidth(SheetStyle::scaledToFont(420, this));
    setMinimumWidth(SheetStyle::scaledToFont(360, this));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(26, 26, 26, 26);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new Theme::ServerBadge(config.serverProtocol, 40, this));
    auto* headings = new QVBoxLayout;
    headings->setSpacing(2);
    auto* title = new QLabel(texts.title, this);
    // The title can contain the server's display name; plain text keeps characters such as "<"
    // from being read as markup.
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(12.5);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* subtitle = new ElidedLabel(texts.subtitle, this);
    subtitle->setFont(QFont(QStringLiteral("monospace"), 8));
    QPalette subtitlePalette = subtitle->palette();
    subtitlePalette.setColor(QPalette::WindowText, Theme::steel());
    subtitle->setPalette(subtitlePalette);
    headings->addWidget(title);
    headings->addWidget(subtitle);
    header->addLayout(headings, 1);
    layout->addLayout(header);

    // Without a message no label is made, so messageLabel() stays null and its users must test for
    // that.
    if (message) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* icon = new QLabel(this);
        icon->setPixmap(BrowserIcons::tinted(QStringLiteral("dialog-error"), Theme::danger(Theme::Appearance::dark)).pixmap(14, 14));
        icon->setAlignment(Qt::AlignTop);
        message_ = new QLabel(*message, this);
        message_->setTextFormat(Qt::PlainText);
        message_->setWordWrap(true);
        QPalette messagePalette = message_->palette();
        messagePalette.setColor(QPalette::WindowText, Theme::danger(Theme::Appearance::dark));
        message_->setPalette(messagePalette);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(message_, 1);
        layout->addLayout(row);
    }

    secret_->setEchoMode(QLineEdit::Password);
    secret_->setPlaceholderText(texts.placeholder);
    secret_->setMinimumHeight(30);
    secret_->setAccessibleName(texts.placeholder);
    layout->addWidget(secret_);

    keyringNote_->setTextFormat(Qt::PlainText);
    keyringNote_->setWordWrap(true);
    QPalette notePalette = keyringNote_->palette();
    notePalette.setColor(QPalette::WindowText, Theme::steel());
    keyringNote_->setPalette(notePalette);
    // Starting hidden is what showKeyringReachable() reads as a reachable keyring.
    keyringNote_->hide();
    layout->addWidget(keyringNote_);

    auto* bottom = new QHBoxLayout;
    remember_->setChecked(true);
    QPalette rememberPalette = remember_->palette();
    rememberPalette.setColor(QPalette::WindowText, Theme::steel());
    remember_->setPalette(rememberPalette);
    bottom->addWidget(remember_);
    bottom->addStretch(1);
    bottom->addWidget(connect_);
    layout->addLayout(bottom);

    auto updateButton = [this] { connect_->setEnabled(PromptTexts::canSubmitSecret(isPassphrase_, secret_->text())); };
    connect(secret_, &QLineEdit::textChanged, this, updateButton);
    // The field is still empty, so this first call disables Connect for a password but leaves it
    // enabled for a passphrase.
    updateButton();
    connect(secret_, &QLineEdit::returnPressed, this, &PasswordPrompt::submit);
    connect(connect_, &QPushButton::clicked, this, &PasswordPrompt::submit);
}

void PasswordPrompt::showKeyringReachable(bool reachable)
{
    // isHidden() tells whether the note itself was hidden, even before the card is on screen, when
    // isVisible() would be false either way. A repeated report returns here, so a box the user has
    // cleared isn't ticked again.
    if (reachable == keyringNote_->isHidden())
        return;
    keyringNote_->setHidden(reachable);
    remember_->setEnabled(reachable);
    // Clearing the box matters as well as disabling it: submit() reads isChecked(), which a
    // disabled box still answers, so an unreachable keyring has to leave it false.
    remember_->setChecked(reachable);
}

void PasswordPrompt::submit()
{
    // Return in the field arrives here even while Connect is disabled, so the rule is checked
    // again.
    if (!PromptTexts::canSubmitSecret(isPassphrase_, secret_->text()))
        return;
    Credentials credentials;
    // The text as typed: a password may begin or end with a blank.
    if (isPassphrase_)
        credentials.keyPassphrase = secret_->text();
    else
        credentials.password = secret_->text();
    emit submitted(credentials, remember_->isChecked());
}

void PasswordPrompt::showEvent(QShowEvent* event)
{
    StageCard::showEvent(event);
    secret_->setFocus(Qt::OtherFocusReason);
}

} // namespace Kestrova
