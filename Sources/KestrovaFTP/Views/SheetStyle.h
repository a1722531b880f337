#pragma once

#include <optional>

#include <QColor>
#include <QLabel>

class QPainter;
class QPalette;
class QRectF;
class QWidget;

// The text styles the sheets and windows of this folder share: headline, secondary, caption,
// and the problem, warning and success texts in the theme's adaptive colours.
namespace Kestrova::SheetStyle {

// The adaptive text colours: a deeper variant on light surfaces and a brighter one on dark
// ones, so each reads at 4.5:1 or better in both appearances.
enum class Tone { problem, warning, success };

// The colour of `tone` for text drawn on a surface with this palette.
QColor toneColour(Tone tone, const QPalette& surroundings);

// Colours the label's text with `tone` and keeps it matched to the appearance of whatever the
// label sits on: when it is moved into a dark stage or the desktop switches between light and
// dark, the colour follows.
void setTone(QWidget* widget, Tone tone);
// Gives the label back its palette's own text colour.
void clearTone(QWidget* widget);

// A length the sheet was designed with at the default font, grown in proportion to a larger
// font's line height, so a sheet laid out for the default font never cuts its texts.
int scaledToFont(int designed, const QWidget* widget);

void makeHeadline(QLabel* label);
// The secondary text colour of the label's palette (dimmed foreground).
void makeSecondary(QLabel* label);
void makeCaption(QLabel* label);
void makeProblem(QLabel* label);
void makeWarning(QLabel* label);
void makeSuccess(QLabel* label);
void setTextColor(QWidget* widget, const QColor& color);

} // namespace Kestrova::SheetStyle

namespace Kestrova {

// A problem line: the text in the problem colour after a filled exclamation circle, read by a
// screen reader as "Problem: " and the text.
class ProblemLabel final : public QLabel {
public:
    explicit ProblemLabel(QWidget* parent = nullptr);

    // Shows the text, or hides the line when there is none.
    void setProblem(const std::optional<QString>& problem);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int symbolSize() const;
};

// Paints a filled circle in `colour` with an exclamation mark cut out of it.
void paintExclamationCircle(QPainter& painter, const QRectF& area, const QColor& colour);

} // namespace Kestrova
