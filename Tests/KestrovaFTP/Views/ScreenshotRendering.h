#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

#include "KestrovaFTP/Views/ThemeIcons.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"

// What the picture programs share: where the pictures go, the desktop palettes and fonts they
// are drawn with, and the icons set up as the application sets them up.
namespace KestrovaTest {

// KESTROVA_SCREENSHOT_DIR, the variable the README names; empty when it is not set.
inline QString requestedScreenshotFolder()
{
    const QString folder = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

// KESTROVA_SCREENSHOT_DIR, or a folder in the temporary folder; made when missing.
inline QString screenshotFolder()
{
    QString folder = requestedScreenshotFolder();
    if (folder.isEmpty()) {
        folder = QDir::tempPath() + QStringLiteral("/kestrova-shots");
        QDir().mkpath(folder);
    }
    return folder;
}

// A light desktop: the Fusion style's own palette.
inline QPalette lightDesktopPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// A dark desktop theme's palette: grey window, light text, no etched disabled text.
inline QPalette darkDesktopPalette()
{
    QPalette palette;
    const QColor window(45, 45, 48);
    const QColor text(235, 235, 235);
    const QColor dimmed(120, 120, 120);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, window);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::Text, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dimmed);
    return palette;
}

// Renders with each desktop palette, light then dark, at the default font and at one and a half
// times it (the size of a common large-print desktop theme), with motion still so the pictures
// are stable and the icons found as the application finds them. `render` gets the name suffix
// ("-light", "-dark", "-light-large", "-dark-large").
inline void renderEveryLook(const std::function<void(const QString& suffix)>& render)
{
    Kestrova::Theme::setReduceMotion(true);
    Kestrova::Theme::setUpIcons();
    const QPalette palette = QApplication::palette();
    const QFont font = QApplication::font();
    const QString style = QApplication::style()->name();
    QApplication::setStyle(QStringLiteral("Fusion"));
    for (const bool large : {false, true}) {
        QFont sized = font;
        if (large)
            sized.setPointSizeF(font.pointSizeF() * 1.5);
        QApplication::setFont(sized);
        const QString size = large ? QStringLiteral("-large") : QString();
        QApplication::setPalette(lightDesktopPalette());
        render(QStringLiteral("-light") + size);
        QApplication::setPalette(darkDesktopPalette());
        render(QStringLiteral("-dark") + size);
    }
    QApplication::setFont(font);
    QApplication::setPalette(palette);
    QApplication::setStyle(style);
    Kestrova::Theme::setReduceMotion(false);
}

} // namespace KestrovaTest
