/*
 * Asks KDE's configuration file and GNOME's gsettings in turn whether to reduce motion. Both
 * answers can only switch the reduction on, so neither undoes the other, whichever comes last.
 */
#include "KestrovaFTP/DesktopMotion.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include "KestrovaFTP/Views/ThemeMarks.h"

namespace Kestrova {

bool reduceMotionFromGnomeAnswer(const QByteArray& answer)
{
    // The output ends in a line break, so "false\n" has to be trimmed to match; empty output gives
    // false.
    return answer.trimmed() == "false";
}

void applyDesktopMotionPreference(QObject* owner)
{
    const QString kdeGlobals = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (!kdeGlobals.isEmpty()) {
        const QSettings kde(kdeGlobals, QSettings::IniFormat);
        bool ok = false;
        const double factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor"), 1.0).toDouble(&ok);
        // A missing key reads as 1.0 and text that is no number clears `ok`; both leave motion on.
        if (ok && factor <= 0)
            Theme::setReduceMotion(true);
    }
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return;
    auto* process = new QProcess(owner);
    QObject::connect(process, &QProcess::finished, process, [process](int exitCode, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && exitCode == 0 && reduceMotionFromGnomeAnswer(process->readAllStandardOutput()))
            Theme::setReduceMotion(true);
        process->deleteLater();
    });
    // A program that fails to start never emits finished, so the process is deleted here as well.
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError) { process->deleteLater(); });
    process->start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")});
}

} // namespace Kestrova
