#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QTimer>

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
    // How long quitting waits for the work to end before it breaks off the connections that
    // still wait on a server, and how much longer it gives them to notice.
    static constexpr std::chrono::milliseconds stopDeadline{2000};
    static constexpr std::chrono::milliseconds breakOffGrace{500};

    explicit AppModelShell(std::shared_ptr<AppModel> model);
    ~AppModelShell() override;

    bool showsHiddenFiles() const override;
    void setShowsHiddenFiles(bool show) override;
    UnfinishedWork unfinishedWork() const override;
    // Stops the queue (a stopped download keeps its partial file), the edit sessions' passes,
    // every browser window's connection and every pool, then waits, with the event loop
    // running, until no job, close or thread of ours is left, at most about `stopDeadline`;
    // then ends the threads of the protocol clients. Once stopped, it calls back at once.
    void stopWork(std::function<void()> stopped) override;
    // The same for the end of main(): runs the event loop until the work has stopped.
    void stopWorkAndWait();

private:
    void beginStopping();
    void checkStopped();
    bool hasSettled() const;

    std::shared_ptr<AppModel> model;
    enum class Stopping { no, underWay, done };
    Stopping stopping = Stopping::no;
    std::vector<std::function<void()>> whenStopped;
    std::vector<QCoro::Task<void>> closing;
    QDeadlineTimer deadline;
    bool brokenOff = false;
    std::unique_ptr<QTimer> watch;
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
