/*
 * Answers questions about a listing entry and supplies its stored kind name and a hash that fits
 * its field-by-field equality.
 */
#include "KestrovaCore/Model/RemoteItem.h"

#include <QHashFunctions>

namespace Kestrova {

bool RemoteItem::isDirectoryLike() const
{
    return kind == Kind::directory || (kind == Kind::symlink && linkPointsToDirectory);
}

bool RemoteItem::isHidden() const
{
    return name.startsWith(QLatin1Char('.'));
}

QString storedName(RemoteItem::Kind kind)
{
    switch (kind) {
    case RemoteItem::Kind::file: return QStringLiteral("file");
    case RemoteItem::Kind::directory: return QStringLiteral("directory");
    case RemoteItem::Kind::symlink: return QStringLiteral("symlink");
    case RemoteItem::Kind::other: return QStringLiteral("other");
    }
    return {};
}

size_t qHash(const RemoteItem& item, size_t seed)
{
    // The has_value() flags keep an absent size apart from 0. Owner and group have no such flag,
    // so absent and empty hash alike; that is only a collision, as equality still tells them
    // apart.
    return qHashMulti(seed, item.name, item.path, static_cast<int>(item.kind), item.size.value_or(0),
        item.size.has_value(), item.modified.value_or(QDateTime()).toMSecsSinceEpoch(), item.permissions.value_or(0),
        item.permissions.has_value(), item.owner.value_or(QString()), item.group.value_or(QString()),
        item.linkPointsToDirectory);
}

} // namespace Kestrova
