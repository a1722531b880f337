#include "KestrovaFTP/KestrovaApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>
#include <QTimer>

#include "KestrovaCore/Model/AppIdentifier.h"
#include "KestrovaFTP/AppModelShell.h"
#include "KestrovaFTP/DesktopMotion.h"
#include "KestrovaFTP/LaunchCleanup.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Views/ThemeIcons.h"
#include "KestrovaFTP/Views/ThemeMarks.h"

namespace Kestrova {

namespace {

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
    Theme::setUpIcons();
    application.setWindowIcon(QIcon::fromTheme(QLatin1String(AppIdentifier), applicationIcon()));
}

KestrovaApp::KestrovaApp()
    // The root model starts up completely before any window exists.
    : KestrovaApp(AppModel::create())
{
}

KestrovaApp::KestrovaApp(std::shared_ptr<AppModel> rootModel)
    : appModel(std::move(rootModel))
    , model(std::make_unique<AppModelShell>(appModel))
{
    windowManager = makeAppWindowManager(appModel, *model, prompter);
    applyDesktopMotionPreference(this);
    // The View menu's check mark follows the setting wherever it changes.
    connect(appModel.get(), &AppModel::settingsChanged, this, [this] { windowManager->commands().refresh(); });
}

KestrovaApp::~KestrovaApp() = default;

void KestrovaApp::start()
{
    windowManager->showStartWindow();
    // "Finished launching": the first turn of the event loop, after the start window is up.
    QTimer::singleShot(0, this, [] { removePreviewCacheInBackground(); });
}

int KestrovaApp::exec()
{
    const int status = QApplication::exec();
    model->stopWorkAndWait();
    return status;
}

} // namespace Kestrova
