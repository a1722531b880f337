#pragma once

#include <optional>

#include <QUuid>

class QWidget;

namespace Kestrova {

// Builds the content of the application's windows. The window manager gives them their
// identifiers, titles, sizes, menu bar and tint; the factory only builds what is inside, so
// a window can be swapped for another without touching the rest of the shell.
class WindowFactory {
public:
    virtual ~WindowFactory() = default;
    virtual QWidget* createStartWindow() = 0;
    // `serverId` may name no server (or be none): the window then shows its not-found state.
    virtual QWidget* createBrowserWindow(std::optional<QUuid> serverId) = 0;
    virtual QWidget* createTransfersWindow() = 0;
    virtual QWidget* createSettingsWindow() = 0;
};

// Stand-ins for windows that are not built yet: a themed page that says what will be there.
class PlaceholderWindowFactory final : public WindowFactory {
public:
    QWidget* createStartWindow() override;
    QWidget* createBrowserWindow(std::optional<QUuid> serverId) override;
    QWidget* createTransfersWindow() override;
    QWidget* createSettingsWindow() override;
};

} // namespace Kestrova
