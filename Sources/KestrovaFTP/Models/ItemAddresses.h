#pragma once

#include <optional>

#include <QString>
#include <QUrl>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaCore/Model/ServerConfig.h"

// The two addresses of a remote item that "Copy Web Address" and Get Info offer. Pure
// functions of the server's settings and the item.
namespace Kestrova::ItemAddresses {

// The item's address on the server's web site: the web base address (an http or https URL,
// trimmed of blanks and tabs) followed by the item's path below the web root folder (empty:
// "/"). Nothing when no usable base address is set or the item lies outside the web root.
std::optional<QUrl> webURL(const ServerConfig& config, const RemoteItem& item);

// The item's address on the file server itself ("sftp://", "ftp://", "ftps://" for implicit
// TLS), with the user name but never a password, and the port only when it is not the
// protocol's default. The bare path when no address can be formed.
QString serverURL(const ServerConfig& config, const RemoteItem& item);

} // namespace Kestrova::ItemAddresses
