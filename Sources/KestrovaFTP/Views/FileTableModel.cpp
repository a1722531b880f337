/*
 * Presents a shared listing as a table through a vector of positions, so a new sort or filter
 * replaces the positions and not the items. Each cell request goes from row to position to item in
 * itemAt(), and data() then picks the text, icon, font or colour for the column. Two caches are
 * filled on demand from const methods: the rows by path, which live until the next setRows(), and
 * the icons, which stay.
 */
#include "KestrovaFTP/Views/FileTableModel.h"

#include <numeric>

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>

#include "KestrovaFTP/Views/BrowserIcons.h"
#include "KestrovaFTP/Views/FileTableTexts.h"

namespace Kestrova {

QString fileColumnTitle(FileColumn column)
{
    switch (column) {
    case FileColumn::name:
        return QStringLiteral("Name");
    case FileColumn::size:
        return QStringLiteral("Size");
    case FileColumn::modified:
        return QStringLiteral("Date Modified");
    case FileColumn::kind:
        return QStringLiteral("Kind");
    case FileColumn::permissions:
        return QStringLiteral("Permissions");
    }
    return {};
}

QFont FileTableModel::permissionsFont(const QFont& body)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font set in pixels reports a point size of -1, so its pixel size is copied instead.
    if (body.pointSizeF() > 0)
        font.setPointSizeF(body.pointSizeF());
    else
        font.setPixelSize(body.pixelSize());
    return font;
}

FileTableModel::FileTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void FileTableModel::setItems(std::vector<RemoteItem> items)
{
    // Gives every item its own position, so three items become rows 0, 1, 2 and take the same path
    // as a filtered listing.
    std::vector<std::uint32_t> rows(items.size());
    std::iota(rows.begin(), rows.end(), std::uint32_t(0));
    setRows(std::make_shared<const std::vector<RemoteItem>>(std::move(items)), std::move(rows));
}

void FileTableModel::setRows(std::shared_ptr<const std::vector<RemoteItem>> listing, std::vector<std::uint32_t> rows)
{
    // Listing and positions must change together inside the reset, since positions mean nothing in
    // another listing. The reset also drops the view's selection, which the view has to set again.
    beginResetModel();
    listing_ = std::move(listing);
    rows_ = std::move(rows);
    // The old row numbers no longer hold; an empty hash makes the next rowOfPath() build them
    // anew.
    rowByPath_.clear();
    endResetModel();
}

// With positions {4, 1}, row 0 is the listing's item 4, row 1 is its item 1, and row 2 gives null.
// The pointer leads into the shared listing, so don't keep it past the next setRows().
const RemoteItem* FileTableModel::itemAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return nullptr;
    const std::uint32_t position = rows_[static_cast<std::size_t>(row)];
    return listing_ && position < listing_->size() ? &(*listing_)[position] : nullptr;
}

int FileTableModel::rowOfPath(const QString& path) const
{
    // Made at the first look-up after a change, not in setItems: every sort and filter
    // keystroke sets the rows, and hashing every path of a big folder each time would cost
    // more than the sort.
    if (rowByPath_.isEmpty() && !rows_.empty()) {
        // If two rows had the same path, the later insert would replace the earlier and the last
        // row would be found.
        rowByPath_.reserve(static_cast<qsizetype>(rows_.size()));
        for (int row = 0; row < static_cast<int>(rows_.size()); ++row)
            if (const RemoteItem* item = itemAt(row))
                rowByPath_.insert(item->path, row);
    }
    return rowByPath_.value(path, -1);
}

int FileTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no children, so a valid parent has no rows; only the invalid root index does.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : fileColumnCount;
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const
{
    const RemoteItem* item = itemAt(index.row());
    // The column is checked before the cast below, so the switches see only real FileColumn
    // values.
    if (!item || index.column() < 0 || index.column() >= fileColumnCount)
        return {};
    const auto column = static_cast<FileColumn>(index.column());

    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case FileColumn::name:
            return item->name;
        case FileColumn::size:
            return FileTableTexts::sizeText(*item);
        case FileColumn::modified:
            return FileTableTexts::dateText(*item);
        case FileColumn::kind:
            return FileTableTexts::kindText(*item);
        case FileColumn::permissions:
            return FileTableTexts::permissionsText(*item);
        }
        return {};
    case Qt::DecorationRole:
        if (column == FileColumn::name)
            return iconFor(*item);
        return {};
    case Qt::AccessibleTextRole:
        if (column == FileColumn::name)
            return FileTableTexts::nameAccessibleText(*item);
        if (column == FileColumn::permissions)
            return FileTableTexts::permissionsAccessibleText(*item);
        // Without an answer here, Qt's accessibility reads out the display text.
        return {};
    case Qt::ForegroundRole:
        if (column == FileColumn::name)
            return {};
        // The name stands out in the normal text colour; the details beside it are dimmed.
        return QApplication::palette().brush(QPalette::PlaceholderText);
    case Qt::FontRole:
        // The size keeps the body font (its digits are already of one width); the permission
        // letters line up in a monospaced font of the same size as the rest of the row.
        if (column == FileColumn::permissions)
            return permissionsFont(QApplication::font());
        return {};
    case Qt::TextAlignmentRole:
        if (column == FileColumn::size)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case pathRole:
        return item->path;
    default:
        return {};
    }
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= fileColumnCount)
        return {};
    return fileColumnTitle(static_cast<FileColumn>(section));
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the space outside the rows. Rows themselves offer no drop, as
    // an upload goes to the folder shown and not onto an item.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QIcon FileTableModel::iconFor(const RemoteItem& item) const
{
    const FileTableTexts::ItemIcon icon = FileTableTexts::itemIcon(item);
    // A linked folder is kept under "folder+link", a plain one under "folder". The tint is not
    // part of the key, which works as long as one icon name always goes with one tint, as
    // FileTableTexts::itemIcon() has it.
    const QString key = icon.name + (icon.linkBadge ? QStringLiteral("+link") : QString());
    auto found = iconCache_.constFind(key);
    if (found != iconCache_.constEnd())
        return *found;
    const QIcon made = BrowserIcons::itemIcon(icon);
    iconCache_.insert(key, made);
    return made;
}

} // namespace Kestrova
