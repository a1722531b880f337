#pragma once

#include <QPixmap>
#include <QWidget>

class QPainter;

namespace Kestrova::Theme {

// Paints the space backdrop into `area`: the dark three-stop gradient, the violet and cyan
// glows and the star field; `intensity` scales the glows and stars (0 leaves the gradient).
void paintSpaceBackdrop(QPainter& painter, const QRectF& area, double intensity);
// Paints the stars alone (white dots, fixed seed) into `area`, at `opacity` overall.
void paintStarField(QPainter& painter, const QRectF& area, double opacity);

// The backdrop of the start window and of a browser window's stage. It fills its parent's
// area behind the content (callers make it the back layer, usually by giving it the layout
// that holds the content), is hidden from screen readers and gives its children the dark
// stage palette. The picture is rendered once per size into a pixmap and reused.
class SpaceBackground : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double intensity READ intensity WRITE setIntensity)

public:
    explicit SpaceBackground(double intensity = 1.0, QWidget* parent = nullptr);

    double intensity() const { return intensityValue; }
    void setIntensity(double intensity);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double intensityValue;
    QPixmap cache;
};

// A translucent card with a hairline border, behind prompts, the failure card and the rows
// of the start window. It is a plain container: give it a layout with the margins you want.
// Highlighted cards (a selected row) are brighter and carry the cyan-to-violet border.
class GlassCard : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool highlighted READ isHighlighted WRITE setHighlighted)

public:
    explicit GlassCard(double cornerRadius = 18, bool highlighted = false, QWidget* parent = nullptr);

    double cornerRadius() const { return radius; }
    void setCornerRadius(double cornerRadius);
    bool isHighlighted() const { return highlighted; }
    void setHighlighted(bool highlighted);

    // The card's drawn size relative to its resting size, 1 to `largestScale`: a hovered row
    // grows by a hair. A card that can grow rests that much inside the widget, so the grown one
    // still fits and nothing is laid out again; other cards fill their widget.
    static constexpr double largestScale = 1.005;
    void setGrowsOnHover(bool grows);
    double paintScale() const { return scale; }
    void setPaintScale(double paintScale);

    // Paints a card's fill and border into `area` (for delegates that draw rows).
    static void paintCard(QPainter& painter, const QRectF& area, double cornerRadius, bool highlighted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius;
    bool highlighted;
    double scale = 1.0;
    bool growsOnHover = false;
};

} // namespace Kestrova::Theme
