#include "KestrovaFTP/Views/FileTableModel.h"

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

FileTableModel::FileTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void FileTableModel::setItems(std::vector<RemoteItem> items)
{
    beginResetModel();
    items_ = std::move(items);
    rowByPath_.clear();
    endResetModel();
}

const RemoteItem* FileTableModel::itemAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(items_.size()))
        return nullptr;
    return &items_[static_cast<std::size_t>(row)];
}

int FileTableModel::rowOfPath(const QString& path) const
{
    // Made at the first look-up after a change, not in setItems: every sort and filter
    // keystroke sets the rows, and hashing every path of a big folder each time would cost
    // more than the sort.
    if (rowByPath_.isEmpty() && !items_.empty()) {
        rowByPath_.reserve(static_cast<qsizetype>(items_.size()));
        for (int row = 0; row < static_cast<int>(items_.size()); ++row)
            rowByPath_.insert(items_[static_cast<std::size_t>(row)].path, row);
    }
    return rowByPath_.value(path, -1);
}

int FileTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int FileTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : fileColumnCount;
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const
{
    const RemoteItem* item = itemAt(index.row());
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
        return {};
    case Qt::ForegroundRole:
        if (column == FileColumn::name)
            return {};
        return QApplication::palette().brush(QPalette::PlaceholderText);
    case Qt::FontRole:
        if (column == FileColumn::permissions || column == FileColumn::size)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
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
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QIcon FileTableModel::iconFor(const RemoteItem& item) const
{
    const FileTableTexts::ItemIcon icon = FileTableTexts::itemIcon(item);
    const QString key = icon.name + (icon.linkBadge ? QStringLiteral("+link") : QString());
    auto found = iconCache_.constFind(key);
    if (found != iconCache_.constEnd())
        return *found;
    const QIcon made = BrowserIcons::itemIcon(icon);
    iconCache_.insert(key, made);
    return made;
}

} // namespace Kestrova
