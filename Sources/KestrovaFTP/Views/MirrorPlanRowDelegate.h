#pragma once

#include <QStyledItemDelegate>

namespace Kestrova {

// Draws a row of the mirror sheet's plan list: the item's relative path (the display text) on
// the leading side, shortened in the middle when it does not fit, and its note ("new",
// "remove", …) on the trailing side. The note of a copy is in the secondary colour; an item to
// be removed has its path struck through and its note in the warning colour. Only the path is
// struck: a line through the note as well would read as "not removed".
class MirrorPlanRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MirrorPlanRowDelegate)

public:
    // The note at the trailing end (QString) and whether the item will be removed (bool).
    static constexpr int noteRole = Qt::UserRole + 1;
    static constexpr int removedRole = Qt::UserRole + 2;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace Kestrova
