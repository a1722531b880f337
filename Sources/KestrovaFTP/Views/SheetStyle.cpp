/*
 * Styles text widgets through their palette and font, and draws the label that reports a problem.
 * A tone is more than a colour set once: setTone() attaches a ToneKeeper to the widget, which
 * works the colour out again when the parent, palette or style changes. clearTone() removes the
 * keeper and lets the text colour be inherited again, which makeSecondary() needs before it sets a
 * plain colour. ProblemLabel takes its tone this way and paints its mark in the colour of its
 * text.
 */
#include "KestrovaFTP/Views/SheetStyle.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>

#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova::SheetStyle {

namespace {

const char* const toneKeeperName = "kestrovaTextTone";

// Resolves the tone again whenever the widget's surroundings may have changed appearance.
// The widget's own text colour is set by the keeper, so the appearance is read from the parent
// (or, before the widget has one, from the application palette it will start with).
class ToneKeeper final : public QObject {
public:
    // The widget owns the keeper, so both go together. The constructor only starts listening; the
    // first colour comes from a separate call to apply().
    ToneKeeper(QWidget* widget, Tone tone) : QObject(widget), widget_(widget), tone_(tone)
    {
        setObjectName(QLatin1String(toneKeeperName));
        widget->installEventFilter(this);
    }

    void setTone(Tone tone)
    {
        tone_ = tone;
        apply();
    }

    void apply()
    {
        // Setting the colour sends a PaletteChange back to this filter, and applying_ stops that
        // from recursing.
        if (!widget_ || applying_)
            return;
        const QWidget* parent = widget_->parentWidget();
        const QPalette surroundings = parent ? parent->palette() : QApplication::palette(widget_);
        applying_ = true;
        setTextColor(widget_, toneColour(tone_, surroundings));
        applying_ = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_) {
            switch (event->type()) {
            case QEvent::ParentChange:
            case QEvent::PaletteChange:
            case QEvent::ApplicationPaletteChange:
            case QEvent::StyleChange:
            case QEvent::Polish:
                apply();
                break;
            default:
                break;
            }
        }
        // The keeper only listens; false lets the widget handle the event as well.
        return false;
    }

private:
    QPointer<QWidget> widget_;
    Tone tone_;
    bool applying_ = false;
};

// Only direct children count, so a keeper on a nested widget is not mistaken for this widget's
// own.
ToneKeeper* keeperOf(QWidget* widget)
{
    return widget->findChild<ToneKeeper*>(QLatin1String(toneKeeperName), Qt::FindDirectChildrenOnly);
}

} // namespace

QColor toneColour(Tone tone, const QPalette& surroundings)
{
    // Read from the Active group, so the colour doesn't depend on whether the window has the
    // focus.
    const QColor background = surroundings.color(QPalette::Active, QPalette::Window);
    switch (tone) {
    case Tone::problem:
        return Theme::legibleOn(Theme::danger(surroundings), background);
    case Tone::warning:
        return Theme::legibleOn(Theme::warning(surroundings), background);
    case Tone::success:
        break;
    }
    return Theme::legibleOn(Theme::success(surroundings), background);
}

void setTone(QWidget* widget, Tone tone)
{
    if (ToneKeeper* keeper = keeperOf(widget))
        keeper->setTone(tone);
    else
        (new ToneKeeper(widget, tone))->apply();
}

void clearTone(QWidget* widget)
{
    if (ToneKeeper* keeper = keeperOf(widget)) {
        // The keeper must be gone before setPalette() below, or the resulting PaletteChange would
        // bring the tone back. Without a keeper nothing is touched, so a colour set by other means
        // stays.
        widget->removeEventFilter(keeper);
        delete keeper;
        // Unmark the two text roles in every colour group (a role's bit sits at
        // group × NColorRoles + role), so they are inherited again.
        QPalette palette = widget->palette();
        QPalette::ResolveMask mask = palette.resolveMask();
        for (const int group : {int(QPalette::Active), int(QPalette::Disabled), int(QPalette::Inactive)}) {
            for (const int role : {int(QPalette::WindowText), int(QPalette::Text)})
                mask &= ~(QPalette::ResolveMask(1) << (group * int(QPalette::NColorRoles) + role));
        }
        palette.setResolveMask(mask);
        widget->setPalette(palette);
    }
}

// Never shrinks: with a line height of 20, 100 becomes 125, while with 14 it stays 100. Fractions
// round up, so the text keeps enough room.
int scaledToFont(int designed, const QWidget* widget)
{
    // The line height of the body font the sheets were drawn for.
    constexpr double designedLineHeight = 16.0;
    const double scale = std::max(1.0, QFontMetricsF(widget->font()).height() / designedLineHeight);
    return int(std::ceil(designed * scale));
}

// Sets both roles in all colour groups, the same set that clearTone() unmarks. On a widget with a
// keeper the colour would not last, because the keeper answers the palette change with its tone.
void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void makeHeadline(QLabel* label)
{
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

void makeSecondary(QLabel* label)
{
    clearTone(label);
    QColor color = label->palette().color(QPalette::WindowText);
    // The opacity is set, not multiplied, so a second call doesn't fade the text further.
    color.setAlphaF(0.6f);
    setTextColor(label, color);
}

void makeCaption(QLabel* label)
{
    QFont font = label->font();
    // Works from the current size, so call it once per label: 10 points become 8.5, and a second
    // call would give about 7.2.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
}

void makeProblem(QLabel* label)
{
    setTone(label, Tone::problem);
}

void makeWarning(QLabel* label)
{
    setTone(label, Tone::warning);
}

void makeSuccess(QLabel* label)
{
    setTone(label, Tone::success);
}

} // namespace Kestrova::SheetStyle

namespace Kestrova {

// Draws in the largest square centred in the area. At a size of 100 the bar is 16 wide and runs
// from 20 to 58, and the dot spans 64.4 to 83.6, which leaves a gap between them.
void paintExclamationCircle(QPainter& painter, const QRectF& area, const QColor& colour)
{
    const double size = std::min(area.width(), area.height());
    const QRectF circle(area.center().x() - size / 2, area.center().y() - size / 2, size, size);
    QPainterPath mark;
    mark.addEllipse(circle);
    // The bar and the dot are holes, so the mark reads in any colour on any background.
    const double barWidth = size * 0.16;
    QPainterPath exclamation;
    exclamation.addRoundedRect(QRectF(circle.center().x() - barWidth / 2, circle.top() + size * 0.2, barWidth, size * 0.38),
        barWidth / 2, barWidth / 2);
    exclamation.addEllipse(QPointF(circle.center().x(), circle.top() + size * 0.74), barWidth * 0.6, barWidth * 0.6);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(mark.subtracted(exclamation), colour);
    painter.restore();
}

ProblemLabel::ProblemLabel(QWidget* parent) : QLabel(parent)
{
    setWordWrap(true);
    // Centred vertically: with a top alignment the indent that makes room for the symbol would
    // push the text down instead of to the side.
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SheetStyle::makeProblem(this);
    hide();
}

// setProblem() reserves this width and paintEvent() draws at it, so the mark and the text don't
// overlap.
int ProblemLabel::symbolSize() const
{
    return fontMetrics().ascent();
}

void ProblemLabel::setProblem(const std::optional<QString>& problem)
{
    setIndent(symbolSize() + fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    setText(problem.value_or(QString()));
    // The painted mark is not part of the text, so the accessible name says in words that this is
    // a problem.
    setAccessibleName(problem ? QStringLiteral("Problem: ") + *problem : QString());
    setVisible(problem.has_value());
}

void ProblemLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    QPainter painter(this);
    const QRect content = contentsRect();
    const int size = symbolSize();
    // Measures the text as wrapped beside the mark. The huge height leaves the line count
    // unlimited, and the width stays at least 1 in a very narrow label.
    const int textHeight = fontMetrics()
                               .boundingRect(QRect(0, 0, std::max(1, content.width() - indent()), 1 << 20),
                                   Qt::TextWordWrap, text())
                               .height();
    // Puts the mark beside the first line, not the middle of the block. With a content height of
    // 60 and two lines of 20, the text starts at 10 and the first line's middle is at 20. Text
    // taller than the label counts as starting at the top.
    const double firstLineMiddle
        = content.top() + std::max(0, content.height() - textHeight) / 2.0 + fontMetrics().height() / 2.0;
    paintExclamationCircle(painter, QRectF(content.left(), firstLineMiddle - size / 2.0, size, size),
        palette().color(QPalette::WindowText));
}

} // namespace Kestrova
