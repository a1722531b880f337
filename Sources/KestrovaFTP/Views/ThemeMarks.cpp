/*
 * Paints the theme's small custom widgets with QPainter: a logo mark, a two-weight wordmark, a
 * protocol badge, a text capsule, a spinning ring and a progress bar. The static paint functions
 * hold the mark's and badge's drawing, so paint events and other callers share it; the ring widget
 * paints its mark that way. Each constructor makes sure one accessibility factory is installed,
 * which picks an interface by class name. Setters return early on an equal value, otherwise store
 * it, renew the geometry where the size depends on it, and repaint. One process-wide flag decides,
 * when the ring is shown, whether it turns.
 */
#include "KestrovaFTP/Views/ThemeMarks.h"

#include <atomic>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>

#include "KestrovaFTP/Views/ThemeGeometry.h"
#include "KestrovaFTP/Views/ThemeGlow.h"
#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova::Theme {

namespace {

// Atomic, so a read and a write from different threads do not race. The ring looks at it only in
// its show event.
std::atomic<bool> reduceMotionSetting{false};

// Qt's conical gradients run counter-clockwise; the theme's rings are described clockwise
// from three o'clock, so the stops are mirrored.
QConicalGradient clockwiseRing(QPointF centre, std::initializer_list<QColor> colours)
{
    // The seam of the gradient lies at angle 0, three o'clock. Four colours sit at 0, 1/3, 2/3 and
    // 1, mirrored to 1, 2/3, 1/3 and 0, so callers repeat the first colour at the end to hide the
    // seam.
    QConicalGradient gradient(centre, 0);
    const auto count = qsizetype(colours.size());
    qsizetype index = 0;
    for (const QColor& colour : colours) {
        // A single colour would otherwise divide zero by zero.
        const double position = count == 1 ? 0 : double(index) / double(count - 1);
        gradient.setColorAt(1.0 - position, colour);
        ++index;
    }
    return gradient;
}

// A circle's outline stroked inside its edge.
void strokeCircleInside(QPainter& painter, const QRectF& square, double width, const QBrush& brush)
{
    QPen pen(brush, width);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the path moves in by half the width. A width of 3 on a 118
    // square draws the path from 1.5 to 116.5 and the stroke ends exactly at the square's edge.
    painter.drawEllipse(square.adjusted(width / 2, width / 2, -width / 2, -width / 2));
}

QPixmap applicationIconPixmap(int size, qreal ratio)
{
    const QIcon icon = QApplication::windowIcon();
    // The empty pixmap is the signal on which paintMark falls back to the built-in mark.
    if (icon.isNull())
        return {};
    // The size is in logical units and the ratio scales it: 92 at ratio 2 asks for 184 pixels.
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    return pixmap;
}

// Screen readers hear the bar as one progress element: "Progress", then its value text.
class SwirlProgressAccessible : public QAccessibleWidget {
public:
    explicit SwirlProgressAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::ProgressBar)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        // The cast needs no check because the factory creates this interface only for the
        // SwirlProgress class name.
        const auto* bar = static_cast<const SwirlProgress*>(widget());
        switch (kind) {
        case QAccessible::Name:
            return QCoreApplication::translate("SwirlProgress", "Progress");
        case QAccessible::Value:
            return bar->accessibleValueText();
        default:
            return QAccessibleWidget::text(kind);
        }
    }
};

// Pictures that only decorate (the logo, a badge next to its server's name, the connecting
// ring) are hidden from screen readers; the wordmark and pills read as text.
class DecorationAccessible : public QAccessibleWidget {
public:
    explicit DecorationAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Graphic)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Added to the base class's state, so its other flags stay as they are.
        state.invisible = true;
        return state;
    }
};

class TextAccessible : public QAccessibleWidget {
public:
    explicit TextAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StaticText)
    {
    }
};

// Qt passes the class name from the meta-object, namespace included, so renaming a class or its
// namespace must be followed here or the widget quietly loses its interface. Returning null lets
// Qt go on looking elsewhere.
QAccessibleInterface* themeAccessibleFactory(const QString& className, QObject* object)
{
    // This test is what makes the cast to QWidget below valid.
    if (!object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("Kestrova::Theme::SwirlProgress"))
        return new SwirlProgressAccessible(widget);
    if (className == QLatin1String("Kestrova::Theme::KestrovaMark") || className == QLatin1String("Kestrova::Theme::ServerBadge")
        || className == QLatin1String("Kestrova::Theme::ConnectingKestrova"))
        return new DecorationAccessible(widget);
    if (className == QLatin1String("Kestrova::Theme::Wordmark") || className == QLatin1String("Kestrova::Theme::Pill"))
        return new TextAccessible(widget);
    return nullptr;
}

void installAccessibleFactory()
{
    // A function-local static runs its initialiser on the first call only, so every constructor
    // can call this freely.
    static const bool installed = [] {
        QAccessible::installFactory(themeAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& area, const QColor& colour)
{
    // A padlock `size` tall: a rounded body on the lower 58 % and a shackle above it.
    const double size = std::min(area.width(), area.height());
    // All parts scale from `size`. At 100 the body is 78 wide and 58 tall, the stroke 14 and the
    // shackle about 48 wide.
    const double bodyWidth = size * 0.78;
    const double bodyHeight = size * 0.58;
    const QPointF centre = area.center();
    const QRectF body(centre.x() - bodyWidth / 2, centre.y() + size / 2 - bodyHeight, bodyWidth, bodyHeight);
    // The floor of one unit keeps tiny locks visible; it takes over below a size of about 7. A 9
    // unit lock still gets 1.26.
    const double stroke = std::max(1.0, size * 0.14);
    const double shackleWidth = bodyWidth * 0.62;
    // Lowered by half a stroke so the top of the shackle's outline stays inside the area.
    const double shackleTop = centre.y() - size / 2 + stroke / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shackle;
    const double left = centre.x() - shackleWidth / 2;
    const double right = centre.x() + shackleWidth / 2;
    // The legs end a little inside the body, which is painted after them and so covers their round
    // ends.
    const double legBottom = body.top() + stroke / 2;
    // Equal height and width make the arc an exact half circle.
    const double arcHeight = shackleWidth;
    if (symbol == Symbol::lockOpen) {
        // Swung out to the right: the left leg stays in the body, the right one hangs free
        // beside it.
        const double shift = shackleWidth / 2;
        // The shift of half a shackle width puts the left leg on the body's centre line. At size
        // 100 the right leg then stands about 48 from the centre, clear of the body's half width
        // of 39.
        shackle.moveTo(left + shift, legBottom);
        shackle.lineTo(left + shift, shackleTop + arcHeight / 2);
        // Qt counts arc angles counter-clockwise, so starting at 180 with a negative sweep runs
        // from the left end over the top to the right end.
        shackle.arcTo(QRectF(left + shift, shackleTop, shackleWidth, arcHeight), 180, -180);
        shackle.lineTo(right + shift, shackleTop + arcHeight / 2 + size * 0.12);
    } else {
        shackle.moveTo(right, legBottom);
        shackle.lineTo(right, shackleTop + arcHeight / 2);
        shackle.arcTo(QRectF(left, shackleTop, shackleWidth, arcHeight), 0, 180);
        shackle.lineTo(left, legBottom);
    }
    painter.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shackle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(body, size * 0.1, size * 0.1);
    painter.restore();
}

// --- KestrovaMark ----------------------------------------------------------------------

KestrovaMark::KestrovaMark(int size, bool glow, QWidget* parent)
    : QWidget(parent)
    , edge(size)
    , glow(glow)
{
    installAccessibleFactory();
    // The members are already set here, which matters because sizeHint reads both the edge and the
    // glow flag.
    setFixedSize(sizeHint());
}

QSize KestrovaMark::sizeHint() const
{
    // The glow reaches beyond the mark; a widget cannot paint outside itself, so a glowing
    // mark keeps room for it around the `size` × `size` picture.
    const int room = glow ? int(glowMargin(0.22 * edge) / 2) : 0;
    // The room is added on both sides: an edge of 64 with a room of 10 gives 84.
    return {edge + 2 * room, edge + 2 * room};
}

QPixmap KestrovaMark::builtInMark(int size, qreal devicePixelRatio)
{
    // The buffer is counted in device pixels while the painter below works in logical units: a
    // size of 64 at ratio 2 has 128 pixels and is still drawn from 0 to 64. The ratio has to be
    // set before the painter opens, and the fill clears the undefined initial contents.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(0, 0, size, size);
    const double inset = size * 0.04;
    const QRectF disc = area.adjusted(inset, inset, -inset, -inset);
    // A dark sphere with a swirl rim, and two arrows passing each other: files going up
    // and coming down.
    QRadialGradient sphere(disc.center() - QPointF(size * 0.12, size * 0.14), size * 0.62);
    // The gradient's centre lies up and to the left of the disc's, so the bright spot sits off
    // centre and the sphere looks round.
    sphere.setColorAt(0, navy().lighter(150));
    sphere.setColorAt(0.6, navy());
    sphere.setColorAt(1, deepSpace());
    painter.setPen(Qt::NoPen);
    painter.setBrush(sphere);
    painter.drawEllipse(disc);
    // Cyan stands first and last so that the ring closes without a visible seam.
    strokeCircleInside(painter, disc, size * 0.07,
                       clockwiseRing(disc.center(), {glowCyan(), kestrovaBlue(), nebulaViolet(), glowCyan()}));

    const double stroke = size * 0.085;
    const double arrowHeight = size * 0.42;
    const double head = size * 0.12;
    // Draws a shaft and a separate open head. At size 100 the arrow runs from y 29 to y 71;
    // pointing up, its tip is at 29 and the ends of its head at 41.
    const auto arrow = [&](double x, bool up, const QColor& colour) {
        const double top = disc.center().y() - arrowHeight / 2;
        const double bottom = disc.center().y() + arrowHeight / 2;
        QPainterPath path;
        path.moveTo(x, up ? bottom : top);
        // The shaft stops one stroke short of the tip, so its round cap does not stick out beyond
        // the head.
        path.lineTo(x, up ? top + stroke : bottom - stroke);
        const double tipY = up ? top : bottom;
        const double baseY = up ? top + head : bottom - head;
        path.moveTo(x - head, baseY);
        path.lineTo(x, tipY);
        path.lineTo(x + head, baseY);
        painter.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    };
    // At size 100 the shafts stand at x 38 and 62 and each head reaches 12 to either side, so the
    // two heads meet at the centre line.
    arrow(disc.center().x() - size * 0.12, true, Qt::white);
    arrow(disc.center().x() + size * 0.12, false, glowCyan().lighter(120));
    return pixmap;
}

void KestrovaMark::paintMark(QPainter& painter, const QRectF& area, bool glow)
{
    // A painter that is not active has no device; the ratio then counts as 1.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Only the width sets the picture's size, so the area is expected to be square.
    const int size = int(std::lround(area.width()));
    QPixmap mark = applicationIconPixmap(size, ratio);
    if (mark.isNull())
        mark = builtInMark(size, ratio);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (glow) {
        const double blur = 0.22 * area.width();
        // The halo is made from the mark's own image, so it follows the icon's shape. It is larger
        // than the mark by the margin on each side, hence the shift up and left, and it is drawn
        // first so that it lies behind.
        const QPixmap halo = renderGlow(mark.toImage(), area.size(), withOpacity(glowCyan(), 0.45), blur, ratio);
        const double margin = glowMargin(blur);
        painter.drawPixmap(area.topLeft() - QPointF(margin, margin), halo);
    }
    // The source rectangle is in the pixmap's own pixels, not logical units. Passing its full size
    // stretches whatever size the icon delivered to the area.
    painter.drawPixmap(area, mark, QRectF(QPointF(0, 0), QSizeF(mark.size())));
    painter.restore();
}

void KestrovaMark::paintEvent(QPaintEvent*)
{
    // The mark and its blurred glow are drawn once per size and then copied.
    const qreal ratio = devicePixelRatioF();
    // Comparing device pixels catches both a resize and a move to a screen with another ratio: 64
    // units are 64 pixels at ratio 1 and 96 at 1.5.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (cache.isNull() || cache.size() != pixels) {
        cache = QPixmap(pixels);
        cache.setDevicePixelRatio(ratio);
        cache.fill(Qt::transparent);
        // This painter ends with the block, so the cache is no longer being painted on when it is
        // copied below.
        QPainter cachePainter(&cache);
        paintMark(cachePainter, QRectF((width() - edge) / 2.0, (height() - edge) / 2.0, edge, edge), glow);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, cache);
}

// --- Wordmark ------------------------------------------------------------------------

namespace {

// Measuring and painting both take their fonts from here; a change made in only one of them would
// clip or misplace the text.
QFont wordmarkFont(const QFont& base, int size, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(size);
    font.setWeight(weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    return font;
}

} // namespace

Wordmark::Wordmark(int size, QWidget* parent)
    : QWidget(parent)
    , fontSize(size)
{
    installAccessibleFactory();
    setAccessibleName(tr("KestrovaFTP"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Wordmark::sizeHint() const
{
    const QFontMetricsF heavy(wordmarkFont(font(), fontSize, QFont::ExtraBold));
    const QFontMetricsF light(wordmarkFont(font(), fontSize, QFont::Light));
    const double width = heavy.horizontalAdvance(tr("Kestrova")) + light.horizontalAdvance(tr("FTP"));
    // The two extra units leave one on each side, matching the paint event's start at x 1.
    // Rounding up keeps fractions of the text width from being cut off.
    return {int(std::ceil(width)) + 2, int(std::ceil(std::max(heavy.height(), light.height())))};
}

void Wordmark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    const QFont heavy = wordmarkFont(font(), fontSize, QFont::ExtraBold);
    const QFont light = wordmarkFont(font(), fontSize, QFont::Light);
    // drawText with a point expects the baseline, not the top. With a height of 30, a font height
    // of 24 and an ascent of 19 it is 3 + 19 = 22. Both weights share it so they stand on one
    // line.
    const double baseline = (height() - QFontMetricsF(heavy).height()) / 2 + QFontMetricsF(heavy).ascent();
    painter.setFont(heavy);
    const QString first = tr("Kestrova");
    painter.drawText(QPointF(1, baseline), first);
    painter.setFont(light);
    // Starts where the first word's advance ends, the same sum that sizeHint uses.
    painter.drawText(QPointF(1 + QFontMetricsF(heavy).horizontalAdvance(first), baseline), tr("FTP"));
}

// --- ServerBadge --------------------------------------------------------------------------

ServerBadge::ServerBadge(ServerProtocol serverProtocol, int size, QWidget* parent)
    : QWidget(parent)
    , protocol(serverProtocol)
    , edge(size)
{
    installAccessibleFactory();
    setFixedSize(size, size);
}

void ServerBadge::setServerProtocol(ServerProtocol serverProtocol)
{
    // Only the colour and the lock depend on the protocol, so a change needs a repaint but no new
    // geometry.
    if (serverProtocol == protocol)
        return;
    protocol = serverProtocol;
    update();
}

QSize ServerBadge::sizeHint() const
{
    return {edge, edge};
}

void ServerBadge::paintBadge(QPainter& painter, const QRectF& area, ServerProtocol serverProtocol, const QPalette& palette)
{
    const BadgeLook look = badgeLook(serverProtocol, appearanceOf(palette));
    const double size = std::min(area.width(), area.height());
    // An area that is not square gets the largest centred square: 40 × 24 paints a 24 badge, 8 in
    // from the left.
    const QRectF square(area.center().x() - size / 2, area.center().y() - size / 2, size, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient centre(square.center(), 0.55 * size);
    // Keeps the full tint over a core one unit in radius. At size 40 the gradient's radius is 22,
    // so the stop is at about 0.045. The cap matters below a size of about 1.8, because stops must
    // lie between 0 and 1.
    const double inner = std::min(1.0 / (0.55 * size), 1.0);
    centre.setColorAt(0, withOpacity(look.tint, 0.55));
    centre.setColorAt(inner, withOpacity(look.tint, 0.55));
    // The gradient's radius is 0.55 of the size but the disc's only 0.5, so the disc ends at about
    // 0.91 of the way and keeps a trace of tint at its edge.
    centre.setColorAt(1, deepSpace());
    painter.setPen(Qt::NoPen);
    painter.setBrush(centre);
    painter.drawEllipse(square);
    // The two colours alternate and steel closes the circle, which gives two light and two blue
    // zones without a seam.
    strokeCircleInside(painter, square, 0.11 * size,
                       clockwiseRing(square.center(), {steel(), ringBlue(), steel(), ringBlue(), steel()}));
    const double symbolSize = 0.32 * size;
    const QRectF symbolArea(square.center().x() - symbolSize / 2, square.center().y() - symbolSize / 2, symbolSize, symbolSize);
    paintSymbol(painter, look.lockOpen ? Symbol::lockOpen : Symbol::lockClosed, symbolArea, withOpacity(Qt::white, 0.95));
    painter.restore();
}

void ServerBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBadge(painter, QRectF(rect()), protocol, palette());
}

// --- Pill -------------------------------------------------------------------------------

namespace {

// Used by both sizeHint and the paint event, together with a gap of 4, so a symbol takes 13 units
// before the text in both.
constexpr double pillSymbolSize = 9;

QFont pillFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(11); // 10.5 points, rounded to whole pixels so the text stays crisp
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

Pill::Pill(const QString& text, const QColor& tint, std::optional<Symbol> symbol, QWidget* parent)
    : QWidget(parent)
    , label(text)
    , colour(tint)
    , icon(symbol)
{
    installAccessibleFactory();
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pill::setText(const QString& text)
{
    if (text == label)
        return;
    label = text;
    // The accessible name is a separate copy of the label; without this line screen readers would
    // go on reading the old text.
    setAccessibleName(text);
    updateGeometry();
    update();
}

void Pill::setTint(const QColor& tint)
{
    if (tint == colour)
        return;
    colour = tint;
    // The tint does not affect the size, so the layout is left alone.
    update();
}

void Pill::setSymbol(std::optional<Symbol> symbol)
{
    if (symbol == icon)
        return;
    icon = symbol;
    // Gaining or losing a symbol changes the width by 13, so the layout has to ask for the size
    // again.
    updateGeometry();
    update();
}

QSize Pill::sizeHint() const
{
    const QFontMetricsF metrics(pillFont(font()));
    double width = metrics.horizontalAdvance(label);
    if (icon)
        width += pillSymbolSize + 4;
    // The 16 are 8 of padding on each side. A text 40.2 wide with a symbol needs 40.2 + 13 + 16 =
    // 69.2 and gets 70.
    return {int(std::ceil(width + 16)), int(std::ceil(metrics.height() + 6))};
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    const double radius = area.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colour, 0.14));
    painter.drawRoundedRect(area, radius, radius);
    painter.setPen(QPen(withOpacity(colour, 0.35), 0.5));
    painter.setBrush(Qt::NoBrush);
    // The half-unit border is moved in by half its width to stay within the capsule, and the
    // radius shrinks by as much so the curves run parallel.
    painter.drawRoundedRect(area.adjusted(0.25, 0.25, -0.25, -0.25), radius - 0.25, radius - 0.25);
    // The tinted capsule lightens a light surface further: the small text must still read on it.
    const QColor ink = legibleOn(colour, composited(withOpacity(colour, 0.14), palette().color(QPalette::Window)));
    // Starts after the left padding and moves on past the symbol, if there is one.
    double x = area.left() + 8;
    if (icon) {
        paintSymbol(painter, *icon, QRectF(x, area.center().y() - pillSymbolSize / 2, pillSymbolSize, pillSymbolSize), ink);
        x += pillSymbolSize + 4;
    }
    painter.setFont(pillFont(font()));
    painter.setPen(ink);
    // The text ends 8 before the right edge, with one unit of slack. In a pill 70 wide with a
    // symbol, x is 21 and the text has 70 - 8 - 21 + 1 = 42.
    painter.drawText(QRectF(x, area.top(), area.right() - 8 - x + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
}

// --- ConnectingKestrova ------------------------------------------------------------------

bool reduceMotion()
{
    return reduceMotionSetting.load();
}

void setReduceMotion(bool reduce)
{
    // Only stores the flag: a ring that is already turning goes on until it is hidden and shown
    // again.
    reduceMotionSetting.store(reduce);
}

ConnectingKestrova::ConnectingKestrova(QWidget* parent)
    : QWidget(parent)
    , turn(new QVariantAnimation(this))
{
    installAccessibleFactory();
    setFixedSize(118, 118);
    // 0 and 360 degrees look the same, so with linear easing the endless loop has neither a jump
    // nor a change of speed at its end.
    turn->setStartValue(0.0);
    turn->setEndValue(360.0);
    turn->setDuration(1600);
    turn->setLoopCount(-1);
    turn->setEasingCurve(QEasingCurve::Linear);
    // The animation drives one number; each frame only repaints the ring over a cached mark.
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle = value.toDouble();
        update();
    });
}

QSize ConnectingKestrova::sizeHint() const
{
    return {118, 118};
}

bool ConnectingKestrova::isSpinning() const
{
    // Asks the animation itself, so there is no second flag to keep in step.
    return turn->state() == QAbstractAnimation::Running;
}

void ConnectingKestrova::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Hiding stops the animation but leaves the angle where it was, so the still ring has to be
    // set back to 0 here.
    if (reduceMotion()) {
        // The turn's end looks like its start: the ring stands still.
        angle = 0;
        return;
    }
    // A stopped animation begins again from its start, so each new showing turns from 0 degrees.
    if (turn->state() != QAbstractAnimation::Running)
        turn->start();
}

void ConnectingKestrova::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stopping here spares a hidden widget the timer ticks and repaints.
    turn->stop();
}

void ConnectingKestrova::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, 118, 118);
    const qreal ratio = devicePixelRatioF();
    // The widget's size is fixed, so only a new pixel ratio makes the cached mark stale.
    if (markCache.isNull() || !qFuzzyCompare(markCache.devicePixelRatio(), ratio)) {
        markCache = QPixmap(QSize(118, 118) * ratio);
        markCache.setDevicePixelRatio(ratio);
        markCache.fill(Qt::transparent);
        QPainter cachePainter(&markCache);
        // 13 is (118 - 92) / 2: the mark is centred, leaving 10 units for its glow inside the 3
        // wide ring.
        KestrovaMark::paintMark(cachePainter, QRectF(13, 13, 92, 92), true);
    }
    painter.drawPixmap(0, 0, markCache);
    painter.save();
    // Moving to the centre, rotating and moving back turns the painter about the ring's centre
    // instead of the corner. A circle looks the same at any angle, so what is seen to turn is the
    // gradient, above all its faint violet part.
    painter.translate(square.center());
    painter.rotate(angle); // Qt turns clockwise for positive angles on screen
    painter.translate(-square.center());
    strokeCircleInside(painter, square, 3,
                       clockwiseRing(square.center(), {glowCyan(), withOpacity(nebulaViolet(), 0.2), kestrovaBlue(), glowCyan()}));
    painter.restore();
}

// --- SwirlProgress -----------------------------------------------------------------------

namespace {

constexpr int barHeight = 5;
// Room above and below the bar for the fill's glow.
constexpr int barGlowRoom = 3;

} // namespace

SwirlProgress::SwirlProgress(std::optional<double> value, QWidget* parent)
    : QWidget(parent)
    , fraction(value)
{
    installAccessibleFactory();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SwirlProgress::setValue(std::optional<double> value)
{
    // NaN never equals itself, so without the second test setting NaN again and again would
    // repaint and announce each time. Two missing values already compare equal.
    if (value == fraction || (value && fraction && std::isnan(*value) && std::isnan(*fraction)))
        return;
    // Stored before the event is built, because the accessible text is read from this member.
    fraction = value;
    update();
    // The event is only built while some assistive technology is listening.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, accessibleValueText());
        QAccessible::updateAccessibility(&event);
    }
}

QString SwirlProgress::accessibleValueText() const
{
    return progressAccessibleValue(fraction);
}

QSize SwirlProgress::sizeHint() const
{
    return {120, barHeight + 2 * barGlowRoom};
}

QSize SwirlProgress::minimumSizeHint() const
{
    return {12, barHeight + 2 * barGlowRoom};
}

void SwirlProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the bar: in the hinted height of 11 it starts at y 3, which leaves exactly the
    // glow's room above and below.
    const QRectF bar(0, (height() - barHeight) / 2.0, width(), barHeight);
    const double radius = barHeight / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(palette().color(QPalette::WindowText), 0.08));
    painter.drawRoundedRect(bar, radius, radius);
    // Without a value the whole track is filled at half strength. The opacity applies to the
    // painter as a whole, which is fine because painting ends here.
    if (!fraction) {
        painter.setOpacity(0.5);
        painter.setBrush(gradientIn(swirl(), bar));
        painter.drawRoundedRect(bar, radius, radius);
        return;
    }
    const QRectF fill(bar.left(), bar.top(), progressFillWidth(bar.width(), fraction), bar.height());
    // The glow: a soft cyan copy of the fill behind it; small enough to redraw each time.
    for (int ring = 3; ring >= 1; --ring) {
        // Three layers of about 0.13 overlap, so the glow is strongest next to the fill, at
        // roughly 0.35 in all, and fades outwards. The widest reaches 3 units, as far as
        // barGlowRoom; more rings would be clipped.
        painter.setBrush(withOpacity(glowCyan(), 0.4 / 3));
        painter.drawRoundedRect(fill.adjusted(-ring, -ring, ring, ring), radius + ring, radius + ring);
    }
    // The gradient spans the fill, not the track, so its full range of colours shows at every
    // value.
    painter.setBrush(gradientIn(swirl(), fill));
    painter.drawRoundedRect(fill, radius, radius);
}

} // namespace Kestrova::Theme
