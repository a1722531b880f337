#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QString>

namespace Kestrova {

// Stored as its case name ("sftp", "ftp", "ftpsExplicit", "ftpsImplicit").
enum class ServerProtocol { sftp, ftp, ftpsExplicit, ftpsImplicit };

inline constexpr std::array<ServerProtocol, 4> allServerProtocols{
    ServerProtocol::sftp, ServerProtocol::ftp, ServerProtocol::ftpsExplicit, ServerProtocol::ftpsImplicit};

QString displayName(ServerProtocol serverProtocol);
QString storedName(ServerProtocol serverProtocol);
std::optional<ServerProtocol> serverProtocolFromStoredName(const QString& name);
std::int64_t defaultPort(ServerProtocol serverProtocol);
// SSH for sftp, TLS for the two FTPS kinds.
bool isEncrypted(ServerProtocol serverProtocol);
// Served by the FTP client rather than the SFTP client.
bool isFTP(ServerProtocol serverProtocol);

} // namespace Kestrova
