#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <utility>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include "KestrovaFTP/AppModelShell.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/SecretStore.h"
#include "KestrovaFTP/Views/BrowserView.h"
#include "KestrovaFTP/Views/BrowserWindow.h"
#include "KestrovaFTP/Views/PasswordPrompt.h"
#include "KestrovaFTP/Views/StageScreens.h"
#include "KestrovaFTP/Views/TrustPrompt.h"
#include "KestrovaFTP/WindowFactory.h"
#include "KestrovaFTP/WindowManager.h"
#include "Support/RunTask.h"

// What the benchmarks that drive whole browser windows against real servers share: the
// application as main() builds it (in temporary folders, with secrets kept in memory), an
// application object that times the events it delivers, and a window connected through its
// own prompts.
namespace KestrovaBenchmark {

using namespace Kestrova;

using Clock = std::chrono::steady_clock;
constexpr auto serverWait = std::chrono::seconds(60);

// Keeps remembered secrets for this run only: the benchmark must not need a keyring.
class MemorySecretStore final : public SecretStore {
public:
    std::expected<std::optional<QString>, KeychainError> read(Secret secret, const QUuid& server) const override
    {
        const auto found = secrets_.find({int(secret), server});
        return found == secrets_.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    std::expected<void, KeychainError> write(const QString& text, Secret secret, const QUuid& server) override
    {
        if (text.isEmpty())
            secrets_.erase({int(secret), server});
        else
            secrets_[{int(secret), server}] = text;
        return {};
    }
    std::expected<void, KeychainError> remove(Secret secret, const QUuid& server) override
    {
        secrets_.erase({int(secret), server});
        return {};
    }

private:
    std::map<std::pair<int, QUuid>, QString> secrets_;
};

// Runs the event loop until `condition` holds, looking at it at least every 10 ms; the loop
// sleeps in between, as an application's does, so the waiting takes no processor time away
// from the window and the transfer.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = serverWait)
{
    QTimer wake;
    wake.start(10);
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline void pressKey(QWidget* target, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

inline void clickAt(QWidget* target, QPoint at)
{
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

template <typename Widget>
Widget* stageContent(const BrowserWindow& window)
{
    auto* stage = qobject_cast<StageView*>(window.screenWidget());
    return stage ? qobject_cast<Widget*>(stage->content()) : nullptr;
}

// The application object, timing each event it delivers from the event loop (not the ones
// sent from inside another event's handler): the slowest one names the stall's cause.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    struct SlowestEvent {
        double milliseconds = 0;
        QString what;
    };

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const QEvent::Type type = event->type();
        const char* className = receiver->metaObject()->className();
        const QString objectName = receiver->objectName();
        const auto begin = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        const double spent = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        --depth_;
        if (spent > slowest_.milliseconds)
            slowest_ = {spent, QStringLiteral("%1 to %2 %3")
                                   .arg(QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(type)),
                                       QString::fromLatin1(className), objectName)};
        return handled;
    }

    // The slowest event since the last call, and a fresh start.
    SlowestEvent takeSlowest() { return std::exchange(slowest_, {}); }

private:
    int depth_ = 0;
    SlowestEvent slowest_;
};

inline TimedApplication* timedApplication()
{
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// The application as main() builds it, its data, settings and caches in temporary folders.
struct Application {
    QTemporaryDir root;
    MessageBoxQuitPrompter prompter;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<AppModelShell> shell;
    std::unique_ptr<WindowManager> windows;

    Application()
    {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString folder = root.filePath(QString::fromLatin1(name));
            QDir().mkpath(folder);
            qputenv(name, folder.toLocal8Bit());
        }
        QDir().mkpath(downloads());
        AppEnvironment environment = AppEnvironment::standard();
        environment.secrets = std::make_shared<MemorySecretStore>();
        model = AppModel::create(std::move(environment));
        AppSettings settings = model->settings();
        settings.downloadFolderPath = downloads();
        model->setSettings(settings);
        shell = std::make_unique<AppModelShell>(model);
        windows = makeAppWindowManager(model, *shell, prompter);
        // Closing the last window between the runs must not end the program.
        windows->setQuitAction([] {});
    }

    ~Application()
    {
        windows.reset();
        shell.reset();
        model.reset();
        waitFor([] { return false; }, std::chrono::milliseconds(300));
    }

    QString downloads() const { return root.filePath(QStringLiteral("Downloads")); }
};

// Opens the server's browser window and answers its prompts; the window, or null.
inline BrowserWindow* openConnected(Application& app, const ServerConfig& config, const QString& password)
{
    if (!KestrovaTest::runTask(app.model->save(config, std::nullopt, std::nullopt))) {
        std::fprintf(stderr, "the server could not be saved\n");
        return nullptr;
    }
    auto* window = qobject_cast<BrowserWindow*>(app.windows->openBrowserWindow(config.id));
    if (!window)
        return nullptr;
    bool typedPassword = false;
    const bool connected = waitFor([&] {
        using Screen = BrowserWindow::Screen;
        if (window->screen() == Screen::failure)
            return true;
        if (auto* prompt = stageContent<PasswordPrompt>(*window);
            prompt && !typedPassword && window->screen() == Screen::password && prompt->isVisible()) {
            typedPassword = true;
            prompt->secretField()->setText(password);
            pressKey(prompt->secretField(), Qt::Key_Return);
        }
        if (auto* prompt = stageContent<TrustPrompt>(*window);
            prompt && window->screen() == Screen::trust && prompt->isVisible())
            pressKey(window, Qt::Key_Return); // a first meeting: Return trusts and connects
        return window->screen() == Screen::browser && window->browserView() && window->browserView()->isVisible();
    });
    if (!connected || window->screen() != BrowserWindow::Screen::browser) {
        std::fprintf(stderr, "the browser window did not connect\n");
        return nullptr;
    }
    return window;
}

// The first line of a run: the platform the windows draw on, and how busy the machine was.
inline void printPlatformAndLoad()
{
    std::printf("platform %s, load average at start: ", qPrintable(QGuiApplication::platformName()));
    if (QFile load(QStringLiteral("/proc/loadavg")); load.open(QIODevice::ReadOnly))
        std::printf("%s", load.readLine().constData());
    std::fflush(stdout);
}

} // namespace KestrovaBenchmark
