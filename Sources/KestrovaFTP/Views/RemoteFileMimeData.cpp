/*
 * Offers remote files to a drop target and puts off their download until the data itself is
 * requested. make filters the items and builds the object, and formats announces the types without
 * fetching. retrieveData answers a request through fetchedPaths, which runs the downloads on first
 * use and keeps the paths for later requests.
 */
#include "KestrovaFTP/Views/RemoteFileMimeData.h"

#include <QFile>
#include <QMimeDatabase>
#include <QUrl>

namespace Kestrova {

namespace {

const QString uriListFormat = QStringLiteral("text/uri-list");

} // namespace

QString RemoteFileMimeData::mimeTypeForName(const QString& name)
{
    // MatchExtension goes by the name alone, as a remote name has no local content to look into.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return type.isValid() ? type.name() : QStringLiteral("application/octet-stream");
}

RemoteFileMimeData* RemoteFileMimeData::make(const std::vector<RemoteItem>& items, Fetch fetch)
{
    std::vector<RemoteItem> files;
    for (const RemoteItem& item : items)
        if (item.kind == RemoteItem::Kind::file)
            files.push_back(item);
    if (files.empty())
        return nullptr;
    return new RemoteFileMimeData(std::move(files), std::move(fetch));
}

RemoteFileMimeData::RemoteFileMimeData(std::vector<RemoteItem> files, Fetch fetch)
    : files_(std::move(files)), fetch_(std::move(fetch))
{
    // With two or more files the type stays empty, and only the URL list is promised.
    if (files_.size() == 1)
        fileType_ = mimeTypeForName(files_.front().name);
}

QStringList RemoteFileMimeData::formats() const
{
    QStringList result = QMimeData::formats();
    result.prepend(uriListFormat);
    if (!fileType_.isEmpty() && !result.contains(fileType_))
        result << fileType_;
    return result;
}

bool RemoteFileMimeData::hasFormat(const QString& format) const
{
    return formats().contains(format);
}

const std::vector<QString>& RemoteFileMimeData::fetchedPaths() const
{
    // An empty list still counts as fetched, so failed downloads are not tried again by a later
    // request. With three files and one failure, fetchCount_ ends at 3 and two paths are kept.
    if (!fetched_) {
        std::vector<QString> paths;
        for (const RemoteItem& file : files_) {
            ++fetchCount_;
            const Result<QString> local = fetch_ ? fetch_(file) : fail(RemoteError::cancelled());
            if (local)
                paths.push_back(*local);
        }
        fetched_ = std::move(paths);
    }
    return *fetched_;
}

QVariant RemoteFileMimeData::retrieveData(const QString& format, QMetaType type) const
{
    if (format == uriListFormat) {
        QList<QVariant> urls;
        for (const QString& path : fetchedPaths())
            urls << QUrl::fromLocalFile(path);
        if (urls.isEmpty())
            return {};
        return urls;
    }
    if (!fileType_.isEmpty() && format == fileType_) {
        const std::vector<QString>& paths = fetchedPaths();
        if (paths.empty())
            return {};
        QFile file(paths.front());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
    return QMimeData::retrieveData(format, type);
}

} // namespace Kestrova
