/*
 * Supplies the application's icons by freedesktop name, choosing between the desktop's icon theme
 * and glyphs painted in code. setUpIcons() runs first and records in desktopIconTheme whether the
 * desktop has a theme of its own; icon() reads that flag for each request. The glyphs are plain
 * functions listed in the drawings() table, and DrawnIconEngine wraps one of them so that QIcon
 * can ask for it at different sizes and modes. Glyph coordinates are fractions of the target
 * rectangle, with y growing downward.
 */
#include "KestrovaFTP/Views/ThemeIcons.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova::Theme {

namespace {

using Drawing = IconDrawing;

// The colour is ignored because the fill comes from folderFill(); the parameter stays so that the
// function fits IconDrawing and can sit in the table.
void drawFolder(QPainter& painter, const QRectF& area, const QColor&)
{
    const double w = area.width();
    const double h = area.height();
    QPainterPath path;
    path.moveTo(area.left() + w * 0.06, area.top() + h * 0.22);
    path.lineTo(area.left() + w * 0.38, area.top() + h * 0.22);
    path.lineTo(area.left() + w * 0.46, area.top() + h * 0.32);
    path.lineTo(area.left() + w * 0.94, area.top() + h * 0.32);
    path.lineTo(area.left() + w * 0.94, area.top() + h * 0.84);
    path.lineTo(area.left() + w * 0.06, area.top() + h * 0.84);
    path.closeSubpath();
    painter.fillPath(path, gradientIn(folderFill(), path.boundingRect()));
}

void drawNewFolder(QPainter& painter, const QRectF& area, const QColor& colour)
{
    drawFolder(painter, area, colour);
    painter.setPen(QPen(Qt::white, std::max(1.0, area.width() * 0.09), Qt::SolidLine, Qt::RoundCap));
    // The folder's body runs from 0.32 to 0.84 of the height, so 0.58 puts the plus in its middle
    // rather than in the middle of the whole area.
    const QPointF centre(area.left() + area.width() * 0.5, area.top() + area.height() * 0.58);
    const double arm = area.width() * 0.15;
    painter.drawLine(centre - QPointF(arm, 0), centre + QPointF(arm, 0));
    painter.drawLine(centre - QPointF(0, arm), centre + QPointF(0, arm));
}

void drawDocument(QPainter& painter, const QRectF& area, const QColor& colour)
{
    const double w = area.width();
    const double h = area.height();
    // The fold is taken from the width and used for both directions, which keeps the cut corner at
    // 45 degrees even in an area that is not square. At 20 wide it is 4.4, so the top edge ends at
    // 11.6 and the right edge stands at 16.
    const double fold = w * 0.22;
    QPainterPath page;
    page.moveTo(area.left() + w * 0.2, area.top() + h * 0.08);
    page.lineTo(area.left() + w * 0.8 - fold, area.top() + h * 0.08);
    page.lineTo(area.left() + w * 0.8, area.top() + h * 0.08 + fold);
    page.lineTo(area.left() + w * 0.8, area.top() + h * 0.92);
    page.lineTo(area.left() + w * 0.2, area.top() + h * 0.92);
    page.closeSubpath();
    painter.setPen(QPen(colour, std::max(1.0, w * 0.06), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(withOpacity(colour, 0.12));
    painter.drawPath(page);
}

// The arrow is laid out pointing up around the origin, then turned clockwise by the given degrees
// about the centre of the area: 90 points right, -90 left. The save and restore keep that
// transform from reaching whatever the caller paints next.
void drawArrow(QPainter& painter, const QRectF& area, const QColor& colour, double degrees)
{
    painter.save();
    painter.translate(area.center());
    painter.rotate(degrees);
    const double s = std::min(area.width(), area.height());
    QPainterPath path;
    path.moveTo(0, s * 0.32);
    path.lineTo(0, -s * 0.3);
    path.moveTo(-s * 0.26, -s * 0.05);
    path.lineTo(0, -s * 0.32);
    path.lineTo(s * 0.26, -s * 0.05);
    // At least one and a half pixels: a hairline arrow vanishes on a button's gradient.
    painter.setPen(QPen(colour, std::max(1.5, s * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

void drawRefresh(QPainter& painter, const QRectF& area, const QColor& colour)
{
    const double s = std::min(area.width(), area.height());
    const QRectF circle(area.center().x() - s * 0.3, area.center().y() - s * 0.3, s * 0.6, s * 0.6);
    painter.setPen(QPen(colour, std::max(1.0, s * 0.1), Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. The arc starts
    // at 60 degrees and sweeps 290 to end at 350, leaving a gap of 70 degrees.
    painter.drawArc(circle, 60 * 16, 290 * 16);
    QPainterPath head;
    // The head sits at the arc's 60-degree start: with a radius of 0.3 s, the horizontal offset
    // there is 0.3 s times cos 60, or 0.15 s. Changing the start angle means moving this point
    // too.
    const QPointF tip(circle.center().x() + s * 0.15, circle.top() + s * 0.02);
    head.moveTo(tip + QPointF(-s * 0.16, -s * 0.12));
    head.lineTo(tip);
    head.lineTo(tip + QPointF(-s * 0.12, s * 0.16));
    painter.drawPath(head);
}

void drawTrash(QPainter& painter, const QRectF& area, const QColor& colour)
{
    const double s = std::min(area.width(), area.height());
    const QPointF c = area.center();
    painter.setPen(QPen(colour, std::max(1.0, s * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The can's path is open at the top, and a brush left on the painter would fill it as if it
    // were closed.
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(c.x() - s * 0.34, c.y() - s * 0.26), QPointF(c.x() + s * 0.34, c.y() - s * 0.26));
    painter.drawLine(QPointF(c.x() - s * 0.1, c.y() - s * 0.36), QPointF(c.x() + s * 0.1, c.y() - s * 0.36));
    QPainterPath can;
    can.moveTo(c.x() - s * 0.26, c.y() - s * 0.18);
    can.lineTo(c.x() - s * 0.2, c.y() + s * 0.38);
    can.lineTo(c.x() + s * 0.2, c.y() + s * 0.38);
    can.lineTo(c.x() + s * 0.26, c.y() - s * 0.18);
    painter.drawPath(can);
}

void drawInformation(QPainter& painter, const QRectF& area, const QColor& colour)
{
    const double s = std::min(area.width(), area.height());
    const QRectF circle(area.center().x() - s * 0.4, area.center().y() - s * 0.4, s * 0.8, s * 0.8);
    painter.setPen(QPen(colour, std::max(1.0, s * 0.08)));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
    painter.setPen(QPen(colour, std::max(1.0, s * 0.1), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(circle.center().x(), circle.center().y() - s * 0.02), QPointF(circle.center().x(), circle.center().y() + s * 0.2));
    // A point drawn with a round cap becomes a dot as wide as the pen, which makes the dot of the
    // "i" match its stem.
    painter.drawPoint(QPointF(circle.center().x(), circle.center().y() - s * 0.18));
}

void drawServer(QPainter& painter, const QRectF& area, const QColor& colour)
{
    const double s = std::min(area.width(), area.height());
    const QPointF c = area.center();
    painter.setPen(QPen(colour, std::max(1.0, s * 0.07)));
    painter.setBrush(withOpacity(colour, 0.12));
    // Each offset is the vertical centre of one unit, which reaches 0.15 s above and below it.
    // With s = 100 the upper unit spans -35 to -5 and the lower one 1 to 31 around the centre,
    // leaving a gap of 6 between the outlines' paths.
    for (const double offset : {-0.2, 0.16}) {
        const QRectF unit(c.x() - s * 0.38, c.y() + s * offset - s * 0.15, s * 0.76, s * 0.3);
        painter.drawRoundedRect(unit, s * 0.06, s * 0.06);
        painter.drawPoint(QPointF(unit.right() - s * 0.12, unit.center().y()));
    }
}

void drawLock(QPainter& painter, const QRectF& area, const QColor& colour, bool open)
{
    // The symbol gets a centred square of 80 percent of the shorter side, so it keeps its
    // proportions in an oblong area.
    const double s = std::min(area.width(), area.height()) * 0.8;
    paintSymbol(painter, open ? Symbol::lockOpen : Symbol::lockClosed,
                QRectF(area.center().x() - s / 2, area.center().y() - s / 2, s, s), colour);
}

void drawPlus(QPainter& painter, const QRectF& area, const QColor& colour)
{
    const double s = std::min(area.width(), area.height());
    const QPointF c = area.center();
    const double arm = s * 0.34;
    painter.setPen(QPen(colour, std::max(1.5, s * 0.14), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(c - QPointF(arm, 0), c + QPointF(arm, 0));
    painter.drawLine(c - QPointF(0, arm), c + QPointF(0, arm));
}

// A bolt between two rings: a link being made to a server.
void drawConnect(QPainter& painter, const QRectF& area, const QColor& colour)
{
    const double s = std::min(area.width(), area.height());
    const QPointF c = area.center();
    painter.setPen(QPen(colour, std::max(1.2, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The last two arguments are radii, so each ring is 0.24 s across. The rings lie at the lower
    // left and upper right, and the bolt runs between them.
    painter.drawEllipse(QPointF(c.x() - s * 0.28, c.y() + s * 0.28), s * 0.12, s * 0.12);
    painter.drawEllipse(QPointF(c.x() + s * 0.28, c.y() - s * 0.28), s * 0.12, s * 0.12);
    QPainterPath bolt;
    bolt.moveTo(c.x() - s * 0.17, c.y() + s * 0.17);
    bolt.lineTo(c.x() - s * 0.02, c.y() - s * 0.06);
    bolt.lineTo(c.x() + s * 0.06, c.y() + s * 0.06);
    bolt.lineTo(c.x() + s * 0.17, c.y() - s * 0.17);
    painter.drawPath(bolt);
}

// The single list of drawn glyphs: drawnIcon() looks names up here and iconNamesWithFallback()
// reports the keys, so a new entry reaches both. Adding a name also changes what icon() returns
// for it, since without a desktop theme a drawing wins over the themed icon.
const std::map<QString, Drawing>& drawings()
{
    static const std::map<QString, Drawing> table{
        {QStringLiteral("folder"), drawFolder},
        {QStringLiteral("folder-new"), drawNewFolder},
        {QStringLiteral("text-x-generic"), drawDocument},
        {QStringLiteral("go-previous"), [](QPainter& p, const QRectF& a, const QColor& c) { drawArrow(p, a, c, -90); }},
        {QStringLiteral("go-next"), [](QPainter& p, const QRectF& a, const QColor& c) { drawArrow(p, a, c, 90); }},
        {QStringLiteral("go-up"), [](QPainter& p, const QRectF& a, const QColor& c) { drawArrow(p, a, c, 0); }},
        {QStringLiteral("go-down"), [](QPainter& p, const QRectF& a, const QColor& c) { drawArrow(p, a, c, 180); }},
        {QStringLiteral("view-refresh"), drawRefresh},
        {QStringLiteral("edit-delete"), drawTrash},
        {QStringLiteral("dialog-information"), drawInformation},
        {QStringLiteral("network-server"), drawServer},
        {QStringLiteral("changes-prevent"), [](QPainter& p, const QRectF& a, const QColor& c) { drawLock(p, a, c, false); }},
        {QStringLiteral("changes-allow"), [](QPainter& p, const QRectF& a, const QColor& c) { drawLock(p, a, c, true); }},
        {QStringLiteral("list-add"), drawPlus},
        {QStringLiteral("network-connect"), drawConnect},
    };
    return table;
}

// Draws a stand-in at whatever size and state is asked, in the text colour of the widget's
// palette at the time the icon is built.
class DrawnIconEngine : public QIconEngine {
public:
    explicit DrawnIconEngine(Drawing drawing)
        : drawing(std::move(drawing))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // The colour is looked up on each paint, from the default palette, and not stored when the
        // engine is built; a changed palette therefore shows the next time the icon is painted.
        const QColor colour = QPalette().color(QPalette::WindowText);
        // The drawings set pens and brushes freely on a painter that belongs to the caller, so its
        // state is saved here and restored after the glyph.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The whole glyph fades, its own colours too (the folder's gradient).
        if (mode == QIcon::Disabled)
            painter->setOpacity(painter->opacity() * disabledOpacity);
        drawing(*painter, QRectF(rect), colour);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // A new pixmap has undefined contents, so it must be made transparent before the glyph is
        // painted over it.
        QPixmap result(size);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }

    // QIcon asks for a copy when it needs an engine of its own; the new engine holds its own copy
    // of the drawing function and belongs to the caller.
    QIconEngine* clone() const override { return new DrawnIconEngine(drawing); }

private:
    Drawing drawing;
};

} // namespace

namespace {

// Stays false until setUpIcons() has run, so an earlier icon() call prefers the drawn glyphs.
std::atomic<bool> desktopIconTheme{false};

} // namespace

void setUpIcons()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QStringList searchPaths = QIcon::themeSearchPaths();
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = data + QStringLiteral("/icons");
            // Folders are appended, so paths Qt already had keep their precedence, and the
            // contains check avoids listing one twice.
            if (!searchPaths.contains(icons) && QFileInfo(icons).isDir())
                searchPaths.append(icons);
        }
        QIcon::setThemeSearchPaths(searchPaths);
        // The name must be read before setThemeName() below, or the Adwaita set here would pass
        // for the desktop's own choice. The name "hicolor" counts as none, because it is the
        // common base theme that others fall back to.
        const QString named = QIcon::themeName();
        desktopIconTheme = !named.isEmpty() && named != QLatin1String("hicolor");
        // Outside a full desktop Qt knows no icon theme; Adwaita (installed with the
        // application) then answers the names the glyphs do not draw (file types, states).
        if (!desktopIconTheme)
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    });
}

bool desktopNamesIconTheme()
{
    return desktopIconTheme;
}

QIcon icon(const QString& freedesktopName)
{
    const QIcon fallback = drawnIcon(freedesktopName);
    // A name without a drawing depends on the theme alone, whichever theme that is. For example,
    // "folder" on a desktop without its own theme gives the drawn folder even if Adwaita has one,
    // while a file type missing from the table is looked up in Adwaita.
    if (fallback.isNull())
        return QIcon::fromTheme(freedesktopName);
    return desktopNamesIconTheme() ? QIcon::fromTheme(freedesktopName, fallback) : fallback;
}

QIcon drawnIcon(const QString& freedesktopName)
{
    const auto& table = drawings();
    const auto found = table.find(freedesktopName);
    // An unknown name gives a null icon, which icon() relies on to tell that there is no drawing.
    return found == table.end() ? QIcon() : drawnIcon(found->second);
}

QIcon drawnIcon(IconDrawing drawing)
{
    // The QIcon takes ownership of the engine and deletes it.
    return QIcon(new DrawnIconEngine(std::move(drawing)));
}

QStringList iconNamesWithFallback()
{
    QStringList names;
    // The table is a std::map, so the names come out in sorted order, not in the order they are
    // written there.
    for (const auto& [name, drawing] : drawings())
        names.append(name);
    return names;
}

} // namespace Kestrova::Theme
