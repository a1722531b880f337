#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QMimeData>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaCore/Model/Result.h"

namespace Kestrova {

// The data of files dragged out of the file table. The files are promised, not fetched: a
// drop target that asks for the URLs (or, for a single file, its bytes) makes them download
// then, each once, into the preview cache. A file whose download failed offers nothing, so
// the receiver never gets a URL to a missing or partial file. Folders, links and special
// entries are not offered at all.
class RemoteFileMimeData final : public QMimeData {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RemoteFileMimeData)

public:
    // Downloads one item and gives its local path; runs until the file is there (the window
    // shows a busy cursor meanwhile).
    using Fetch = std::function<Result<QString>(const RemoteItem&)>;

    // The files among `items`, or none when there is no file to offer.
    static RemoteFileMimeData* make(const std::vector<RemoteItem>& items, Fetch fetch);

    // The type of one file by its name; generic data when the name says nothing.
    static QString mimeTypeForName(const QString& name);

    QStringList formats() const override;
    bool hasFormat(const QString& format) const override;

    // How many downloads have run (each file at most once).
    int fetchCount() const { return fetchCount_; }

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override;

private:
    RemoteFileMimeData(std::vector<RemoteItem> files, Fetch fetch);
    const std::vector<QString>& fetchedPaths() const;

    std::vector<RemoteItem> files_;
    Fetch fetch_;
    QString fileType_;
    mutable std::optional<std::vector<QString>> fetched_;
    mutable int fetchCount_ = 0;
};

} // namespace Kestrova
