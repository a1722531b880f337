#include "KestrovaFTP/Views/SheetStyle.h"

#include <QLabel>
#include <QPalette>

namespace Kestrova::SheetStyle {

QColor problemColor()
{
    return QColor::fromRgbF(0.90f, 0.22f, 0.21f);
}

QColor warningColor()
{
    return QColor::fromRgbF(1.0f, 0.62f, 0.04f);
}

QColor successColor()
{
    return QColor::fromRgbF(0.20f, 0.78f, 0.35f);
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
    setTextColor(label, problemColor());
}

void makeWarning(QLabel* label)
{
    setTextColor(label, warningColor());
}

} // namespace Kestrova::SheetStyle
