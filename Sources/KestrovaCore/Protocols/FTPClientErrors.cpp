#include "KestrovaCore/Protocols/FTPClientErrors.h"

#include <array>

#include <curl/curl.h>

#include "KestrovaCore/Protocols/FTPClientURL.h"

namespace Kestrova {

namespace {

const QString leftQuote = QStringLiteral("\u201C");
const QString rightQuote = QStringLiteral("\u201D");

const QString goodbyeLead = QStringLiteral("The server closed the connection. ");

QString curlText(int curlCode)
{
    return QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(curlCode)));
}

bool mentionsAny(const QString& text, std::initializer_list<const char*> phrases)
{
    for (const char* phrase : phrases)
        if (text.contains(QLatin1String(phrase), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

QString ftpFailureDetail(int curlCode, const QString& lastReply)
{
    if (!lastReply.isEmpty())
        return QStringLiteral("The server said: ") + lastReply;
    return curlText(curlCode);
}

bool isServerGoodbye(const RemoteError& error)
{
    // The sentence mapFTPError gives a 421 reply, and no other.
    return error.kind() == RemoteError::Kind::connectionFailed && error.text().startsWith(goodbyeLead);
}

bool isUnknownCommandReply(long replyCode)
{
    return replyCode == 500 || replyCode == 501 || replyCode == 502 || replyCode == 504;
}

bool isNegativeReply(long replyCode)
{
    return replyCode >= 400 && replyCode <= 599;
}

std::optional<RemoteError> refusalByWords(const QString& path, const QString& lastReply)
{
    // The wordings of ProFTPD, vsftpd, pyftpdlib, IIS and FileZilla Server (strerror texts).
    // "does not exist" goes before "exists".
    if (mentionsAny(lastReply, {"no such", "not found", "does not exist", "doesn't exist", "cannot find"}))
        return RemoteError::notFound(path);
    if (mentionsAny(lastReply, {"permission denied", "access denied", "access is denied", "not permitted"}))
        return RemoteError::permissionDenied(path);
    if (mentionsAny(lastReply, {"exists"}))
        return RemoteError::alreadyExists(path);
    return std::nullopt;
}

RemoteError refusalOfPath(const QString& path, int curlCode, const QString& lastReply)
{
    return refusalByWords(path, lastReply).value_or(RemoteError::serverRefused(ftpFailureDetail(curlCode, lastReply)));
}

FTPMappedError mapFTPError(const FTPTransferFailure& failure, const QString& host, std::int64_t port,
    const QString& user)
{
    const QString detail = ftpFailureDetail(failure.curlCode, failure.lastReply);
    const QString subject =
        failure.subjectPath.isEmpty() ? FTPClientURL::path(failure.url) : failure.subjectPath;
    // RFC 959's 421: the server is closing the control connection (too many sessions, an idle
    // time-out, a shutdown). libcurl reports it as a time-out whatever it said; the server's
    // words tell the user more.
    if (failure.replyCode == 421)
        return {RemoteError::connectionFailed(goodbyeLead + detail), true};
    switch (failure.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return {RemoteError::connectionFailed(QStringLiteral("Could not find the server ") + leftQuote + host
                    + rightQuote + QLatin1Char('.')),
            true};
    case CURLE_COULDNT_CONNECT:
        return {RemoteError::connectionFailed(QStringLiteral("Could not connect to ") + host + QStringLiteral(" port ")
                    + QString::number(port) + QStringLiteral(". ") + curlText(failure.curlCode)),
            true};
    // libcurl calls every refused CWD "access denied" and every refused SIZE or RETR "not
    // found", but servers give one reply for several reasons: vsftpd answers a missing and an
    // unreadable file alike ("550 Could not get file size.", "550 Failed to open file."),
    // pure-ftpd a file in a folder it may not read with "550 Can't check for file existence".
    // Only the reply's words tell the reason; a reply that names none is shown as it was said.
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return {refusalOfPath(subject, failure.curlCode, failure.lastReply), false};
    case CURLE_BAD_DOWNLOAD_RESUME:
        return {RemoteError::serverRefused(
                    QStringLiteral("The file on the server is shorter than the part already downloaded.")),
            false};
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
        if (failure.replyCode == 552)
            return {RemoteError::serverRefused(QStringLiteral("The server is out of space. ") + failure.lastReply), false};
        return {refusalOfPath(subject, failure.curlCode, failure.lastReply), false};
    case CURLE_WRITE_ERROR:
        return {failure.localError.value_or(
                    RemoteError::localFile(QStringLiteral("Couldn't write the downloaded data."))),
            false};
    case CURLE_READ_ERROR:
        return {failure.localError.value_or(RemoteError::localFile(QStringLiteral("Couldn't read the file to upload."))),
            false};
    case CURLE_OPERATION_TIMEDOUT:
    // Active mode: the server did not open the data connection within the time-out.
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return {RemoteError::timedOut(), true};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION:
        if (failure.certificateRejection)
            return {*failure.certificateRejection, true};
        return {RemoteError::connectionFailed(QStringLiteral("The secure connection failed: ") + curlText(failure.curlCode)
                    + QStringLiteral(". ") + failure.lastReply),
            true};
    case CURLE_ABORTED_BY_CALLBACK:
        return {failure.localError.value_or(RemoteError::cancelled()), false};
    case CURLE_USE_SSL_FAILED:
        return {RemoteError::connectionFailed(
                    QStringLiteral("The server doesn't support FTP with TLS on this port. ") + failure.lastReply),
            true};
    case CURLE_LOGIN_DENIED:
        return {RemoteError::authenticationFailed(QStringLiteral("The server rejected the login for ") + leftQuote + user
                    + rightQuote + QStringLiteral(". ") + failure.lastReply),
            true};
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return {RemoteError::disconnected(), true};
    default:
        return {RemoteError::serverRefused(detail), false};
    }
}

} // namespace Kestrova
