#pragma once

#include <memory>

#include <QObject>

#include "KestrovaFTP/QuitGuard.h"
#include "KestrovaFTP/WindowManager.h"

class QApplication;

namespace Kestrova {
class AppModel;
class AppModelShell;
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
    // The same over a root model made elsewhere (tests give it files of their own).
    explicit KestrovaApp(std::shared_ptr<AppModel> model);
    ~KestrovaApp() override;

    // Shows the start window and, once the event loop runs, empties the preview cache.
    void start();
    // Runs the event loop until the application quits, then stops whatever work is left
    // (also when the loop ended without asking, at the last window's close), so that no
    // thread of ours outlives main(). Gives the loop's exit status.
    int exec();
    WindowManager& windows() { return *windowManager; }

private:
    std::shared_ptr<AppModel> appModel;
    std::unique_ptr<AppModelShell> model;
    MessageBoxQuitPrompter prompter;
    std::unique_ptr<WindowManager> windowManager;
};

} // namespace Kestrova
