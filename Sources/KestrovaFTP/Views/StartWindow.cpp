/*
 * Runs the window from which a server is chosen, edited, deleted or opened. The selection lives in
 * the list and the server data in the model; when either reports a change, refresh() works out
 * again which page and which footer buttons are shown. The Connect button, Return, a request from
 * the list and an accepted editor answer all end in connectTo(), which announces a server id.
 * Problems share one path too: whether raised here or by the model, showProblemIfAny() puts them
 * in a single alert once the window is visible.
 */
#include "KestrovaFTP/Views/StartWindow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Views/ServerEditorSheet.h"
#include "KestrovaFTP/Views/ShortcutList.h"
#include "KestrovaFTP/Views/ShortcutListRules.h"
#include "KestrovaFTP/Views/ThemeButtons.h"
#include "KestrovaFTP/Views/ThemeIcons.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/ThemeSurfaces.h"

namespace Kestrova {

namespace {

QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour)
{
    auto* result = new QLabel(text);
    QFont font = result->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
    return result;
}

// The footer's band: deep space at 55 % with a faint line along its top.
class FooterBand final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::withOpacity(Theme::deepSpace(), 0.55));
        painter.fillRect(QRect(0, 0, width(), 1), Theme::withOpacity(Qt::white, 0.07));
    }
};

// The empty state's symbol: a rack of servers filled with the swirl gradient.
class RackSymbol final : public QWidget {
public:
    RackSymbol() { setFixedSize(44, 40); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Spans the whole widget, so the three units share one sweep of colour rather than each
        // starting it again.
        const QLinearGradient fill = Theme::gradientIn(Theme::swirl(), QRectF(rect()));
        painter.setPen(QPen(QBrush(fill), 1.6));
        painter.setBrush(Qt::NoBrush);
        for (int unit = 0; unit < 3; ++unit) {
            // Units start at 3, 15 and 27, each 10 high with a gap of 2. The last ends at 37,
            // which leaves room for the pen inside the 40 high widget.
            const QRectF box(3, 3 + unit * 12.0, 38, 10);
            painter.drawRoundedRect(box, 2.5, 2.5);
            painter.setBrush(QBrush(fill));
            painter.drawEllipse(QPointF(box.right() - 6, box.center().y()), 1.6, 1.6);
            // Switched off again so that the next unit is drawn as an outline, not filled.
            painter.setBrush(Qt::NoBrush);
        }
    }
};

} // namespace

StartWindow::StartWindow(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model))
{
    setWindowTitle(QStringLiteral("Shortcuts"));
    setMinimumSize(520, 520);
    resize(600, 640);
    // The start window is always drawn dark, whatever the desktop's appearance.
    setPalette(Theme::darkStagePalette(palette()));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new Theme::SpaceBackground(1.0);
    outer->addWidget(backdrop);
    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    middle_ = new QStackedWidget;
    list_ = new ShortcutList(model_);
    // The order of adding fixes the page numbers: 0 is the list, 1 the empty state. refresh() and
    // showsEmptyState() use these numbers directly.
    middle_->addWidget(list_);
    middle_->addWidget(buildEmptyState());
    column->addWidget(middle_, 1);
    column->addWidget(buildFooter());

    connect(list_, &ShortcutList::selectionChanged, this, &StartWindow::refresh);
    connect(list_, &ShortcutList::connectRequested, this, &StartWindow::connectTo);
    connect(list_, &ShortcutList::editRequested, this, [this](const ServerConfig& config, bool isNew) {
        ServerEditorRequest request;
        request.config = config;
        request.isNew = isNew;
        openEditor(request);
    });
    connect(list_, &ShortcutList::deleteRequested, this, &StartWindow::confirmDelete);
    connect(model_.get(), &AppModel::shortcutsChanged, this, &StartWindow::refresh);
    connect(model_.get(), &AppModel::recentsChanged, this, &StartWindow::refresh);
    connect(model_.get(), &AppModel::launchProblemChanged, this, &StartWindow::showProblemIfAny);
    // Has to come last: refresh() touches the stack, the list and the footer buttons, which are
    // all made above.
    refresh();
}

QWidget* StartWindow::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 24, 24, 16);
    row->setSpacing(14);
    row->addWidget(new Theme::KestrovaMark(68, true));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addStretch();
    texts->addWidget(new Theme::Wordmark(26));
    texts->addWidget(label(QStringLiteral("Secure file transfer for your servers"), 13, QFont::Normal, Theme::steel()));
    texts->addStretch();
    // The texts were added to a layout that had no widget yet; joining the header's row is what
    // makes them children of the header.
    row->addLayout(texts);
    row->addStretch();
    return header;
}

QWidget* StartWindow::buildEmptyState()
{
    auto* empty = new QWidget;
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(10);
    column->addStretch();
    auto* symbol = new RackSymbol;
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(label(QStringLiteral("No servers yet"), 17, QFont::DemiBold, Qt::white), 0, Qt::AlignHCenter);
    auto* explanation = label(QStringLiteral("Save the servers you use and connect with a double-click.\n"
                                             "Passwords stay in your keyring."),
        13, QFont::Normal, Theme::steel());
    explanation->setAlignment(Qt::AlignCenter);
    column->addWidget(explanation, 0, Qt::AlignHCenter);
    emptyNewShortcut_ = new Theme::PrimaryButton(QStringLiteral("New Shortcut\u2026"));
    connect(emptyNewShortcut_, &QPushButton::clicked, this, &StartWindow::newShortcut);
    column->addSpacing(6);
    column->addWidget(emptyNewShortcut_, 0, Qt::AlignHCenter);
    column->addStretch();
    return empty;
}

QWidget* StartWindow::buildFooter()
{
    auto* footer = new FooterBand;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(10);
    quickConnect_ = new Theme::GlassButton(Theme::icon(QStringLiteral("network-connect")), QStringLiteral("Quick Connect"));
    quickConnect_->setToolTip(QStringLiteral("Connect to a server without saving it (Ctrl+K)"));
    edit_ = new Theme::GlassButton(QStringLiteral("Edit"));
    connect_ = new Theme::PrimaryButton(Theme::icon(QStringLiteral("go-next")), QStringLiteral("Connect"));
    connect_->setToolTip(QStringLiteral("Open the selected server"));
    newShortcut_ = new Theme::PrimaryButton(Theme::icon(QStringLiteral("list-add")), QStringLiteral("New Shortcut"));
    newShortcut_->setToolTip(QStringLiteral("Save a new server (Ctrl+N)"));
    row->addWidget(quickConnect_);
    row->addStretch();
    row->addWidget(edit_);
    row->addWidget(connect_);
    row->addWidget(newShortcut_);

    connect(quickConnect_, &QPushButton::clicked, this, &StartWindow::quickConnect);
    connect(newShortcut_, &QPushButton::clicked, this, &StartWindow::newShortcut);
    connect(connect_, &QPushButton::clicked, this, [this] {
        if (const auto server = selected())
            connectTo(*server);
    });
    connect(edit_, &QPushButton::clicked, this, [this] {
        const auto server = selected();
        if (!server)
            return;
        ServerEditorRequest request;
        request.config = *server;
        // A recent server that isn't saved is edited as a new one, in line with the Save… text
        // that refresh() gives the button.
        request.isNew = !model_->isSaved(server->id);
        openEditor(request);
    });
    return footer;
}

const std::optional<QUuid>& StartWindow::selection() const
{
    return list_->selection();
}

void StartWindow::setSelection(std::optional<QUuid> selection)
{
    list_->setSelection(selection);
}

std::optional<ServerConfig> StartWindow::selected() const
{
    // Empty both when nothing is selected and when the model has no server for the selected id.
    return selection() ? model_->config(*selection()) : std::nullopt;
}

bool StartWindow::showsEmptyState() const
{
    return middle_->currentIndex() == 1;
}

void StartWindow::refresh()
{
    const auto& shortcuts = model_->shortcuts();
    // Unsaved recents alone keep the list up: with no shortcuts and one unsaved recent server page
    // 0 is shown, with neither of them page 1.
    const bool listShown = !shortcuts.isEmpty()
        || !ShortcutListRules::unsavedRecents(
                {model_->recents().begin(), model_->recents().end()}, {shortcuts.begin(), shortcuts.end()})
                .empty();
    middle_->setCurrentIndex(listShown ? 0 : 1);

    const auto server = selected();
    const bool saved = server && model_->isSaved(server->id);
    using ShortcutListRules::FooterAction;
    const FooterAction action = ShortcutListRules::footerAction(server, saved, listShown);
    // Both actions show the same pair of buttons; only the first one's text differs, Edit for a
    // saved server and Save… for an unsaved one.
    const bool editing = action == FooterAction::editAndConnect || action == FooterAction::saveAndConnect;
    edit_->setVisible(editing);
    connect_->setVisible(editing);
    newShortcut_->setVisible(action == FooterAction::newShortcut);
    edit_->setText(saved ? QStringLiteral("Edit") : QStringLiteral("Save\u2026"));
    edit_->setToolTip(saved ? QStringLiteral("Edit the selected shortcut") : QStringLiteral("Save this server as a shortcut"));
}

void StartWindow::newShortcut()
{
    ServerEditorRequest request;
    request.config = ShortcutListRules::defaultNewServer();
    openEditor(request);
}

void StartWindow::quickConnect()
{
    ServerEditorRequest request;
    request.config = ShortcutListRules::defaultNewServer();
    // Apart from this flag, the request starts from the same default server as in newShortcut().
    request.isQuickConnect = true;
    openEditor(request);
}

void StartWindow::openEditor(const ServerEditorRequest& request)
{
    if (editor_) {
        // A new request replaces the sheet that is up; the old one answers nobody.
        editor_->disconnect(this);
        // Comes after the disconnect, because closing could otherwise run the answer handler
        // below, which clears editor_ while the next line still needs it.
        editor_->close();
        editor_->deleteLater();
    }
    editor_ = new ServerEditorSheet(request, ServerEditorServices::of(model_), this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor_, &ServerEditorSheet::answered, this, [this](const std::optional<ServerConfig>& server) {
        // Cleared before connecting, so that editor() no longer returns a sheet that has answered.
        // An answer without a server opens nothing.
        editor_ = nullptr;
        if (server)
            connectTo(*server);
    });
    editor_->open();
}

void StartWindow::confirmDelete(const ServerConfig& config)
{
    // Keeps one question up at a time. The older box closes without deleting anything, as only its
    // Delete Shortcut button leads to removeShortcut().
    if (deleteConfirmation_)
        deleteConfirmation_->close();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("KestrovaFTP"),
        ShortcutListRules::deleteConfirmationTitle(config), QMessageBox::NoButton, this);
    box->setInformativeText(QStringLiteral("Its saved password is removed from your keyring. Nothing on the server is changed."));
    QPushButton* remove = box->addButton(QStringLiteral("Delete Shortcut"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The handler holds its own copy of the server, because the caller's reference may be gone by
    // the time the user answers.
    connect(remove, &QPushButton::clicked, this, [this, config] { removeShortcut(config); });
    deleteConfirmation_ = box;
    box->open();
}

// Takes the server by value: the coroutine can outlive the click handler that starts it, and a
// reference into that handler could dangle during the wait.
QCoro::Task<void> StartWindow::removeShortcut(ServerConfig config)
{
    // The shortcut leaves the list at once; the keyring's answer may take a while.
    QPointer<StartWindow> self(this);
    auto removing = model_->remove(config);
    const std::expected<void, QString> removed = co_await std::move(removing);
    // The window may be destroyed during the wait, so self is tested before a member is touched.
    // Success stays silent; a failure goes to the problem alert.
    if (self && !removed)
        setProblem(removed.error());
}

void StartWindow::connectTo(const ServerConfig& config)
{
    // The entry must be in place before the signal, which carries the id alone and may be acted on
    // at once. Connecting again with the same unsaved id overwrites the entry with the latest
    // settings.
    if (!model_->isSaved(config.id))
        model_->adHoc()[config.id] = config;
    emit openServerRequested(config.id);
}

void StartWindow::keyPressEvent(QKeyEvent* event)
{
    // Return anywhere in the window opens the selected server.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && selected()) {
        connectTo(*selected());
        return;
    }
    QWidget::keyPressEvent(event);
}

void StartWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A problem that arrived while the window was hidden was kept, not shown; this is where it
    // gets its turn.
    showProblemIfAny();
}

void StartWindow::setProblem(std::optional<QString> problem)
{
    problem_ = std::move(problem);
    showProblemIfAny();
}

void StartWindow::showProblemIfAny()
{
    // The window's own problem comes first; the model's launch problem is used when there is none.
    const std::optional<QString> message = problem_ ? problem_ : model_->launchProblem();
    if (!message || !isVisible())
        return;
    // A further problem replaces the text of the open alert instead of stacking a second one on
    // it.
    if (problemAlert_) {
        problemAlert_->setText(*message);
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("KestrovaFTP"), *message, QMessageBox::Ok, this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // However it is dismissed, both the window's problem and the launch problem are done.
    connect(alert, &QMessageBox::finished, this, [this] {
        // Reset before the model is told, since launchProblemChanged leads back into
        // showProblemIfAny(), which would find the old text still set.
        problem_.reset();
        model_->setLaunchProblem(std::nullopt);
    });
    // The guarded pointer empties itself once the closed alert is deleted, which lets the next
    // problem open a new one.
    problemAlert_ = alert;
    alert->open();
}

} // namespace Kestrova
