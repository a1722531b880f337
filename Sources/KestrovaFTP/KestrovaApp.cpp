#include "KestrovaFTP/KestrovaApp.h"

#include <QApplication>
#include <QIcon>
#include <QSettings>
#include <QTimer>

#include "KestrovaCore/Model/AppIdentifier.h"
#include "KestrovaCore/Store/AppSettings.h"
#include "KestrovaFTP/DesktopMotion.h"
#include "KestrovaFTP/LaunchCleanup.h"
#include "KestrovaFTP/Views/ThemeMarks.h"

namespace Kestrova {

namespace {

// The shell's view of the user's settings until the root model takes over: the hidden-files
// switch is the stored settings value's, and no work can be unfinished.
class StoredSettingsShellModel final : public ShellModel {
public:
    bool showsHiddenFiles() const override
    {
        const auto defaults = AppSettings::openStandardUserDefaults();
        return AppSettings::load(*defaults).showHiddenFiles;
    }

    void setShowsHiddenFiles(bool show) override
    {
        const auto defaults = AppSettings::openStandardUserDefaults();
        AppSettings settings = AppSettings::load(*defaults);
        settings.showHiddenFiles = show;
        settings.save(*defaults);
    }

    UnfinishedWork unfinishedWork() const override { return {}; }
};

QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(Theme::KestrovaMark::builtInMark(size));
    return icon;
}

} // namespace

void KestrovaApp::describeApplication(QApplication& application)
{
    QApplication::setApplicationName(QStringLiteral("KestrovaFTP"));
    QApplication::setApplicationDisplayName(QStringLiteral("KestrovaFTP"));
    QApplication::setOrganizationName(QStringLiteral("KestrovaFTP"));
    QGuiApplication::setDesktopFileName(QLatin1String(AppIdentifier));
    application.setWindowIcon(QIcon::fromTheme(QLatin1String(AppIdentifier), applicationIcon()));
}

KestrovaApp::KestrovaApp()
    : model(std::make_unique<StoredSettingsShellModel>())
    , windowManager(std::make_unique<WindowManager>(*model, std::make_unique<PlaceholderWindowFactory>(), prompter))
{
    applyDesktopMotionPreference(this);
}

KestrovaApp::~KestrovaApp() = default;

void KestrovaApp::start()
{
    windowManager->showStartWindow();
    // "Finished launching": the first turn of the event loop, after the start window is up.
    QTimer::singleShot(0, this, [] { removePreviewCacheInBackground(); });
}

} // namespace Kestrova
