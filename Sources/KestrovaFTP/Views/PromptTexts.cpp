/*
 * Chooses the words of the prompts and the rules for when an answer counts, from the values passed
 * in and with no state of its own. trustTexts() has the most branches: the error's kind picks the
 * explanation and the fingerprints listed. canSubmitSecret() and nameSheetAnswer() let a button's
 * state and the submit behind it share one test.
 */
#include "KestrovaFTP/Views/PromptTexts.h"

#include "KestrovaCore/Model/Text.h"

namespace Kestrova::PromptTexts {

namespace {

QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

} // namespace

TrustTexts trustTexts(const RemoteError& error, const QString& host)
{
    TrustTexts texts;
    using Kind = RemoteError::Kind;
    // Keys and certificates set the flag alike. The confirmation texts below are filled in for
    // every kind, so callers must look at changed, not at whether those texts are empty.
    texts.changed = error.kind() == Kind::hostKeyChanged || error.kind() == Kind::certificateChanged;
    texts.title = texts.changed ? QStringLiteral("Warning: the server's identity has changed")
                                : QStringLiteral("Is this the right server?");
    texts.confirmationTitle = QStringLiteral("Trust the new identity of ") + host + QStringLiteral("?");
    texts.confirmationMessage = QStringLiteral(
        "Only do this if the server's administrator told you the key or certificate was replaced. "
        "Otherwise someone may be intercepting your connection.");

    switch (error.kind()) {
    case Kind::hostKeyUnknown:
        texts.explanation = QStringLiteral("This is your first connection to ") + host
            + QStringLiteral(". Check that this fingerprint matches the one your hosting provider gives you. "
                             "KestrovaFTP will remember it and warn you if it ever changes.");
        // For an unknown key, hostKey() is the one the server just presented. An algorithm of
        // "ssh-ed25519" gives the label "ssh-ed25519 key".
        texts.fingerprints = {{error.hostKey().algorithm + QStringLiteral(" key"), error.hostKey().fingerprint}};
        break;
    case Kind::hostKeyChanged:
        texts.explanation = QStringLiteral(
            "KestrovaFTP stopped before logging in, so nothing was sent. The server presented a different key "
            "than the one you trusted before. This happens when a server is reinstalled, or when someone is "
            "intercepting the connection.");
        // Here hostKey() is the key trusted earlier and presentedHostKey() the new one; swapping
        // them would tell the user the opposite.
        texts.fingerprints = {
            {QStringLiteral("Trusted before (") + error.hostKey().algorithm + QStringLiteral(")"),
                error.hostKey().fingerprint},
            {QStringLiteral("Presented now (") + error.presentedHostKey().algorithm + QStringLiteral(")"),
                error.presentedHostKey().fingerprint},
        };
        break;
    case Kind::certificateUntrusted: {
        QString verdict = error.certificate().systemVerdict;
        // Another sentence follows the verdict, so a missing full stop is added and an existing
        // one isn't doubled.
        if (!verdict.endsWith(QLatin1Char('.')))
            verdict += QLatin1Char('.');
        texts.explanation = QStringLiteral("The system doesn't trust this server's certificate: ") + verdict
            + QStringLiteral(" This is common with self-signed certificates on shared hosting. If you trust it, "
                             "KestrovaFTP will remember it for this server and warn you if it changes.");
        texts.fingerprints = {{QStringLiteral("Certificate for ") + quoted(error.certificate().subject),
            error.certificate().fingerprint}};
        break;
    }
    case Kind::certificateChanged:
        texts.explanation = QStringLiteral(
                                "The certificate differs from the one you accepted before, and the system doesn't "
                                "trust the new one (")
            + error.certificate().systemVerdict + QStringLiteral("). Nothing was sent.");
        // Only the new certificate's label names a subject; the earlier one is given by its
        // fingerprint alone.
        texts.fingerprints = {
            {QStringLiteral("Accepted before"), error.trustedFingerprint()},
            {QStringLiteral("Presented now (") + quoted(error.certificate().subject) + QStringLiteral(")"),
                error.certificate().fingerprint},
        };
        break;
    default:
        // Any other kind leaves the fingerprint list empty and changed false, with the error's own
        // description as the explanation.
        texts.explanation = error.errorDescription();
        break;
    }
    return texts;
}

PasswordTexts passwordTexts(const ServerConfig& config)
{
    PasswordTexts texts;
    // Both conditions are needed: a key-file setting on a server that isn't SFTP still asks for
    // the password.
    texts.isPassphrase = config.serverProtocol == ServerProtocol::sftp && config.authMethod == AuthMethod::keyFile;
    if (texts.isPassphrase) {
        texts.title = QStringLiteral("Unlock your key");
        // A configuration without a key path gives an empty subtitle.
        texts.subtitle = config.privateKeyPath.value_or(QString());
        texts.placeholder = QStringLiteral("Passphrase");
    } else {
        texts.title = QStringLiteral("Sign in to ") + config.displayName();
        texts.subtitle = config.username + QStringLiteral("@") + config.host;
        texts.placeholder = QStringLiteral("Password");
    }
    return texts;
}

QString keyringUnavailableNote(bool isPassphrase)
{
    return QStringLiteral("Your keyring can't be reached, so KestrovaFTP will forget this ")
        + (isPassphrase ? QStringLiteral("passphrase") : QStringLiteral("password")) + QStringLiteral(" when it quits.");
}

bool canSubmitSecret(bool isPassphrase, const QString& secret)
{
    // The flag is tested first, so an empty passphrase passes while an empty password doesn't.
    return isPassphrase || !secret.isEmpty();
}

DeleteConfirmation deleteConfirmation(const std::vector<RemoteItem>& selectedItems)
{
    DeleteConfirmation confirmation;
    const bool single = selectedItems.size() == 1;
    confirmation.title = single
        ? QStringLiteral("Delete ") + quoted(selectedItems.front().name) + QStringLiteral(" from the server?")
        : QStringLiteral("Delete %1 items from the server?").arg(selectedItems.size());
    // Testing single first keeps front() from being called on an empty selection. Three plain
    // files get the wording about folders too, since only a lone item's type is looked at.
    if (single && !selectedItems.front().isDirectoryLike())
        confirmation.message = QStringLiteral("This deletes it on the server permanently. It can't be undone.");
    else
        confirmation.message = QStringLiteral("This deletes ") + (single ? QStringLiteral("it") : QStringLiteral("them"))
            + QStringLiteral(" on the server permanently, including everything inside folders. It can't be undone.");
    return confirmation;
}

std::optional<QString> nameSheetAnswer(const QString& text)
{
    // A text of " docs" followed by a tab answers "docs"; blanks alone answer nothing.
    QString trimmed = Text::trimmedHorizontally(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString connectingTitle(const ServerConfig& config)
{
    return QStringLiteral("Connecting to ") + config.displayName();
}

QString connectingSubtitle(const ServerConfig& config)
{
    // displayName() here is the free function for the protocol, not the member of config that
    // connectingTitle() uses.
    return displayName(config.serverProtocol) + QStringLiteral(" · ") + config.host;
}

} // namespace Kestrova::PromptTexts
