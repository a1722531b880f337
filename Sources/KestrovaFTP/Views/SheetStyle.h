#pragma once

#include <QColor>

class QLabel;
class QWidget;

// The text styles the sheets and windows of this folder share: headline, secondary, caption,
// the red problem text and the orange warning text.
namespace Kestrova::SheetStyle {

QColor problemColor();
QColor warningColor();
QColor successColor();

void makeHeadline(QLabel* label);
// The secondary text colour of the label's palette (dimmed foreground).
void makeSecondary(QLabel* label);
void makeCaption(QLabel* label);
void makeProblem(QLabel* label);
void makeWarning(QLabel* label);
void setTextColor(QWidget* widget, const QColor& color);

} // namespace Kestrova::SheetStyle
