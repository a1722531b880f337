#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QIcon>

#include "KestrovaCore/Model/RemoteItem.h"

namespace Kestrova {

// The five columns of the file table, in their order.
enum class FileColumn { name, size, modified, kind, permissions };
inline constexpr int fileColumnCount = 5;

QString fileColumnTitle(FileColumn column);

// The rows of the file table: the browser model's visible items, in the order given, as
// positions in the listing it shares with the model (a copy of a big folder's items at every
// sort and keystroke would cost more than the sort). Filtering and sorting are the browser
// model's; this model only shows what it is handed, so the view never sorts on its own.
class FileTableModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileTableModel)

public:
    // The item's path, for every cell.
    static constexpr int pathRole = Qt::UserRole + 1;

    explicit FileTableModel(QObject* parent = nullptr);

    // The permissions column's monospaced font, at the size of the table's body text.
    static QFont permissionsFont(const QFont& body);

    // Shows these items, in this order.
    void setItems(std::vector<RemoteItem> items);
    // Shows the listing's items at these positions, in this order.
    void setRows(std::shared_ptr<const std::vector<RemoteItem>> listing, std::vector<std::uint32_t> rows);
    const RemoteItem* itemAt(int row) const;
    // The row of the item with that path, or -1.
    int rowOfPath(const QString& path) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QIcon iconFor(const RemoteItem& item) const;

    std::shared_ptr<const std::vector<RemoteItem>> listing_;
    std::vector<std::uint32_t> rows_;
    // Filled at the first rowOfPath() after setItems().
    mutable QHash<QString, int> rowByPath_;
    mutable QHash<QString, QIcon> iconCache_;
};

} // namespace Kestrova
