#pragma once

#include <optional>

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "KestrovaCore/Model/ServerProtocol.h"

class QVariantAnimation;

namespace Kestrova::Theme {

// The symbols the theme draws itself, so they look the same on every desktop.
enum class Symbol { lockClosed, lockOpen };
// Paints `symbol` in `colour` centred in `area` (its size is the symbol's font size).
void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& area, const QColor& colour);

// The logo mark: the application's icon at `size` × `size`, optionally with a cyan glow.
// Without an application icon it draws the built-in mark, so it never shows nothing. A
// glowing mark keeps room around the picture for its glow (a widget cannot paint outside
// itself); the picture itself stays `size` × `size`, centred.
class KestrovaMark : public QWidget {
    Q_OBJECT

public:
    explicit KestrovaMark(int size, bool glow = false, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // The built-in mark, also the application's icon when none is installed.
    static QPixmap builtInMark(int size, qreal devicePixelRatio = 1);
    // Paints the mark (and its glow) into a square `area`.
    static void paintMark(QPainter& painter, const QRectF& area, bool glow);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int edge;
    bool glow;
    QPixmap cache;
};

// The product name in two weights, "Kestrova" heavy and "FTP" light, white, read aloud as
// one word.
class Wordmark : public QWidget {
    Q_OBJECT

public:
    explicit Wordmark(int size, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int fontSize;
};

// A round badge that tells a server's protocol by colour and lock.
class ServerBadge : public QWidget {
    Q_OBJECT

public:
    ServerBadge(ServerProtocol serverProtocol, int size, QWidget* parent = nullptr);

    ServerProtocol serverProtocol() const { return protocol; }
    void setServerProtocol(ServerProtocol serverProtocol);
    QSize sizeHint() const override;
    // Paints a badge into a square `area` (for delegates that draw rows).
    static void paintBadge(QPainter& painter, const QRectF& area, ServerProtocol serverProtocol, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ServerProtocol protocol;
    int edge;
};

// A small tinted capsule label with an optional symbol before its text. Screen readers read
// its text.
class Pill : public QWidget {
    Q_OBJECT

public:
    Pill(const QString& text, const QColor& tint, std::optional<Symbol> symbol = std::nullopt, QWidget* parent = nullptr);

    QString text() const { return label; }
    void setText(const QString& text);
    QColor tint() const { return colour; }
    void setTint(const QColor& tint);
    std::optional<Symbol> symbol() const { return icon; }
    void setSymbol(std::optional<Symbol> symbol);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label;
    QColor colour;
    std::optional<Symbol> icon;
};

// Whether the desktop asks for less motion. Read from the desktop's animation setting at
// start-up; tests and screenshots set it directly.
bool reduceMotion();
void setReduceMotion(bool reduce);

// The connecting animation: a gradient ring turning once every 1.6 s around the glowing
// logo mark, 118 × 118. With reduced motion the ring stands still.
class ConnectingKestrova : public QWidget {
    Q_OBJECT

public:
    explicit ConnectingKestrova(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The ring's turn in degrees (0 while standing still).
    double ringAngle() const { return angle; }
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* turn;
    double angle = 0;
    QPixmap markCache;
};

// A thin progress bar filled with the swirl gradient: determinate with a value from 0 to 1,
// indeterminate without. Screen readers hear "Progress" and "In progress" or "N percent".
class SwirlProgress : public QWidget {
    Q_OBJECT

public:
    explicit SwirlProgress(std::optional<double> value = std::nullopt, QWidget* parent = nullptr);

    std::optional<double> value() const { return fraction; }
    void setValue(std::optional<double> value);
    QString accessibleValueText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> fraction;
};

} // namespace Kestrova::Theme
