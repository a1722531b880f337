#pragma once

#include <memory>

#include <QObject>

#include "KestrovaFTP/QuitGuard.h"
#include "KestrovaFTP/WindowManager.h"

class QApplication;

namespace Kestrova {
class AppModel;
}

namespace Kestrova {

// The application's assembly: identity and icon, the one root model, the windows with their
// menu bar, the quit confirmation and the launch clean-up. Everything runs on the UI thread.
class KestrovaApp final : public QObject {
    Q_OBJECT

public:
    // Names the application (the settings and cache folders follow from it) and sets its icon.
    static void describeApplication(QApplication& application);

    KestrovaApp();
    ~KestrovaApp() override;

    // Shows the start window and, once the event loop runs, empties the preview cache.
    void start();
    WindowManager& windows() { return *windowManager; }

private:
    std::shared_ptr<AppModel> appModel;
    std::unique_ptr<ShellModel> model;
    MessageBoxQuitPrompter prompter;
    std::unique_ptr<WindowManager> windowManager;
};

} // namespace Kestrova
