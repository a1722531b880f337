#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTableView>
#include <QUrl>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaFTP/Views/FileTableModel.h"
#include "KestrovaFTP/Views/FileTableTexts.h"

class QMimeData;

namespace Kestrova {

class FileTableOverlay;

// The file table of a connected browser window: five columns over a FileTableModel, multiple
// selection by path, and the gestures (double-click, Space, Return, secondary click, dragging
// rows out, dropping local files in) handed to whoever owns the window's model. It keeps no
// state of its own beyond what it shows.
class FileTableView final : public QTableView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileTableView)

public:
    // The format that marks a drag that left this table, so that it is never dropped back onto
    // it (its items would be downloaded and uploaded onto themselves).
    static QString dragSourceFormat();

    explicit FileTableView(QWidget* parent = nullptr);
    ~FileTableView() override;

    FileTableModel* rows() const { return rows_; }

    // Shows the items in the given order and selects the listed ones among `selection`.
    void showItems(std::vector<RemoteItem> items, const QSet<QString>& selection);
    // The listing's items at these positions, in this order, with these paths selected.
    void showRows(std::shared_ptr<const std::vector<RemoteItem>> listing, std::vector<std::uint32_t> rows,
        const QSet<QString>& selection);
    void setSelectedPaths(const QSet<QString>& selection);
    QSet<QString> selectedPaths() const;
    void setSortIndicatorFor(FileColumn column, bool ascending);

    // The message shown over an empty table, or none while a listing loads or rows show.
    void setEmptyState(std::optional<FileTableTexts::EmptyState> state);
    // The drop highlight's folder text ("Drop to upload to www").
    void setDropText(const QString& text);
    bool isDropTarget() const { return dropTarget_; }

    // Space and Return: each answers whether it handled the key; an unhandled key goes to the
    // table's own key handling.
    std::function<bool()> spaceHandler;
    std::function<bool()> returnHandler;
    // A drop of URLs; answers whether the drop was accepted.
    std::function<bool(const QList<QUrl>&)> dropHandler;
    // The data of a drag of these rows, or none when they offer nothing to drag.
    std::function<QMimeData*(const std::vector<RemoteItem>&)> dragDataProvider;

    // The drag data for the selected rows, marked as coming from this table.
    QMimeData* dragDataForSelection();

signals:
    void selectionEdited(const QSet<QString>& selection);
    // Double-click: the selection when the clicked row is selected, else the clicked row.
    void primaryAction(const QStringList& paths);
    // Secondary click: the same set of paths, empty on the background.
    void contextMenuWanted(const QStringList& paths, const QPoint& globalPosition);
    void sortRequested(FileColumn column);
    void dropTargetChanged(bool isDropTarget);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Column widths and row height from the font, so a larger desktop font never cuts a size,
    // a date or a kind short; run again whenever the font changes.
    void sizeToFont();
    // Rows on the theme's canvas colour, following the surroundings' appearance.
    void paintOnCanvas();
    QStringList pathsConcerned(const QModelIndex& clicked) const;
    bool isOwnDrag(const QMimeData* data) const;
    void setDropTarget(bool dropTarget);
    void reportSelection();

    FileTableModel* rows_;
    FileTableOverlay* overlay_;
    QByteArray dragSourceID_;
    bool applyingSelection_ = false;
    bool dropTarget_ = false;
    std::array<int, fileColumnCount> columnMinimums_{};
};

} // namespace Kestrova
