#pragma once

#include <cstddef>

#include <QByteArray>
#include <QString>

namespace Kestrova::SFTPHostKey {

// The host-key algorithm's name for libssh2's key type number (LIBSSH2_HOSTKEY_TYPE_*), the
// label under which a trusted key is recorded; "unknown" for a type this build doesn't name.
QString algorithmName(int keyType);

// "SHA256:" and the unpadded standard base64 of the key blob's SHA-256 digest (as OpenSSH
// prints it): 50 characters for a 32-byte digest.
QString fingerprint(const QByteArray& sha256Digest);

// The host-key preference to give libssh2 before the handshake: the recorded algorithm first,
// then the library's other algorithms in their own order, so a server whose key type changed
// still completes the handshake and reaches the trust check (which then reports the change)
// instead of failing it. Empty when there is nothing to prefer ("unknown", or an algorithm
// the library does not offer).
QByteArray preferenceList(const QString& recordedAlgorithm, const QList<QByteArray>& supportedAlgorithms);

// Bytes up to the first NUL (all when there is none), decoded as UTF-8 with invalid sequences
// replaced: the one way C texts from the bridge and libssh2 become QStrings.
QString cString(const char* bytes, std::size_t capacity);

} // namespace Kestrova::SFTPHostKey
