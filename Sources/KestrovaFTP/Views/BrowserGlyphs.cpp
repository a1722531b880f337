/*
 * Holds a table from freedesktop icon names to drawing functions and turns an entry into a QIcon
 * on request. Each entry receives a painter, an area and a colour, and passes its strokes to
 * onGrid, which sets up a 24-unit coordinate system and a round pen, so the shapes can use plain
 * grid coordinates at every size. Arrow, tray and shield are shared by several glyphs. Nothing is
 * painted at lookup here: drawn passes the stored function to Theme::drawnIcon.
 */
#include "KestrovaFTP/Views/BrowserGlyphs.h"

#include <functional>
#include <map>

#include <QPainter>
#include <QPainterPath>

#include "KestrovaFTP/Views/ThemeIcons.h"

namespace Kestrova::BrowserGlyphs {

namespace {

using Drawing = Theme::IconDrawing;

// Every glyph is drawn on a 24-unit grid scaled to the asked size.
void onGrid(QPainter& painter, const QRectF& area, const QColor& colour, const std::function<void(QPainter&)>& draw)
{
    // Paired with the restore below, so that neither the transform nor a brush changed by a glyph
    // leaks into the caller's painter.
    painter.save();
    // The shorter side sets the scale and the grid is centred on the longer one. An area of 48 by
    // 32 gives 32/24, about 1.33, and the grid moves right by 24 - 16 = 8, filling x from 8 to 40.
    const double scale = std::min(area.width(), area.height()) / 24.0;
    painter.translate(area.center().x() - 12 * scale, area.center().y() - 12 * scale);
    painter.scale(scale, scale);
    // The width is in grid units and scales with the painter: about 1.3 pixels at size 16, 4 at
    // size 48. Round caps also turn drawPoint into a dot, which several glyphs use.
    QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // Closed paths are outlines by default; a glyph that wants a filled part sets its own brush.
    painter.setBrush(Qt::NoBrush);
    draw(painter);
    painter.restore();
}

// Draws a shaft with two barbs, each going 4 units back from the tip and 4 to the side, so the
// head opens at 45 degrees. From (12,16) to (12,3.5) the direction is (0,-1) and the normal (1,0),
// which puts the barb ends at (16,7.5) and (8,7.5). The two points must differ, because the
// direction is divided by their distance.
void arrow(QPainter& p, QPointF from, QPointF to)
{
    p.drawLine(from, to);
    const QPointF direction = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    const QPointF normal(-direction.y(), direction.x());
    p.drawLine(to, to - direction * 4 + normal * 4);
    p.drawLine(to, to - direction * 4 - normal * 4);
}

// Three sides of a box, left open at the top so that an arrow can pass through.
void tray(QPainter& p)
{
    QPainterPath path;
    path.moveTo(4, 14);
    path.lineTo(4, 20);
    path.lineTo(20, 20);
    path.lineTo(20, 14);
    p.drawPath(path);
}

void shield(QPainter& p)
{
    QPainterPath path;
    path.moveTo(12, 2.5);
    path.lineTo(20, 5.5);
    path.lineTo(20, 11);
    path.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
    path.cubicTo(7.5, 19.5, 4, 16, 4, 11);
    path.lineTo(4, 5.5);
    path.closeSubpath();
    p.drawPath(path);
}

const std::map<QString, Drawing>& drawings()
{
    // Built once, at the first lookup, and constant afterwards, so the returned reference stays
    // valid. Keys are matched exactly and case-sensitively.
    static const std::map<QString, Drawing> table{
        {QStringLiteral("document-send"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    tray(g);
                    // The shaft starts at 16, below the tray's rim at 14, so the arrow seems to
                    // leave the tray; document-save reverses it to point in.
                    arrow(g, {12, 16}, {12, 3.5});
                });
            }},
        {QStringLiteral("document-save"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    tray(g);
                    arrow(g, {12, 3}, {12, 15.5});
                });
            }},
        {QStringLiteral("document-edit"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    QPainterPath pencil;
                    pencil.moveTo(15, 4);
                    pencil.lineTo(20, 9);
                    pencil.lineTo(9, 20);
                    pencil.lineTo(4, 20);
                    pencil.lineTo(4, 15);
                    pencil.closeSubpath();
                    g.drawPath(pencil);
                    // Runs parallel to the pencil's upper end, marking off a band there.
                    g.drawLine(QPointF(12.5, 6.5), QPointF(17.5, 11.5));
                });
            }},
        {QStringLiteral("emblem-synchronizing"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock.
                    // The arcs cover 30 to 180 and 210 to 360 degrees, leaving two gaps of 30
                    // degrees.
                    g.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 150 * 16);
                    g.drawArc(QRectF(4, 4, 16, 16), 210 * 16, 150 * 16);
                    // The barbs meet where an arc starts: at 30 degrees on a radius of 8 around
                    // (12,12) that is (18.9,8), and at 210 degrees (5.1,16). Moving an arc means
                    // moving its barbs.
                    g.drawLine(QPointF(18.9, 8), QPointF(19.6, 3.8));
                    g.drawLine(QPointF(18.9, 8), QPointF(14.8, 7.3));
                    g.drawLine(QPointF(5.1, 16), QPointF(4.4, 20.2));
                    g.drawLine(QPointF(5.1, 16), QPointF(9.2, 16.7));
                });
            }},
        {QStringLiteral("utilities-terminal"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    g.drawLine(QPointF(4, 6), QPointF(20, 6));
                    g.drawLine(QPointF(4, 10), QPointF(16, 10));
                    g.drawLine(QPointF(4, 14), QPointF(20, 14));
                    g.drawLine(QPointF(4, 18), QPointF(13, 18));
                });
            }},
        {QStringLiteral("network-transmit-receive"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    // The two heads overlap in x but sit at opposite ends, so they don't collide.
                    arrow(g, {8.5, 20}, {8.5, 4});
                    arrow(g, {15.5, 4}, {15.5, 20});
                });
            }},
        {QStringLiteral("network-offline"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    g.drawEllipse(QRectF(3, 3, 18, 18));
                    QPainterPath bolt;
                    bolt.moveTo(13, 6);
                    bolt.lineTo(8.5, 12.5);
                    bolt.lineTo(12.5, 12.5);
                    bolt.lineTo(11, 18);
                    bolt.lineTo(15.5, 11.5);
                    bolt.lineTo(11.5, 11.5);
                    bolt.closeSubpath();
                    // Fills the bolt in the stroke colour. It comes after the circle, which would
                    // otherwise be filled as well and swallow the bolt.
                    g.setBrush(g.pen().color());
                    g.drawPath(bolt);
                });
            }},
        {QStringLiteral("dialog-warning"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    shield(g);
                    g.drawLine(QPointF(12, 7.5), QPointF(12, 12.5));
                    // A dot as wide as the pen, 2 units, separated from the stroke above by a gap.
                    g.drawPoint(QPointF(12, 16));
                });
            }},
        {QStringLiteral("security-high"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    shield(g);
                    g.drawRoundedRect(QRectF(9, 11, 6, 5), 1, 1);
                    // The upper half of an ellipse, ending at y = 10.5. The lock's body starts at
                    // 11, and the 2-unit pen covers the half unit between them.
                    g.drawArc(QRectF(10, 7.5, 4, 6), 0, 180 * 16);
                });
            }},
        {QStringLiteral("dialog-error"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    g.drawEllipse(QRectF(3, 3, 18, 18));
                    g.drawLine(QPointF(12, 7.5), QPointF(12, 13));
                    g.drawPoint(QPointF(12, 16.5));
                });
            }},
        {QStringLiteral("dialog-question"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    g.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
                    // Starts at the bottom of the circle and runs counter-clockwise over the right
                    // side and top to the left, leaving the lower left quarter open. The stem
                    // continues from its starting point at (12,13).
                    g.drawArc(QRectF(9, 7, 6, 6), -90 * 16, 270 * 16);
                    g.drawLine(QPointF(12, 13), QPointF(12, 14));
                    g.drawPoint(QPointF(12, 17));
                });
            }},
        {QStringLiteral("emblem-symbolic-link"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    QPainterPath turn;
                    turn.moveTo(6, 20);
                    turn.lineTo(6, 12);
                    turn.cubicTo(6, 9, 8, 8, 11, 8);
                    turn.lineTo(18, 8);
                    g.drawPath(turn);
                    g.drawLine(QPointF(18, 8), QPointF(14, 4));
                    g.drawLine(QPointF(18, 8), QPointF(14, 12));
                });
            }},
        {QStringLiteral("mail-inbox"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    QPainterPath box;
                    box.moveTo(3, 13);
                    box.lineTo(6, 5);
                    box.lineTo(18, 5);
                    box.lineTo(21, 13);
                    box.lineTo(21, 19);
                    box.lineTo(3, 19);
                    box.closeSubpath();
                    g.drawPath(box);
                    QPainterPath slot;
                    // Starts and ends on the box's corners at y = 13, so the dip joins the
                    // outline.
                    slot.moveTo(3, 13);
                    slot.lineTo(8, 13);
                    slot.lineTo(9.5, 15.5);
                    slot.lineTo(14.5, 15.5);
                    slot.lineTo(16, 13);
                    slot.lineTo(21, 13);
                    g.drawPath(slot);
                });
            }},
        {QStringLiteral("process-stop"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    g.drawEllipse(QRectF(3, 3, 18, 18));
                    g.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
                    g.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
                });
            }},
        {QStringLiteral("edit-clear-all"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    g.drawLine(QPointF(3, 6), QPointF(21, 6));
                    g.drawLine(QPointF(3, 12), QPointF(12, 12));
                    g.drawLine(QPointF(3, 18), QPointF(10, 18));
                    // The cross fits in the space to the right of the two shorter lines, which end
                    // at x = 12 and 10.
                    g.drawLine(QPointF(15, 12.5), QPointF(21, 18.5));
                    g.drawLine(QPointF(21, 12.5), QPointF(15, 18.5));
                });
            }},
        {QStringLiteral("edit-find"),
            [](QPainter& p, const QRectF& a, const QColor& c) {
                onGrid(p, a, c, [](QPainter& g) {
                    g.drawEllipse(QRectF(4, 4, 12, 12));
                    // The lens is centred on (10,10) with radius 6, so its edge at 45 degrees is
                    // near (14.2,14.2) and the handle starts on it.
                    g.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
                });
            }},
    };
    return table;
}

} // namespace

// An unknown name gives a null icon rather than a placeholder, which lets BrowserIcons::named go
// on to its next source.
QIcon drawn(const QString& freedesktopName)
{
    const auto found = drawings().find(freedesktopName);
    if (found == drawings().end())
        return {};
    return Theme::drawnIcon(found->second);
}

} // namespace Kestrova::BrowserGlyphs
