#pragma once

#include <functional>
#include <memory>

#include "KestrovaFTP/WindowFactory.h"
#include "KestrovaFTP/WindowManager.h"

namespace Kestrova {

class AppModel;
class TransferQueue;

// Jobs that are neither failed, completed, skipped nor cancelled.
int unfinishedTransfers(const TransferQueue& queue);

// The root model seen from the shell: the hidden-files setting the View menu toggles and the
// unfinished transfers and open edit sessions the quit confirmation counts.
class AppModelShell final : public ShellModel {
public:
    explicit AppModelShell(std::shared_ptr<AppModel> model);

    bool showsHiddenFiles() const override;
    void setShowsHiddenFiles(bool show) override;
    UnfinishedWork unfinishedWork() const override;

private:
    std::shared_ptr<AppModel> model;
};

// The application's windows, built over the one root model.
class AppWindowFactory final : public WindowFactory {
public:
    // Where the windows send the user next; the window manager fills these in.
    struct Routes {
        std::function<void(const QUuid& server)> openServer;
        std::function<void()> openTransfers;
    };

    explicit AppWindowFactory(std::shared_ptr<AppModel> model);
    void setRoutes(Routes routes) { this->routes = std::move(routes); }

    QWidget* createStartWindow() override;
    QWidget* createBrowserWindow(std::optional<QUuid> serverId) override;
    QWidget* createTransfersWindow() override;
    QWidget* createSettingsWindow() override;

private:
    std::shared_ptr<AppModel> model;
    Routes routes;
};

// The window manager of the application's real windows over the root model, with the
// factory's routes leading back to it.
std::unique_ptr<WindowManager> makeAppWindowManager(
    std::shared_ptr<AppModel> model, ShellModel& shell, QuitPrompter& prompter);

} // namespace Kestrova
