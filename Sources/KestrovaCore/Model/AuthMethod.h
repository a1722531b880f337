#pragma once

#include <array>
#include <optional>

#include <QString>

namespace Kestrova {

// How an SFTP connection logs in; the FTP kinds always use a user name and password.
// Stored as its case name.
enum class AuthMethod { password, keyFile, agent };

inline constexpr std::array<AuthMethod, 3> allAuthMethods{AuthMethod::password, AuthMethod::keyFile, AuthMethod::agent};

QString displayName(AuthMethod method);
QString storedName(AuthMethod method);
std::optional<AuthMethod> authMethodFromStoredName(const QString& name);

} // namespace Kestrova
