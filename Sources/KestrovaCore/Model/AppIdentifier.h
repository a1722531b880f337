#pragma once

namespace Kestrova {

// The application's reverse-DNS identifier: the keyring service of its secrets, the prefix
// of the protocol clients' worker names and the name of its folder under the user caches.
inline constexpr char AppIdentifier[] = "org.kestrova.KestrovaFTP";

} // namespace Kestrova
