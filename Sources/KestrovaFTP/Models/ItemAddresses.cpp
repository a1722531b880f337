/*
 * Builds two kinds of address for a remote item: the public web address, by moving the item's path
 * from the web root onto the configured base address, and the address on the file server itself.
 * Both are computed from the configuration and the item alone. The web address is absent when it
 * cannot be formed, while the server address falls back to the plain path.
 */
#include "KestrovaFTP/Models/ItemAddresses.h"

#include "KestrovaCore/Model/Text.h"
#include "KestrovaCore/Safety/RemotePath.h"

namespace Kestrova::ItemAddresses {

namespace {

// The characters a path segment may carry unencoded besides the unreserved ones (RFC 3986,
// "pchar"); everything else, "/", "%", "?" and "#" included, is percent-encoded.
const QByteArray segmentSafeCharacters = QByteArrayLiteral("!$&'()*+,;=:@");

} // namespace

std::optional<QUrl> webURL(const ServerConfig& config, const RemoteItem& item)
{
    const QString root = RemotePath::normalize(config.webRootPath.isEmpty() ? QStringLiteral("/") : config.webRootPath);

    const QString baseText = Text::trimmedHorizontally(config.webBaseURL);
    if (baseText.isEmpty())
        return std::nullopt;
    QUrl url(baseText, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;

    // The web root is cut off the normalised path: a raw path such as "/var/www/./docs" or
    // "/var//www/docs" has the root's characters in other places and would be cut wrongly.
    const QString itemPath = RemotePath::normalize(item.path);
    if (!RemotePath::isInside(itemPath, root))
        return std::nullopt;
    // Skips the root and the slash after it: with root "/var/www" (8 characters) the cut is 9, and
    // "/var/www/docs/a.txt" leaves "docs/a.txt". The root "/" is its own slash, so 1 is enough.
    const qsizetype cut = root == QLatin1String("/") ? 1 : root.size() + 1;
    const QString relative = itemPath.mid(cut);

    const auto segments = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return url;
    QString path = url.path(QUrl::FullyEncoded);
    for (const auto& segment : segments) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        // Each segment is encoded by itself, so the separators stay and "a b#1" becomes
        // "a%20b%231".
        path += QString::fromLatin1(segment.toUtf8().toPercentEncoding(segmentSafeCharacters));
    }
    // The path is already encoded, and tolerant mode keeps its escapes: "%25" is not encoded a
    // second time.
    url.setPath(path, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString serverURL(const ServerConfig& config, const RemoteItem& item)
{
    QString scheme;
    switch (config.serverProtocol) {
    case ServerProtocol::sftp:
        scheme = QStringLiteral("sftp");
        break;
    case ServerProtocol::ftpsImplicit:
        scheme = QStringLiteral("ftps");
        break;
    case ServerProtocol::ftp:
    case ServerProtocol::ftpsExplicit:
        scheme = QStringLiteral("ftp");
        break;
    }

    QUrl url;
    url.setScheme(scheme);
    if (!config.username.isEmpty())
        url.setUserName(config.username, QUrl::DecodedMode);
    url.setHost(config.host, QUrl::DecodedMode);
    if (config.port != defaultPort(config.serverProtocol) && config.port > 0 && config.port <= 65535)
        url.setPort(static_cast<int>(config.port));
    // Decoded mode takes a "%" in a file name as that character, not as the start of an escape.
    url.setPath(item.path, QUrl::DecodedMode);
    if (!url.isValid() || url.host().isEmpty())
        return item.path;
    return url.toString(QUrl::FullyEncoded);
}

} // namespace Kestrova::ItemAddresses
