#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "KestrovaCore/Model/RemoteError.h"
#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaCore/Model/ServerConfig.h"

// The words of the browser window's prompts and confirmations, as pure functions.
namespace Kestrova::PromptTexts {

// One labelled fingerprint of the trust prompt; the label is shown in capitals.
struct FingerprintBlock {
    QString label;
    QString value;

    bool operator==(const FingerprintBlock&) const = default;
};

struct TrustTexts {
    // A changed key or certificate: drawn as a warning, and accepted only after a second
    // confirmation.
    bool changed = false;
    QString title;
    QString explanation;
    std::vector<FingerprintBlock> fingerprints;
    // The second confirmation of a changed identity.
    QString confirmationTitle;
    QString confirmationMessage;

    bool operator==(const TrustTexts&) const = default;
};

TrustTexts trustTexts(const RemoteError& error, const QString& host);

struct PasswordTexts {
    // SFTP with a key file asks for the key's passphrase, which may be empty.
    bool isPassphrase = false;
    QString title;
    QString subtitle;
    QString placeholder;

    bool operator==(const PasswordTexts&) const = default;
};

PasswordTexts passwordTexts(const ServerConfig& config);

// Said where a secret is typed while the keyring cannot be reached: the secret is kept only
// until the application quits.
QString keyringUnavailableNote(bool isPassphrase);

// Connect needs a typed password (spaces count); a passphrase may be empty.
bool canSubmitSecret(bool isPassphrase, const QString& secret);

struct DeleteConfirmation {
    QString title;
    QString message;

    bool operator==(const DeleteConfirmation&) const = default;
};

DeleteConfirmation deleteConfirmation(const std::vector<RemoteItem>& selectedItems);

// The name sheet's answer: the text without blanks and tabs at its ends (line breaks stay),
// or nothing when nothing else is left.
std::optional<QString> nameSheetAnswer(const QString& text);

// The connecting stage: "Connecting to <name>" over "<protocol> · <host>".
QString connectingTitle(const ServerConfig& config);
QString connectingSubtitle(const ServerConfig& config);

} // namespace Kestrova::PromptTexts
