/*
 * Converts between remote FTP paths and the percent-encoded URLs that name them, and screens text
 * bound for FTP commands. Building normalizes the path, splits it at slashes and encodes each
 * piece separately, so the joining slashes stay literal; reading back cuts at the encoded root
 * slash, decodes and normalizes again. The functions share no state, and neither URL function
 * calls the command check.
 */
#include "KestrovaCore/Protocols/FTPClientURL.h"

#include <QByteArray>
#include <QStringList>

#include "KestrovaCore/Model/Text.h"
#include "KestrovaCore/Safety/RemotePath.h"

namespace Kestrova::FTPClientURL {

namespace {

bool isAllowedInPath(char byte)
{
    static constexpr char others[] = "-._~!$&'()*+,=:@";
    // Plain ASCII ranges keep the answer independent of the locale; bytes of multi-byte UTF-8
    // sequences fall through and get encoded.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))
        return true;
    for (const char* other = others; *other; ++other)
        if (*other == byte)
            return true;
    return false;
}

QString encodePiece(const QString& piece)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    QString encoded;
    const QByteArray bytes = piece.toUtf8();
    // Worst case: every byte becomes three characters.
    encoded.reserve(bytes.size() * 3);
    for (const char byte : bytes) {
        if (isAllowedInPath(byte)) {
            encoded.append(QLatin1Char(byte));
        } else {
            // Where char is signed, bytes from 0x80 up are negative and would index outside
            // hexDigits; unsigned, 0xC3 gives "%C3".
            const auto value = static_cast<unsigned char>(byte);
            encoded.append(QLatin1Char('%'));
            encoded.append(QLatin1Char(hexDigits[value >> 4]));
            encoded.append(QLatin1Char(hexDigits[value & 0x0F]));
        }
    }
    return encoded;
}

} // namespace

QString make(ServerProtocol serverProtocol, const QString& host, std::int64_t port, const QString& path,
    bool directory)
{
    const QString scheme = serverProtocol == ServerProtocol::ftpsImplicit ? QStringLiteral("ftps") : QStringLiteral("ftp");
    // Without brackets, the colons of an IPv6 address would run into the one before the port.
    const QString bracketedHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    QStringList pieces;
    for (const QString& piece : RemotePath::normalize(path).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        pieces.append(encodePiece(piece));
    QString url = scheme + QStringLiteral("://") + bracketedHost + QLatin1Char(':') + QString::number(port)
        + QStringLiteral("/%2F") + pieces.join(QLatin1Char('/'));
    if (directory && !url.endsWith(QLatin1Char('/')))
        url.append(QLatin1Char('/'));
    return url;
}

QString path(const QString& url)
{
    // A literal "%2F" in a name cannot match, since make writes its percent sign as "%25".
    const qsizetype start = url.indexOf(QStringLiteral("/%2F"));
    if (start < 0)
        return QStringLiteral("/");
    const QByteArray encoded = url.mid(start + 4).toUtf8();
    const QByteArray decodedBytes = QByteArray::fromPercentEncoding(encoded);
    QString decoded = QString::fromUtf8(decodedBytes);
    // Bytes that are not UTF-8 cannot be shown as a path: the error then names the root.
    if (decoded.toUtf8() != decodedBytes)
        decoded.clear();
    return RemotePath::normalize(QLatin1Char('/') + decoded);
}

} // namespace Kestrova::FTPClientURL

namespace Kestrova {

Result<void> checkCommandSafe(const QString& text)
{
    if (Text::containsLineBreakOrNul(text))
        return fail(RemoteError::invalidName(text));
    return {};
}

} // namespace Kestrova
