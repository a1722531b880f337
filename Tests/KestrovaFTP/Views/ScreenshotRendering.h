#pragma once

#include <functional>

#include <QApplication>
#include <QDir>
#include <QString>

#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"

// What the picture programs share: where the pictures go and the light-then-dark pass.
namespace KestrovaTest {

// KESTROVA_SCREENSHOTS, or a folder in the temporary folder; made when missing.
inline QString screenshotFolder()
{
    const QString folder = qEnvironmentVariable("KESTROVA_SCREENSHOTS", QDir::tempPath() + QStringLiteral("/kestrova-shots"));
    QDir().mkpath(folder);
    return folder;
}

// Renders once with the light palette and once with the dark one, with motion still so the
// pictures are stable; `render` gets the name suffix ("-light", "-dark").
inline void renderLightAndDark(const std::function<void(const QString& suffix)>& render)
{
    Kestrova::Theme::setReduceMotion(true);
    const QPalette light = QApplication::palette();
    render(QStringLiteral("-light"));
    QApplication::setPalette(Kestrova::Theme::darkStagePalette(light));
    render(QStringLiteral("-dark"));
    QApplication::setPalette(light);
}

} // namespace KestrovaTest
