/*
 * Builds each error as a case plus the payload that case needs, and turns it into the sentence
 * shown to the user. A factory sets the kind through the private constructor and moves its
 * arguments into the shared fields; fields the case doesn't use stay default. errorDescription()
 * later reads those fields by kind, so a factory and its branch there must agree on what a field
 * means: text_ is a finished sentence for some kinds and a bare path or name for others.
 */
#include "KestrovaCore/Model/RemoteError.h"

#include <ostream>

#include "KestrovaCore/Model/Text.h"

namespace Kestrova {

namespace {

const QString leftQuote = QStringLiteral("\u201C");
const QString rightQuote = QStringLiteral("\u201D");

QString quoted(const QString& text)
{
    return leftQuote + text + rightQuote;
}

} // namespace

// The sentence is shown unchanged, so it must already be complete and fit for the user; an empty
// one gives an empty message.
RemoteError RemoteError::invalidConfiguration(QString sentence)
{
    RemoteError error(Kind::invalidConfiguration);
    error.text_ = std::move(sentence);
    return error;
}

RemoteError RemoteError::connectionFailed(QString sentence)
{
    RemoteError error(Kind::connectionFailed);
    error.text_ = std::move(sentence);
    return error;
}

// An empty sentence is stored as it is. The default wording comes in when errorDescription() runs,
// so text() stays empty for such an error.
RemoteError RemoteError::authenticationFailed(QString sentence)
{
    RemoteError error(Kind::authenticationFailed);
    error.text_ = std::move(sentence);
    return error;
}

RemoteError RemoteError::hostKeyUnknown(HostKeyInfo presented)
{
    RemoteError error(Kind::hostKeyUnknown);
    error.hostKey_ = std::move(presented);
    return error;
}

// hostKey_ takes the trusted key here, though for hostKeyUnknown it takes the presented one.
// Swapping the two would make the warning name the old key as the new one.
RemoteError RemoteError::hostKeyChanged(HostKeyInfo trusted, HostKeyInfo presented)
{
    RemoteError error(Kind::hostKeyChanged);
    error.hostKey_ = std::move(trusted);
    error.presentedHostKey_ = std::move(presented);
    return error;
}

RemoteError RemoteError::certificateUntrusted(CertificateInfo presented)
{
    RemoteError error(Kind::certificateUntrusted);
    error.certificate_ = std::move(presented);
    return error;
}

// The old fingerprint is there for callers to read through trustedFingerprint(); the sentence
// doesn't mention it.
RemoteError RemoteError::certificateChanged(QString trustedFingerprint, CertificateInfo presented)
{
    RemoteError error(Kind::certificateChanged);
    error.trustedFingerprint_ = std::move(trustedFingerprint);
    error.certificate_ = std::move(presented);
    return error;
}

// Takes the bare path: errorDescription() adds the quotes and the rest of the sentence, so a
// finished sentence passed here would end up quoted inside another.
RemoteError RemoteError::notFound(QString path)
{
    RemoteError error(Kind::notFound);
    error.text_ = std::move(path);
    return error;
}

RemoteError RemoteError::permissionDenied(QString path)
{
    RemoteError error(Kind::permissionDenied);
    error.text_ = std::move(path);
    return error;
}

RemoteError RemoteError::alreadyExists(QString path)
{
    RemoteError error(Kind::alreadyExists);
    error.text_ = std::move(path);
    return error;
}

// Keeps the whole name, so text() and comparisons see all of it; the shortening happens in the
// displayed sentence.
RemoteError RemoteError::invalidName(QString name)
{
    RemoteError error(Kind::invalidName);
    error.text_ = std::move(name);
    return error;
}

RemoteError RemoteError::serverRefused(QString sentence)
{
    RemoteError error(Kind::serverRefused);
    error.text_ = std::move(sentence);
    return error;
}

RemoteError RemoteError::localFile(QString sentence)
{
    RemoteError error(Kind::localFile);
    error.text_ = std::move(sentence);
    return error;
}

RemoteError RemoteError::timedOut()
{
    return RemoteError(Kind::timedOut);
}

RemoteError RemoteError::disconnected()
{
    return RemoteError(Kind::disconnected);
}

RemoteError RemoteError::cancelled()
{
    return RemoteError(Kind::cancelled);
}

// serverRefused, cancelled and the trust kinds give false. Adding a kind here also makes it one
// that the transfer queue retries.
bool RemoteError::isConnectionLevel() const
{
    return kind_ == Kind::connectionFailed || kind_ == Kind::timedOut || kind_ == Kind::disconnected;
}

// Covers host keys and certificates, both unknown and changed. A new trust kind must be added by
// hand, since nothing ties this list to the enum.
bool RemoteError::isTrustError() const
{
    return kind_ == Kind::hostKeyUnknown || kind_ == Kind::hostKeyChanged || kind_ == Kind::certificateUntrusted
        || kind_ == Kind::certificateChanged;
}

QString RemoteError::errorDescription() const
{
    // The switch has no default, which lets a compiler warn when a new kind lacks a branch; the
    // return after it covers a value outside the enum.
    switch (kind_) {
    case Kind::invalidConfiguration:
    case Kind::connectionFailed:
    case Kind::serverRefused:
    case Kind::localFile:
        return text_;
    case Kind::authenticationFailed:
        return text_.isEmpty() ? QStringLiteral("The server rejected the user name or password.") : text_;
    case Kind::hostKeyUnknown:
        return QStringLiteral("This is the first connection to this server. Its ") + hostKey_.algorithm
            + QStringLiteral(" key fingerprint is ") + hostKey_.fingerprint + QStringLiteral(".");
    case Kind::hostKeyChanged:
        // The text says that no password was sent, so this kind fits only where the key check
        // fails before log-in.
        return QStringLiteral("WARNING: the server's identity has changed. It was trusted with ") + hostKey_.algorithm
            + QStringLiteral(" ") + hostKey_.fingerprint + QStringLiteral(" but now presents ")
            + presentedHostKey_.algorithm + QStringLiteral(" ") + presentedHostKey_.fingerprint
            + QStringLiteral(". Someone could be intercepting the connection. KestrovaFTP did not send your password.");
    case Kind::certificateUntrusted:
        return QStringLiteral("The server's certificate is not trusted: ") + certificate_.systemVerdict;
    case Kind::certificateChanged:
        return QStringLiteral("WARNING: the server's certificate has changed since you accepted it, and the system "
                              "doesn't trust the new one (")
            + certificate_.systemVerdict + QStringLiteral(").");
    case Kind::notFound:
        return quoted(text_) + QStringLiteral(" doesn't exist on the server.");
    case Kind::permissionDenied:
        return QStringLiteral("You don't have permission to do that with ") + quoted(text_) + QStringLiteral(".");
    case Kind::alreadyExists:
        return quoted(text_) + QStringLiteral(" already exists.");
    case Kind::invalidName:
        // A name can be refused for being over 255 bytes, so it is cut with a limit of 60 to keep
        // the sentence readable.
        return quoted(Text::truncatedWithEllipsis(text_, 60))
            + QStringLiteral(" can't be used as a name. Names can't be empty, \u201C.\u201D or \u201C..\u201D, contain "
                             "\u201C/\u201D or line breaks, or be longer than 255 bytes.");
    case Kind::timedOut:
        return QStringLiteral("The server stopped responding.");
    case Kind::disconnected:
        return QStringLiteral("The connection to the server was lost.");
    case Kind::cancelled:
        return QStringLiteral("Cancelled.");
    }
    return text_;
}

const char* caseName(RemoteError::Kind kind)
{
    switch (kind) {
    case RemoteError::Kind::invalidConfiguration: return "invalidConfiguration";
    case RemoteError::Kind::connectionFailed: return "connectionFailed";
    case RemoteError::Kind::authenticationFailed: return "authenticationFailed";
    case RemoteError::Kind::hostKeyUnknown: return "hostKeyUnknown";
    case RemoteError::Kind::hostKeyChanged: return "hostKeyChanged";
    case RemoteError::Kind::certificateUntrusted: return "certificateUntrusted";
    case RemoteError::Kind::certificateChanged: return "certificateChanged";
    case RemoteError::Kind::notFound: return "notFound";
    case RemoteError::Kind::permissionDenied: return "permissionDenied";
    case RemoteError::Kind::alreadyExists: return "alreadyExists";
    case RemoteError::Kind::invalidName: return "invalidName";
    case RemoteError::Kind::serverRefused: return "serverRefused";
    case RemoteError::Kind::localFile: return "localFile";
    case RemoteError::Kind::timedOut: return "timedOut";
    case RemoteError::Kind::disconnected: return "disconnected";
    case RemoteError::Kind::cancelled: return "cancelled";
    }
    return "unknown";
}

// Prints case and sentence together, because a sentence passed in by the caller needn't reveal the
// kind: timedOut gives timedOut(The server stopped responding.).
std::ostream& operator<<(std::ostream& stream, const RemoteError& error)
{
    return stream << caseName(error.kind()) << "(" << error.errorDescription().toStdString() << ")";
}

} // namespace Kestrova
