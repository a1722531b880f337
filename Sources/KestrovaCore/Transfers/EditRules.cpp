#include "KestrovaCore/Transfers/EditRules.h"

#include <sys/stat.h>

#include <QFile>

namespace Kestrova::EditRules {

LocalSignature localSignature(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return LocalSignature{
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec),
        std::uint64_t(status.st_size),
    };
}

SaveCheck checkSave(const std::optional<RemoteItem>& serverItem, const std::optional<QDateTime>& baselineModified,
    const std::optional<std::uint64_t>& baselineSize)
{
    // Deleted on the server: the save puts it back. No baseline date: nothing to compare with
    // (the listing gave none), so the first save goes and the baseline is taken afterwards.
    if (!serverItem || !baselineModified)
        return SaveCheck::upload;
    if (serverItem->modified != baselineModified)
        return SaveCheck::conflict;
    if (baselineSize && serverItem->size != baselineSize)
        return SaveCheck::conflict;
    return SaveCheck::upload;
}

std::optional<RemoteError> refusalToEdit(const RemoteItem& item)
{
    if (item.kind != RemoteItem::Kind::symlink)
        return std::nullopt;
    return RemoteError::localFile(QStringLiteral("“") + item.name
        + QStringLiteral("” is a link. Open the file it leads to for editing instead."));
}

QString uploadCancelledText()
{
    return QStringLiteral("The upload was cancelled.");
}

QString uploadFailedText()
{
    return QStringLiteral("The upload failed.");
}

} // namespace Kestrova::EditRules
