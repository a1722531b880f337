#include "KestrovaFTP/AppModelShell.h"

#include <QMessageBox>

#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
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
    // The root model does not keep an edit-session manager yet, so no file can be open for
    // editing; the sessions are counted here once it does.
    return {unfinishedTransfers(model->queue()), 0};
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
    hooks.openTransfers = [this] {
        if (routes.openTransfers)
            routes.openTransfers();
    };
    return new BrowserWindow(model, serverId, std::move(hooks));
}

QWidget* AppWindowFactory::createTransfersWindow()
{
    return new TransfersWindow(model->queue());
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

} // namespace Kestrova
