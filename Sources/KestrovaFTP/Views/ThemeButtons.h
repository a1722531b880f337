#pragma once

#include <QPushButton>

namespace Kestrova::Theme {

// The default action of a window or card: a capsule filled with the brand gradient that
// glows blue while enabled. The glow is a blurred pixmap rendered once per size.
class PrimaryButton : public QPushButton {
    Q_OBJECT

public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);
    PrimaryButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QPixmap glowCache;
};

// Secondary actions: a translucent capsule. A destructive one draws its label in the
// danger colour and keeps the glass look.
class GlassButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(bool destructive READ isDestructive WRITE setDestructive)

public:
    explicit GlassButton(const QString& text, QWidget* parent = nullptr);
    GlassButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

    bool isDestructive() const { return destructive; }
    void setDestructive(bool destructive);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    bool destructive = false;
};

} // namespace Kestrova::Theme
