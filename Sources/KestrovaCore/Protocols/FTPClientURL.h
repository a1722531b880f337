#pragma once

#include <cstdint>

#include <QString>

#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Model/ServerProtocol.h"

namespace Kestrova::FTPClientURL {

// The URL libcurl is given for a remote path: "ftps" for implicit TLS, "ftp" otherwise
// (explicit TLS starts as plain FTP); the host as typed, an IPv6 literal in brackets; then
// "/%2F" and the path's pieces in normal form, each percent-encoded outside the ASCII letters,
// digits and "-._~!$&'()*+,=:@". The encoded slash makes the path absolute from the server's
// root instead of relative to the login folder. A folder URL ends in "/", a file URL never.
QString make(ServerProtocol serverProtocol, const QString& host, std::int64_t port, const QString& path,
    bool directory);

// The remote path a URL of `make` names: the part after the first "/%2F", percent-decoded,
// with "/" in front, in normal form (empty pieces when it does not decode).
QString path(const QString& url);

} // namespace Kestrova::FTPClientURL

namespace Kestrova {

// Refuses, with invalidName carrying the whole text, any text holding a carriage return, line
// feed or NUL: such a text would end an FTP command line early and smuggle in a command of its
// own. Every path and command goes through this before anything is sent.
Result<void> checkCommandSafe(const QString& text);

} // namespace Kestrova
