#include "KestrovaFTP/Views/BrowserWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Views/BrowserIcons.h"
#include "KestrovaFTP/Views/DragOutDownload.h"
#include "KestrovaFTP/Views/PasswordPrompt.h"
#include "KestrovaFTP/Views/StageScreens.h"
#include "KestrovaFTP/Views/TrustPrompt.h"

namespace Kestrova {

namespace {

QWidget* notFoundPlaceholder(QWidget* parent)
{
    auto* placeholder = new QWidget(parent);
    auto* layout = new QVBoxLayout(placeholder);
    layout->setSpacing(10);
    layout->addStretch(1);
    auto* icon = new QLabel(placeholder);
    icon->setPixmap(BrowserIcons::tinted(QStringLiteral("folder"), placeholder->palette().color(QPalette::PlaceholderText))
                        .pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Server Not Found"), placeholder);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* description = new QLabel(
        QStringLiteral("This connection isn't saved any more. Open it again from the Shortcuts window."), placeholder);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);
    QPalette descriptionPalette = description->palette();
    descriptionPalette.setColor(QPalette::WindowText, descriptionPalette.color(QPalette::PlaceholderText));
    description->setPalette(descriptionPalette);
    layout->addWidget(description);
    layout->addStretch(1);
    return placeholder;
}

} // namespace

BrowserWindow::Screen BrowserWindow::screenFor(const BrowserPhase& phase)
{
    switch (phase.kind()) {
    case BrowserPhase::Kind::idle:
    case BrowserPhase::Kind::connecting:
        return Screen::connecting;
    case BrowserPhase::Kind::needsPassword:
        return Screen::password;
    case BrowserPhase::Kind::needsTrust:
        return Screen::trust;
    case BrowserPhase::Kind::failed:
        return Screen::failure;
    case BrowserPhase::Kind::connected:
        return Screen::browser;
    }
    return Screen::none;
}

BrowserWindow::BrowserWindow(
    std::shared_ptr<AppModel> app, std::optional<QUuid> serverID, BrowserHooks hooks, QWidget* parent)
    : QMainWindow(parent), app_(std::move(app)), serverID_(std::move(serverID)), hooks_(std::move(hooks))
{
    setMinimumSize(640, 380);
    resize(920, 580);
    setCentralWidget(new QWidget(this));
}

BrowserWindow::~BrowserWindow() = default;

BrowserView* BrowserWindow::browserView() const
{
    return screen_ == Screen::browser ? static_cast<BrowserView*>(screenWidget_) : nullptr;
}

BrowserFocus* BrowserWindow::browserFocus()
{
    return browserView();
}

void BrowserWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!lookedUp_)
        findServer();
    route();
    if (browser_ && browser_->phase().is(BrowserPhase::Kind::idle))
        browser_->startConnect();
}

void BrowserWindow::closeEvent(QCloseEvent* event)
{
    // Stops an attempt in flight too, so a closed window never ends up logged in.
    if (browser_)
        browser_->disconnect();
    QMainWindow::closeEvent(event);
}

void BrowserWindow::findServer()
{
    lookedUp_ = true;
    if (!serverID_)
        return;
    const std::optional<ServerConfig> config = app_->config(*serverID_);
    if (!config)
        return;
    browser_ = BrowserModel::create(app_, *config);
    // A Linux title bar has one line: the server's name, then the folder shown as its subtitle.
    const QString name = config->displayName();
    // Only the connected browser view shows the folder.
    const auto showTitle = [this, name] {
        const QString path = browser_ && browser_->phase().kind() == BrowserPhase::Kind::connected ? browser_->path() : QString();
        setWindowTitle(path.isEmpty() ? name : name + QStringLiteral(" \u2014 ") + path);
    };
    showTitle();
    connect(browser_.get(), &BrowserModel::pathChanged, this, showTitle);
    connect(browser_.get(), &BrowserModel::phaseChanged, this, showTitle);
    if (!hooks_.fetchDraggedFile) {
        std::weak_ptr<BrowserModel> weak = browser_;
        hooks_.fetchDraggedFile = [weak](const RemoteItem& item) -> Result<QString> {
            auto browser = weak.lock();
            if (!browser)
                return fail(RemoteError::cancelled());
            DragOutServices services;
            std::shared_ptr<AppModel> app = browser->appPointer();
            services.makePreviewFolder = [app]() -> Result<QString> {
                const std::expected<QString, QString> root = app->previewCacheRoot();
                if (!root)
                    return fail(RemoteError::localFile(QStringLiteral("Can't create the preview folder: ") + root.error()));
                return BrowserModel::previewFolder(*root);
            };
            const ServerConfig server = browser->config();
            // Drag-outs borrow from the server's pool, never the window's browsing connection.
            services.pool = [app, server]() { return app->pool(server); };
            return waitForDraggedFile(item, std::move(services));
        };
    }
    connect(browser_.get(), &BrowserModel::phaseChanged, this, &BrowserWindow::route);
}

void BrowserWindow::route()
{
    if (!lookedUp_)
        return;
    const Screen wanted = browser_ ? screenFor(browser_->phase()) : Screen::notFound;
    // A new failure text or prompt message rebuilds the screen too; a connecting stage and a
    // connected view stay as they are.
    const bool samePhaseScreen = wanted == Screen::connecting || wanted == Screen::browser || wanted == Screen::notFound;
    if (wanted == screen_ && samePhaseScreen)
        return;
    showScreen(wanted);
}

void BrowserWindow::showScreen(Screen screen)
{
    // The old screen may be the sender of the very signal that brought the phase change (a
    // prompt's button, a confirmation's "Trust and Connect"), so it goes once control is back
    // in the event loop.
    const bool leavingBrowser = screen_ == Screen::browser;
    QWidget* old = takeCentralWidget();
    if (old) {
        old->hide();
        if (leavingBrowser)
            removeToolBar(static_cast<BrowserView*>(old)->toolBar());
        old->deleteLater();
    }
    // Building a screen can already reach browserView() (focus and menu updates); until the
    // new widget exists there is none, never the old screen's widget taken for the new kind.
    screenWidget_ = nullptr;
    screen_ = screen;
    screenWidget_ = buildScreen(screen);
    setCentralWidget(screenWidget_);
    if (auto* view = browserView()) {
        addToolBar(Qt::TopToolBarArea, view->toolBar());
        view->toolBar()->show();
    }
    BrowserFocusNotifier::instance().notifyChanged();
}

QWidget* BrowserWindow::buildScreen(Screen screen)
{
    BrowserModel* model = browser_.get();
    switch (screen) {
    case Screen::none:
        return new QWidget(this);
    case Screen::notFound:
        return notFoundPlaceholder(this);
    case Screen::connecting: {
        auto* stage = new ConnectingStage(browser_->config());
        connect(stage, &ConnectingStage::cancelRequested, this, [model] { model->cancelConnecting(); });
        return new StageView(stage, this);
    }
    case Screen::password: {
        auto* prompt = new PasswordPrompt(browser_->config(), browser_->phase().passwordMessage());
        std::shared_ptr<AppModel> app = app_;
        // Whether the typed secret can outlive the run: known from the keyring's last answer,
        // else asked now (the user takes longer to type than the keyring to answer).
        const auto showKeyring = [app, prompt] { prompt->showKeyringReachable(app->keyringReachable().value_or(true)); };
        showKeyring();
        connect(app.get(), &AppModel::keyringReachableChanged, prompt, showKeyring);
        app->checkKeyring();
        connect(prompt, &PasswordPrompt::submitted, this, [app, model](const Credentials& credentials, bool remember) {
            app->setCredentials(credentials, model->config(), remember);
            // The window's kept attempt, so the connecting stage's Cancel stops it.
            model->startConnect();
        });
        return new StageView(prompt, this);
    }
    case Screen::trust: {
        auto* prompt = new TrustPrompt(*browser_->phase().trustError(), browser_->config().host);
        connect(prompt, &TrustPrompt::trustAccepted, this, [model] { model->acceptTrust(); });
        connect(prompt, &TrustPrompt::cancelRequested, this, [model] { model->cancelConnecting(); });
        return new StageView(prompt, this);
    }
    case Screen::failure: {
        auto* card = new FailureCard(browser_->phase().failureText());
        connect(card, &FailureCard::retryRequested, this, [model] { model->startConnect(); });
        return new StageView(card, this);
    }
    case Screen::browser:
        return new BrowserView(browser_, hooks_, this);
    }
    return new QWidget(this);
}

} // namespace Kestrova
