#include "KestrovaFTP/Views/SheetStyle.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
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
        return false;
    }

private:
    QPointer<QWidget> widget_;
    Tone tone_;
    bool applying_ = false;
};

ToneKeeper* keeperOf(QWidget* widget)
{
    return widget->findChild<ToneKeeper*>(QLatin1String(toneKeeperName), Qt::FindDirectChildrenOnly);
}

} // namespace

QColor toneColour(Tone tone, const QPalette& surroundings)
{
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

int scaledToFont(int designed, const QWidget* widget)
{
    // The line height of the body font the sheets were drawn for.
    constexpr double designedLineHeight = 16.0;
    const double scale = std::max(1.0, QFontMetricsF(widget->font()).height() / designedLineHeight);
    return int(std::ceil(designed * scale));
}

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
    color.setAlphaF(0.6f);
    setTextColor(label, color);
}

void makeCaption(QLabel* label)
{
    QFont font = label->font();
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
