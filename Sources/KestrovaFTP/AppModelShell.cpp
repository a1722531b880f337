#include "KestrovaFTP/AppModelShell.h"

#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/SettingsWindow.h"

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
    // The root model does not hand out its transfer queue and edit-session manager yet; until
    // it does, nothing can be running and quitting never needs to ask.
    return {};
}

AppWindowFactory::AppWindowFactory(std::shared_ptr<AppModel> model, std::function<void()> showTransfers)
    : model(std::move(model))
    , showTransfers(std::move(showTransfers))
{
}

QWidget* AppWindowFactory::createStartWindow()
{
    return placeholders.createStartWindow();
}

QWidget* AppWindowFactory::createBrowserWindow(std::optional<QUuid> serverId)
{
    BrowserHooks hooks;
    hooks.queue = &model->queue();
    hooks.openTransfers = showTransfers;
    return new BrowserWindow(model, serverId, std::move(hooks));
}

QWidget* AppWindowFactory::createTransfersWindow()
{
    return placeholders.createTransfersWindow();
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
