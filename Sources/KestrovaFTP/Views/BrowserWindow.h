#pragma once

#include <memory>
#include <optional>

#include <QMainWindow>
#include <QUuid>

#include "KestrovaFTP/Models/BrowserPhase.h"
#include "KestrovaFTP/Views/BrowserFocus.h"
#include "KestrovaFTP/Views/BrowserView.h"

namespace Kestrova {

class AppModel;
class BrowserModel;

// One server's window. It finds the server by its identifier when it is first shown, makes the
// window's one BrowserModel and keeps it while the window exists, and shows the screen of the
// model's connection phase: the connecting stage, the password or trust prompt, the failure
// card, or, once connected, the file browser. Showing it starts connecting; closing it stops
// an attempt in flight and disconnects.
class BrowserWindow final : public QMainWindow, public BrowserFocusProvider {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowserWindow)

public:
    // What each phase shows; idle and connecting share the connecting stage.
    enum class Screen { none, notFound, connecting, password, trust, failure, browser };

    BrowserWindow(std::shared_ptr<AppModel> app, std::optional<QUuid> serverID, BrowserHooks hooks = {},
        QWidget* parent = nullptr);
    ~BrowserWindow() override;

    const std::optional<QUuid>& serverID() const { return serverID_; }
    const std::shared_ptr<BrowserModel>& browser() const { return browser_; }
    Screen screen() const { return screen_; }
    QWidget* screenWidget() const { return screenWidget_; }
    // The file browser while connected, else nullptr.
    BrowserView* browserView() const;

    BrowserFocus* browserFocus() override;

    // The screen shown for a phase.
    static Screen screenFor(const BrowserPhase& phase);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void findServer();
    void route();
    void showScreen(Screen screen);
    QWidget* buildScreen(Screen screen);

    std::shared_ptr<AppModel> app_;
    std::optional<QUuid> serverID_;
    BrowserHooks hooks_;
    std::shared_ptr<BrowserModel> browser_;
    bool lookedUp_ = false;
    Screen screen_ = Screen::none;
    QWidget* screenWidget_ = nullptr;
};

} // namespace Kestrova
