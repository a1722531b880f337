/*
 * Stateless conversions between libssh2's host-key data and Qt strings; names from algorithmName
 * come back as the recorded algorithm in preferenceList, which matches them byte for byte, so
 * their spelling must stay the library's.
 */
#include "KestrovaCore/Protocols/SFTPClientHostKey.h"

#include <cstring>

#include <QList>

namespace Kestrova::SFTPHostKey {

QString algorithmName(int keyType)
{
    switch (keyType) {
    case 1: return QStringLiteral("ssh-rsa");
    case 2: return QStringLiteral("ssh-dss");
    case 3: return QStringLiteral("ecdsa-sha2-nistp256");
    case 4: return QStringLiteral("ecdsa-sha2-nistp384");
    case 5: return QStringLiteral("ecdsa-sha2-nistp521");
    case 6: return QStringLiteral("ssh-ed25519");
    default: return QStringLiteral("unknown");
    }
}

QString fingerprint(const QByteArray& sha256Digest)
{
    QString encoded = QString::fromLatin1(sha256Digest.toBase64());
    // A 32-byte digest encodes to 44 characters ending in one '='; dropping it leaves 43.
    while (encoded.endsWith(QLatin1Char('=')))
        encoded.chop(1);
    return QStringLiteral("SHA256:") + encoded;
}

QByteArray preferenceList(const QString& recordedAlgorithm, const QList<QByteArray>& supportedAlgorithms)
{
    const QByteArray recorded = recordedAlgorithm.toUtf8();
    if (recorded.isEmpty() || !supportedAlgorithms.contains(recorded))
        return {};
    QByteArray list = recorded;
    for (const QByteArray& algorithm : supportedAlgorithms) {
        // Skipping the recorded name keeps it from appearing twice: ssh-ed25519 recorded, with
        // ssh-rsa and ssh-ed25519 supported, gives "ssh-ed25519,ssh-rsa".
        if (algorithm != recorded)
            list += ',' + algorithm;
    }
    return list;
}

QString cString(const char* bytes, std::size_t capacity)
{
    if (!bytes)
        return {};
    // The search stops at `capacity`, so a full buffer without a terminator is not overrun.
    const void* end = std::memchr(bytes, 0, capacity);
    const auto length = end ? static_cast<const char*>(end) - bytes : static_cast<std::ptrdiff_t>(capacity);
    return QString::fromUtf8(bytes, length);
}

} // namespace Kestrova::SFTPHostKey
