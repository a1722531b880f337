#include "KestrovaFTP/AppModelShell.h"

#include <algorithm>

#include <QApplication>
#include <QMessageBox>
#include <QThreadPool>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Protocols/WorkerThread.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/MirrorSheet.h"
#include "KestrovaFTP/Views/SettingsWindow.h"
// StartWindow.h keeps guarded pointers to these and needs them complete.
#include "KestrovaFTP/Views/ServerEditorSheet.h"
#include "KestrovaFTP/Views/StartWindow.h"
#include "KestrovaFTP/Views/StartWindowRequests.h"
#include "KestrovaFTP/Views/TransfersWindow.h"

namespace Kestrova {

AppModelShell::AppModelShell(std::shared_ptr<AppModel> model)
    : model(std::move(model))
{
}

AppModelShell::~AppModelShell() = default;

bool AppModelShell::showsHiddenFiles() const
{
    return model->settings().showHiddenFiles;
}

void AppModelShell::setShowsHiddenFiles(bool show)
{
    AppSettings settings = model->settings();
    settings.showHiddenFiles = show;
    model->setSettings(settings);
}

int unfinishedTransfers(const TransferQueue& queue)
{
    int count = 0;
    for (const TransferQueue::JobPointer& job : queue.jobs()) {
        // Waiting for a conflict answer or for the next retry still counts.
        if (!job->state().isFinished())
            ++count;
    }
    return count;
}

UnfinishedWork AppModelShell::unfinishedWork() const
{
    // Every live edit session counts, whatever its state: a save after quitting is lost.
    return {unfinishedTransfers(model->queue()), int(model->editor().sessions().size())};
}

void AppModelShell::stopWork(std::function<void()> stopped)
{
    if (stopping == Stopping::done) {
        stopped();
        return;
    }
    whenStopped.push_back(std::move(stopped));
    if (stopping == Stopping::no)
        beginStopping();
}

void AppModelShell::stopWorkAndWait()
{
    bool stopped = false;
    stopWork([&stopped] { stopped = true; });
    // Not a QEventLoop: the quit that ended the application's loop would end this one too.
    while (!stopped)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void AppModelShell::beginStopping()
{
    stopping = Stopping::underWay;
    deadline = QDeadlineTimer(stopDeadline);
    model->queue().shutDown();
    model->editor().shutDown();
    // The windows stay until the application's end deletes them, without a close event: their
    // connections are ended here.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<BrowserWindow*>(widget);
        if (window != nullptr && window->browser())
            closing.push_back(window->browser()->disconnect());
    }
    for (const std::shared_ptr<ConnectionPool>& pool : model->pools())
        closing.push_back(pool->closeAll());
    watch = std::make_unique<QTimer>();
    watch->setInterval(std::chrono::milliseconds(10));
    QObject::connect(watch.get(), &QTimer::timeout, [this] { checkStopped(); });
    watch->start();
    checkStopped();
}

bool AppModelShell::hasSettled() const
{
    const bool closed = std::ranges::all_of(closing, [](const QCoro::Task<void>& task) { return task.isReady(); });
    // The shortcuts file, the settings and the secrets given last are written before the end:
    // asked without waiting, so the event loop runs on meanwhile.
    return closed && !model->queue().hasRunningTasks() && WorkerThread::allIdle()
        && QThreadPool::globalInstance()->activeThreadCount() == 0 && model->waitForPendingWrites(QDeadlineTimer(0));
}

void AppModelShell::checkStopped()
{
    if (stopping != Stopping::underWay)
        return;
    if (!hasSettled()) {
        if (!deadline.hasExpired())
            return;
        // A goodbye or a transfer still waits on a silent server: its sockets are shut down,
        // so the call fails at once rather than at the server's time-out.
        if (!brokenOff) {
            brokenOff = true;
            WorkerThread::breakAll();
            deadline = QDeadlineTimer(breakOffGrace);
            return;
        }
    }
    stopping = Stopping::done;
    watch->stop();
    // Every client thread is idle by now (or as good as it gets): each is ended here, also one
    // whose client a coroutine frame that never resumes still holds.
    WorkerThread::endAll(QDeadlineTimer(breakOffGrace));
    for (auto& stopped : std::exchange(whenStopped, {}))
        stopped();
}

AppWindowFactory::AppWindowFactory(std::shared_ptr<AppModel> model)
    : model(std::move(model))
{
}

QWidget* AppWindowFactory::createStartWindow()
{
    auto* window = new StartWindow(model);
    QObject::connect(window, &StartWindow::openServerRequested, window, [this](const QUuid& server) {
        if (routes.openServer)
            routes.openServer(server);
    });
    // The menu bar's New Shortcut… and Quick Connect… arrive after it brought this window up.
    auto& requests = StartWindowRequests::instance();
    QObject::connect(&requests, &StartWindowRequests::newShortcutRequested, window, &StartWindow::newShortcut);
    QObject::connect(&requests, &StartWindowRequests::quickConnectRequested, window, &StartWindow::quickConnect);
    return window;
}

QWidget* AppWindowFactory::createBrowserWindow(std::optional<QUuid> serverId)
{
    BrowserHooks hooks;
    hooks.queue = &model->queue();
    const auto openTransfers = [this] {
        if (routes.openTransfers)
            routes.openTransfers();
    };
    hooks.openTransfers = openTransfers;
    hooks.makeMirrorSheet = [queue = &model->queue(), openTransfers](std::shared_ptr<BrowserModel> browser,
                                QWidget* parent) -> QDialog* {
        return MirrorSheet::forBrowser(std::move(browser), *queue, openTransfers, parent);
    };
    return new BrowserWindow(model, serverId, std::move(hooks));
}

QWidget* AppWindowFactory::createTransfersWindow()
{
    return new TransfersWindow(model->queue(), &model->editor());
}

QWidget* AppWindowFactory::createSettingsWindow()
{
    const std::weak_ptr<AppModel> weakModel = model;
    auto* window = new SettingsWindow(SettingsWindow::Access{
        [weakModel] { return weakModel.lock() ? weakModel.lock()->settings() : AppSettings{}; },
        [weakModel](const AppSettings& settings) {
            if (const auto strong = weakModel.lock())
                strong->setSettings(settings);
        }});
    // A change made elsewhere (the View menu's hidden-files command) shows at once.
    QObject::connect(model.get(), &AppModel::settingsChanged, window, &SettingsWindow::refresh);
    return window;
}

std::unique_ptr<WindowManager> makeAppWindowManager(
    std::shared_ptr<AppModel> model, ShellModel& shell, QuitPrompter& prompter)
{
    auto factory = std::make_unique<AppWindowFactory>(std::move(model));
    AppWindowFactory* routes = factory.get();
    auto windows = std::make_unique<WindowManager>(shell, std::move(factory), prompter);
    // The manager owns the factory, so the routes never outlive the manager they lead to.
    WindowManager* manager = windows.get();
    routes->setRoutes({[manager](const QUuid& server) { manager->openBrowserWindow(server); },
        [manager] { manager->showTransfersWindow(); }});
    return windows;
}

} // namespace Kestrova
