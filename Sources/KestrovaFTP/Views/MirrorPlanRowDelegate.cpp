#include "KestrovaFTP/Views/MirrorPlanRowDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova {

namespace {

// Room between the texts and the list's edges, and above and below a row.
constexpr int horizontalPadding = 4;
constexpr int verticalPadding = 2;

} // namespace

QSize MirrorPlanRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index) + QSize(2 * horizontalPadding, 2 * verticalPadding);
}

void MirrorPlanRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString path = item.text;
    const QString note = index.data(noteRole).toString();
    const bool removed = index.data(removedRole).toBool();

    // The style draws the row's background, selection and focus; the two texts come on top.
    item.text.clear();
    QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
    const QRect textArea = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget)
                               .adjusted(horizontalPadding, 0, -horizontalPadding, 0);

    // On a selected row both texts take the selection's text colour: orange or a dimmed
    // colour on the highlight would not read.
    const bool selected = item.state.testFlag(QStyle::State_Selected);
    const QColor ink = item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor noteInk = ink;
    if (!selected) {
        if (removed) {
            noteInk = Theme::legibleOn(Theme::warning(item.palette), item.palette.color(QPalette::Base));
        } else {
            noteInk.setAlphaF(0.6f);
        }
    }

    const QFontMetrics metrics(item.font);
    const int noteWidth = metrics.horizontalAdvance(note);
    const int gap = metrics.horizontalAdvance(QStringLiteral("  "));
    QRect noteArea = textArea;
    noteArea.setLeft(textArea.right() - noteWidth);
    QRect pathArea = textArea;
    pathArea.setRight(noteArea.left() - gap);

    QFont pathFont = item.font;
    pathFont.setStrikeOut(removed);
    const QString shownPath = QFontMetrics(pathFont).elidedText(path, Qt::ElideMiddle, pathArea.width());
    const Qt::Alignment leading = QStyle::visualAlignment(item.direction, Qt::AlignLeft | Qt::AlignVCenter);
    const Qt::Alignment trailing = QStyle::visualAlignment(item.direction, Qt::AlignRight | Qt::AlignVCenter);

    painter->save();
    painter->setFont(pathFont);
    painter->setPen(ink);
    painter->drawText(QStyle::visualRect(item.direction, textArea, pathArea), leading, shownPath);
    painter->setFont(item.font);
    painter->setPen(noteInk);
    painter->drawText(QStyle::visualRect(item.direction, textArea, noteArea), trailing, note);
    painter->restore();
}

} // namespace Kestrova
