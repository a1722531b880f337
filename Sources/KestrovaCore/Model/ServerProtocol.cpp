/*
 * Maps protocols and login methods to their shown text, stored text and, for protocols, default
 * port and client kind. The reverse lookups try storedName on each listed value, so each stored
 * spelling is written in one place. The switches have no default label, which lets a compiler warn
 * about a value without a case; the return after each is reached only by a value outside the enum.
 */
#include "KestrovaCore/Model/ServerProtocol.h"

#include "KestrovaCore/Model/AuthMethod.h"

namespace Kestrova {

QString displayName(ServerProtocol serverProtocol)
{
    switch (serverProtocol) {
    case ServerProtocol::sftp: return QStringLiteral("SFTP (SSH)");
    case ServerProtocol::ftp: return QStringLiteral("FTP (unencrypted)");
    case ServerProtocol::ftpsExplicit: return QStringLiteral("FTP with TLS (explicit)");
    case ServerProtocol::ftpsImplicit: return QStringLiteral("FTP with TLS (implicit)");
    }
    return {};
}

QString storedName(ServerProtocol serverProtocol)
{
    switch (serverProtocol) {
    case ServerProtocol::sftp: return QStringLiteral("sftp");
    case ServerProtocol::ftp: return QStringLiteral("ftp");
    case ServerProtocol::ftpsExplicit: return QStringLiteral("ftpsExplicit");
    case ServerProtocol::ftpsImplicit: return QStringLiteral("ftpsImplicit");
    }
    return {};
}

std::optional<ServerProtocol> serverProtocolFromStoredName(const QString& name)
{
    for (const auto candidate : allServerProtocols) {
        // Exact and case-sensitive: "ftpsexplicit" finds nothing. A protocol left out of
        // allServerProtocols could be stored but never read back.
        if (storedName(candidate) == name)
            return candidate;
    }
    return std::nullopt;
}

std::int64_t defaultPort(ServerProtocol serverProtocol)
{
    switch (serverProtocol) {
    case ServerProtocol::sftp: return 22;
    case ServerProtocol::ftp: return 21;
    // Explicit FTPS starts on the plain FTP port and then switches to TLS; the implicit kind
    // speaks TLS from the first byte, hence its own port.
    case ServerProtocol::ftpsExplicit: return 21;
    case ServerProtocol::ftpsImplicit: return 990;
    }
    return 0;
}

bool isEncrypted(ServerProtocol serverProtocol)
{
    // Decided by exclusion, so a newly added protocol counts as encrypted until it is named here.
    return serverProtocol != ServerProtocol::ftp;
}

bool isFTP(ServerProtocol serverProtocol)
{
    return serverProtocol != ServerProtocol::sftp;
}

QString displayName(AuthMethod method)
{
    switch (method) {
    case AuthMethod::password: return QStringLiteral("Password");
    case AuthMethod::keyFile: return QStringLiteral("Private key file");
    case AuthMethod::agent: return QStringLiteral("SSH agent");
    }
    return {};
}

QString storedName(AuthMethod method)
{
    switch (method) {
    case AuthMethod::password: return QStringLiteral("password");
    case AuthMethod::keyFile: return QStringLiteral("keyFile");
    case AuthMethod::agent: return QStringLiteral("agent");
    }
    return {};
}

std::optional<AuthMethod> authMethodFromStoredName(const QString& name)
{
    for (const auto candidate : allAuthMethods) {
        // An empty or unknown name matches no method and falls through to nothing.
        if (storedName(candidate) == name)
            return candidate;
    }
    return std::nullopt;
}

} // namespace Kestrova
