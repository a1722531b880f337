#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "KestrovaCore/Model/RemoteError.h"

namespace Kestrova {

// What a failed libcurl transfer left behind, read after the blocking call returned.
struct FTPTransferFailure {
    int curlCode = 0;
    // The code of the server's last reply in this transfer, 0 when none came.
    long replyCode = 0;
    // The last line of the server's last reply, empty when none came.
    QString lastReply;
    QString url;
    // The path the request is about (a command's path); the URL's path when empty.
    QString subjectPath;
    // A failure a callback noticed on the local side (or the listing-size limit).
    std::optional<RemoteError> localError;
    // Why the certificate evaluation refused the server's chain in this transfer.
    std::optional<RemoteError> certificateRejection;

    bool operator==(const FTPTransferFailure&) const = default;
};

struct FTPMappedError {
    RemoteError error;
    // The connection can no longer be trusted to work: the client reports itself not alive.
    bool connectionLost = false;
};

// The one translation of libcurl's result codes into the error the user sees. `host`, `port`
// and `user` are the configured ones (the user is "anonymous" for an anonymous login).
FTPMappedError mapFTPError(const FTPTransferFailure& failure, const QString& host, std::int64_t port,
    const QString& user);

// "The server said: " and the reply line, or libcurl's own text for the code without one.
QString ftpFailureDetail(int curlCode, const QString& lastReply);

// Whether `error` is a server's 421 goodbye as mapFTPError words it: the server closed the
// control connection. At the greeting this is most often a server that takes no more sessions
// from this address (vsftpd's max_per_ip, pure-ftpd's -C), which a connection pool waits out
// rather than failing.
bool isServerGoodbye(const RemoteError& error);

// Reply codes by which a server says it does not know or does not implement a command (RFC 959:
// 500 syntax error / unknown command, 501 syntax error in the arguments, 502 not implemented,
// 504 not implemented for that parameter): only these make a listing try the next command.
bool isUnknownCommandReply(long replyCode);

// Whether a reply code is a refusal (4xx transient or 5xx permanent negative reply).
bool isNegativeReply(long replyCode);

// What a refusal's reply line says about `path`: notFound ("no such file", "not found", …),
// permissionDenied ("permission denied", "access denied", …) or alreadyExists ("exists");
// nothing when it names none of these. Servers use 550 for all of them, so only the words tell
// them apart.
std::optional<RemoteError> refusalByWords(const QString& path, const QString& lastReply);

// A server's refusal of an operation on `path`: what its words say (refusalByWords), else
// serverRefused with the reply line.
RemoteError refusalOfPath(const QString& path, int curlCode, const QString& lastReply);

} // namespace Kestrova
