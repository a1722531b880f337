/*
 * Puts the file browser of one connection together and keeps it in step with its BrowserModel.
 * Input from the table, strip, toolbar, keys and menus becomes calls on the model; the model's
 * change signals then lead to the refresh methods, which read the model again and repaint. Widgets
 * are therefore not updated directly after a command. The table must be filled before the status
 * text is made, because the visible count is read from its rows. Dialogs and the preview belong to
 * the window rather than this view, so their callbacks hold the model weakly.
 */
#include "KestrovaFTP/Views/BrowserView.h"

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Models/BrowserModel.h"
#include "KestrovaFTP/Models/FileLauncher.h"
#include "KestrovaFTP/Views/BrowserBars.h"
#include "KestrovaFTP/Views/BrowserIcons.h"
#include "KestrovaFTP/Views/BrowserMenus.h"
#include "KestrovaFTP/Views/BrowserStatusTexts.h"
#include "KestrovaFTP/Views/FileTableView.h"
#include "KestrovaFTP/Views/GetInfoSheet.h"
#include "KestrovaFTP/Views/NameSheet.h"
#include "KestrovaFTP/Views/PromptTexts.h"
#include "KestrovaFTP/Views/QuickLookWindow.h"
#include "KestrovaFTP/Views/TableGestures.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/TranscriptView.h"
#include "KestrovaFTP/Views/UploadPicker.h"

namespace Kestrova {

namespace {

// The title doubles as the object name, and toolbarAction() finds the action by it. Renaming a
// button here means changing the lookups in refreshToolBar() and bindKeys() as well.
QAction* makeAction(QToolBar* bar, const QString& title, const QString& iconName, const QString& help)
{
    QAction* action = bar->addAction(BrowserIcons::named(iconName), title);
    action->setToolTip(help);
    action->setObjectName(title);
    return action;
}

} // namespace

// The argument is moved into browser_, so everything after that reads browser_ and not the
// parameter. Members are initialized in the order of their declaration: browser_ has to stay
// declared ahead of strip_ and statusBar_, whose initializers read its config. The toolbar and the
// filter field start without a parent.
BrowserView::BrowserView(std::shared_ptr<BrowserModel> browser, BrowserHooks hooks, QWidget* parent)
    : QWidget(parent),
      browser_(std::move(browser)),
      hooks_(std::move(hooks)),
      strip_(new LocationStrip(browser_->config().serverProtocol, browser_->config().host, this)),
      table_(new FileTableView(this)),
      transcriptArea_(new QWidget(this)),
      statusBar_(new BrowserStatusBar(browser_->config().serverProtocol, this)),
      toolBar_(new QToolBar(QStringLiteral("Browser"))),
      filterField_(new QLineEdit)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(strip_);
    // The stretch of 1 gives the table the spare height; the strip, transcript area and status bar
    // get none of it.
    layout->addWidget(table_, 1);
    // The area and its layout exist from the start, holding just the divider. setTranscriptShown()
    // later adds the pane to this same layout and takes it out again.
    auto* transcriptLayout = new QVBoxLayout(transcriptArea_);
    transcriptLayout->setContentsMargins(0, 0, 0, 0);
    transcriptLayout->setSpacing(0);
    auto* divider = new QWidget(transcriptArea_);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    // The line is a one-pixel widget filled with its Window color, here the text color at 18
    // percent, so it follows the palette in force when the view is built.
    dividerPalette.setColor(QPalette::Window, Theme::withOpacity(palette().color(QPalette::WindowText), 0.18));
    divider->setPalette(dividerPalette);
    transcriptLayout->addWidget(divider);
    transcriptArea_->setMinimumHeight(100);
    transcriptArea_->setMaximumHeight(260);
    transcriptArea_->hide();
    layout->addWidget(transcriptArea_);
    layout->addWidget(statusBar_);

    filterField_->setPlaceholderText(QStringLiteral("Filter this folder"));
    filterField_->setClearButtonEnabled(true);
    filterField_->setMaximumWidth(220);
    filterField_->setAccessibleName(QStringLiteral("Filter this folder"));
    filterField_->setText(browser_->filter());
    buildToolBar();

    BrowserModel* model = browser_.get();
    // textEdited reports typing but not setText(), so the handler below can write the model's
    // filter into the field without sending it back to the model.
    connect(filterField_, &QLineEdit::textEdited, this, [model](const QString& text) { model->setFilter(text); });
    connect(model, &BrowserModel::filterChanged, this, [this] {
        // While the user types, the field already holds the new text. Setting it again would move
        // the cursor to the end in the middle of a word, so only a filter changed from elsewhere
        // is written.
        if (filterField_->text() != browser_->filter())
            filterField_->setText(browser_->filter());
        refreshRows();
    });
    connect(model, &BrowserModel::itemsChanged, this, &BrowserView::refreshRows);
    connect(model, &BrowserModel::sortOrderChanged, this, &BrowserView::refreshRows);
    // The toolbar depends on the settings too: the tooltip of Download is built from the name of
    // the download folder.
    connect(&browser_->app(), &AppModel::settingsChanged, this, [this] {
        refreshRows();
        refreshToolBar();
    });
    connect(model, &BrowserModel::selectionChanged, this, [this] {
        table_->setSelectedPaths(browser_->selection());
        refreshStatus();
        refreshToolBar();
        focusChanged();
    });
    connect(model, &BrowserModel::pathChanged, this, [this] {
        strip_->setPath(browser_->path());
        table_->setDropText(FileTableTexts::dropHighlightText(browser_->path()));
        refreshToolBar();
        focusChanged();
    });
    // Loading affects more than the busy sign: the empty-folder message is held back until it
    // ends, so the rows are refreshed and the status text with them.
    connect(model, &BrowserModel::isLoadingChanged, this, [this] {
        refreshRows();
    });
    connect(model, &BrowserModel::statusChanged, this, &BrowserView::refreshStatus);
    connect(model, &BrowserModel::backStackChanged, this, [this] {
        refreshToolBar();
        focusChanged();
    });
    connect(model, &BrowserModel::forwardStackChanged, this, [this] {
        refreshToolBar();
        focusChanged();
    });
    connect(model, &BrowserModel::actionErrorChanged, this, &BrowserView::showActionError);
    connect(model, &BrowserModel::quickLookPathChanged, this, &BrowserView::showQuickLook);
    // The queue is optional. Without one the count stays at the 0 that activeTransfers() returns,
    // and no signal is awaited.
    if (hooks_.queue)
        connect(hooks_.queue, &TransferQueue::activeCountChanged, this, [this](int count) {
            statusBar_->setActiveTransfers(count);
            refreshToolBar();
        });

    connect(strip_, &LocationStrip::crumbPressed, this, [model](const QString& path) { model->navigate(path, true); });
    connect(statusBar_, &BrowserStatusBar::transfersRequested, this, &BrowserView::openTransfers);

    connect(table_, &FileTableView::selectionEdited, this, [model](const QSet<QString>& paths) {
        model->setSelection(paths);
    });
    connect(table_, &FileTableView::sortRequested, this, [model](FileColumn column) {
        model->setSortOrder(TableGestures::afterHeaderClick(model->sortOrder(), column));
    });
    // Opening wins over downloading: the list of downloads is looked at only when there is no item
    // to open, and if both are missing the gesture does nothing.
    connect(table_, &FileTableView::primaryAction, this, [model](const QStringList& paths) {
        const TableGestures::PrimaryAction action = TableGestures::primaryAction(model->items(), paths);
        if (action.open)
            model->open(*action.open);
        else if (!action.download.empty())
            model->download(action.download);
    });
    connect(table_, &FileTableView::contextMenuWanted, this, [this](const QStringList& paths, const QPoint& at) {
        contextMenuFor(paths)->popup(at);
    });
    // The key handlers return false when the selection offers no target, and true once the model
    // has been asked to act. Each works out its target at the key press, from the selection of
    // that moment.
    table_->spaceHandler = [model] {
        const std::optional<RemoteItem> target = TableGestures::spaceKeyTarget(model->selectedItems());
        if (!target)
            return false;
        model->quickLook(*target);
        return true;
    };
    table_->returnHandler = [model] {
        const std::optional<RemoteItem> target = TableGestures::returnKeyTarget(model->selectedItems());
        if (!target)
            return false;
        model->open(*target);
        return true;
    };
    // Only the local files among the dropped URLs count. A drop without any is turned down with
    // false, before an upload starts or the transfers are opened.
    table_->dropHandler = [this, model](const QList<QUrl>& urls) {
        const QStringList files = TableGestures::droppedLocalFiles(urls);
        if (files.isEmpty())
            return false;
        model->upload(files);
        openTransfers();
        return true;
    };
    // The fetch hook is read when a drag starts, not when this handler is installed.
    table_->dragDataProvider = [this](const std::vector<RemoteItem>& items) -> QMimeData* {
        return RemoteFileMimeData::make(items, hooks_.fetchDraggedFile);
    };

    // The signals connected above report changes only, so the state the model already has is
    // pushed into the widgets once by hand. This has to come after buildToolBar(), since
    // refreshToolBar() expects its actions to exist.
    strip_->setPath(browser_->path());
    table_->setDropText(FileTableTexts::dropHighlightText(browser_->path()));
    statusBar_->setActiveTransfers(activeTransfers());
    refreshRows();
    refreshToolBar();
    bindKeys();
    table_->setFocus(Qt::OtherFocusReason);
}

// Widget shortcuts fire only while their own widget has the focus. That keeps Backspace in the
// filter field a normal deletion, and leaves Escape outside the field to whoever else wants it.
void BrowserView::bindKeys()
{
    // The keys a Linux file manager uses that are not menu commands: Backspace in the table
    // goes to the enclosing folder, Find puts the cursor in the filter, and Escape there
    // clears it. The menu bar's commands carry their own desktop keys.
    auto* up = new QShortcut(QKeySequence(Qt::Key_Backspace), table_, nullptr, nullptr, Qt::WidgetShortcut);
    // Going through the toolbar action reuses its enabled state, so Backspace does nothing where
    // Enclosing Folder is disabled.
    connect(up, &QShortcut::activated, this, [this] {
        if (QAction* enclosing = toolbarAction(QStringLiteral("Enclosing Folder")); enclosing && enclosing->isEnabled())
            enclosing->trigger();
    });
    // The filter sits in the window's toolbar, outside this view: the key serves the window.
    for (const QKeySequence& find : QKeySequence::keyBindings(QKeySequence::Find)) {
        // A platform can bind several keys to Find, and each one gets a shortcut of its own.
        auto* focusFilter = new QShortcut(find, this, nullptr, nullptr, Qt::WindowShortcut);
        connect(focusFilter, &QShortcut::activated, this, [this] {
            filterField_->setFocus(Qt::ShortcutFocusReason);
            filterField_->selectAll();
        });
    }
    auto* clearFilter = new QShortcut(QKeySequence(Qt::Key_Escape), filterField_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(clearFilter, &QShortcut::activated, this, [this] {
        filterField_->clear();
        // clear() does not emit textEdited, so the handler that normally passes typing to the
        // model stays silent. Without this call the field would be empty and the rows still
        // filtered.
        browser_->setFilter(QString());
    });
}

BrowserView::~BrowserView()
{
    // The toolbar and its filter field sit in the window's tool area; they go with the view,
    // unless the window has already taken them down with itself.
    delete toolBar_.data();
    // The preview window's parent is the window, so it would outlive this view if it were not
    // scheduled for deletion here.
    if (quickLook_)
        quickLook_->deleteLater();
}

// Actions appear in the order they are made. Their enabled states, and the tooltips left empty
// here for Download and Transcript, are filled in by refreshToolBar(), which must run once this is
// done.
void BrowserView::buildToolBar()
{
    toolBar_->setObjectName(QStringLiteral("browserToolBar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar_->setIconSize(QSize(18, 18));
    BrowserModel* model = browser_.get();

    connect(makeAction(toolBar_, QStringLiteral("Back"), QStringLiteral("go-previous"), QStringLiteral("Back")),
        &QAction::triggered, this, [this] { goBack(); });
    connect(makeAction(toolBar_, QStringLiteral("Forward"), QStringLiteral("go-next"), QStringLiteral("Forward")),
        &QAction::triggered, this, [this] { goForward(); });
    connect(makeAction(toolBar_, QStringLiteral("Enclosing Folder"), QStringLiteral("go-up"), QStringLiteral("Enclosing folder")),
        &QAction::triggered, this, [this] { goUp(); });

    folderMenu_ = new QMenu(QStringLiteral("Path"), this);
    folderMenu_->setAccessibleName(QStringLiteral("Path"));
    // The entries depend on the current path, so they are rebuilt each time the menu is about to
    // open; a path change by itself does not touch them.
    connect(folderMenu_, &QMenu::aboutToShow, this, &BrowserView::refreshFolderMenu);
    refreshFolderMenu();
    auto* folderButton = new QToolButton(toolBar_);
    folderButton->setIcon(BrowserIcons::named(QStringLiteral("folder")));
    folderButton->setMenu(folderMenu_);
    // The button has no action of its own, so a plain press opens the menu at once.
    folderButton->setPopupMode(QToolButton::InstantPopup);
    folderButton->setToolTip(QStringLiteral("Jump to a parent folder, or type a path"));
    folderButton->setAccessibleName(QStringLiteral("Path"));
    toolBar_->addWidget(folderButton);
    toolBar_->addSeparator();

    connect(makeAction(toolBar_, QStringLiteral("Refresh"), QStringLiteral("view-refresh"), QStringLiteral("Refresh this folder")),
        &QAction::triggered, this, [this] { reload(); });
    connect(makeAction(toolBar_, QStringLiteral("New Folder"), QStringLiteral("folder-new"), QStringLiteral("New folder")),
        &QAction::triggered, this, [this] { presentSheet(BrowserSheet::newFolder); });
    connect(makeAction(toolBar_, QStringLiteral("Upload"), QStringLiteral("document-send"),
                QStringLiteral("Upload files or folders")),
        &QAction::triggered, this, [this] { presentSheet(BrowserSheet::upload); });
    // This button also brings up the transfers. downloadSelection() starts the same download but
    // leaves that to its caller.
    connect(makeAction(toolBar_, QStringLiteral("Download"), QStringLiteral("document-save"), QString()),
        &QAction::triggered, this, [this, model] {
            model->download(model->selectedItems());
            openTransfers();
        });
    connect(makeAction(toolBar_, QStringLiteral("Edit"), QStringLiteral("document-edit"),
                QStringLiteral("Edit with your external editor; saving uploads it")),
        &QAction::triggered, this, [this] { editFirstSelected(); });
    connect(makeAction(toolBar_, QStringLiteral("Get Info"), QStringLiteral("dialog-information"),
                QStringLiteral("Size, dates and permissions")),
        &QAction::triggered, this, [this] { presentSheet(BrowserSheet::info); });
    connect(makeAction(toolBar_, QStringLiteral("Mirror"), QStringLiteral("emblem-synchronizing"),
                QStringLiteral("Mirror a folder between this computer and the server")),
        &QAction::triggered, this, [this] { presentSheet(BrowserSheet::mirror); });
    QAction* transcript = makeAction(toolBar_, QStringLiteral("Transcript"), QStringLiteral("utilities-terminal"), QString());
    transcript->setCheckable(true);
    // A checkable action has already flipped its check mark when triggered arrives. The handler
    // goes by transcriptShown_ instead, and refreshToolBar() then sets the mark from it.
    // setChecked() does not emit triggered, so this does not run again.
    connect(transcript, &QAction::triggered, this, [this] { setTranscriptShown(!transcriptShown_); });
    connect(makeAction(toolBar_, QStringLiteral("Transfers"), QStringLiteral("network-transmit-receive"),
                QStringLiteral("Show transfers")),
        &QAction::triggered, this, &BrowserView::openTransfers);

    // The expanding blank takes up the free width and so pushes the filter field to the far end of
    // the toolbar.
    auto* spacer = new QWidget(toolBar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar_->addWidget(spacer);
    // The toolbar takes ownership of the field here, which is why the destructor deletes the
    // toolbar alone.
    toolBar_->addWidget(filterField_);
}

// Matches the exact title given to makeAction(). Separators and embedded widgets are passed over,
// as their actions carry no such name. An unknown title gives null, yet refreshToolBar() uses the
// result unchecked, so its titles have to match those in buildToolBar().
QAction* BrowserView::toolbarAction(const QString& title) const
{
    for (QAction* action : toolBar_->actions())
        if (action->objectName() == title)
            return action;
    return nullptr;
}

// The one path by which rows reach the table, whether the items, filter, sort order, settings or
// loading state changed. It ends with the status text, which depends on the rows just shown.
void BrowserView::refreshRows()
{
    table_->showRows(browser_->sharedItems(), browser_->visibleRows(), browser_->selection());
    // Counted after showRows(), so this is the number of rows now visible and not that of the
    // previous listing.
    const bool empty = table_->rows()->rowCount() == 0;
    // No empty message while loading: a folder whose listing is still on its way would otherwise
    // be announced as empty.
    table_->setEmptyState(empty && !browser_->isLoading()
            ? std::optional<FileTableTexts::EmptyState>(FileTableTexts::emptyState(browser_->filter()))
            : std::nullopt);
    // The header can mark a single column, so it shows the first comparator, the one that decides
    // before the others. With no sort order at all, the previous mark is left as it was.
    if (!browser_->sortOrder().isEmpty()) {
        const SortComparator& leading = browser_->sortOrder().front();
        table_->setSortIndicatorFor(TableGestures::columnOf(leading.key), leading.order == Qt::AscendingOrder);
    }
    refreshStatus();
}

// Needs the table's rows to be up to date. A status message from the model takes the place of the
// summary and also counts as busy, even when no listing is loading. Otherwise, 8 items with 5
// rows, no selection and no filter read "5 items · 3 hidden".
void BrowserView::refreshStatus()
{
    statusBar_->setBusy(browser_->isLoading() || browser_->status().has_value());
    if (browser_->status())
        statusBar_->setText(*browser_->status());
    else
        statusBar_->setText(BrowserStatusTexts::summary(table_->rows()->rowCount(),
            static_cast<std::int64_t>(browser_->items().size()), browser_->selection().size(), browser_->filter()));
}

// Collects everything the buttons depend on into one plain value, lets
// BrowserMenus::toolbarState() decide, and applies the answer. New rules for enabling a button
// belong there, and a new input needs its signal connected to this method in the constructor.
void BrowserView::refreshToolBar()
{
    BrowserMenus::ToolbarInputs inputs;
    inputs.hasBack = !browser_->backStack().isEmpty();
    inputs.hasForward = !browser_->forwardStack().isEmpty();
    inputs.path = browser_->path();
    inputs.selectedItems = browser_->selectedItems();
    // Just the last part of the path: "/home/me/Downloads" gives "Downloads".
    inputs.downloadFolderName = QFileInfo(browser_->app().settings().downloadFolder()).fileName();
    inputs.transcriptShown = transcriptShown_;
    inputs.activeTransfers = activeTransfers();
    const BrowserMenus::ToolbarState state = BrowserMenus::toolbarState(inputs);

    toolbarAction(QStringLiteral("Back"))->setEnabled(state.backEnabled);
    toolbarAction(QStringLiteral("Forward"))->setEnabled(state.forwardEnabled);
    toolbarAction(QStringLiteral("Enclosing Folder"))->setEnabled(state.enclosingFolderEnabled);
    QAction* download = toolbarAction(QStringLiteral("Download"));
    download->setEnabled(state.downloadEnabled);
    download->setToolTip(state.downloadHelp);
    toolbarAction(QStringLiteral("Edit"))->setEnabled(state.editEnabled);
    toolbarAction(QStringLiteral("Get Info"))->setEnabled(state.getInfoEnabled);
    QAction* transcript = toolbarAction(QStringLiteral("Transcript"));
    transcript->setToolTip(state.transcriptHelp);
    // Set from the field on every refresh, so the mark is also right when the pane was switched
    // from somewhere other than this button.
    transcript->setChecked(transcriptShown_);
    QAction* transfers = toolbarAction(QStringLiteral("Transfers"));
    transfers->setIcon(state.transfersActive
            ? BrowserIcons::tinted(QStringLiteral("network-transmit-receive"), Theme::kestrovaBlue())
            : BrowserIcons::named(QStringLiteral("network-transmit-receive")));
    // The same state is kept as a property, so it can be read from the action without comparing
    // icons.
    transfers->setProperty("active", state.transfersActive);
}

void BrowserView::refreshFolderMenu()
{
    // Clearing deletes the actions the menu owns, and their connections go with them, so repeated
    // rebuilding does not pile up handlers.
    folderMenu_->clear();
    BrowserModel* model = browser_.get();
    for (const BrowserMenus::FolderMenuEntry& entry : BrowserMenus::folderMenuEntries(browser_->path())) {
        // A single ampersand in an action's text marks a keyboard mnemonic and is not drawn.
        // Doubling it makes a folder named "R&D" show as "R&D" and not as "RD".
        QAction* action = folderMenu_->addAction(QString(entry.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // Copied because the entries are gone by the time the action is pressed; the handler needs
        // the untouched path, not the escaped title.
        const QString path = entry.path;
        connect(action, &QAction::triggered, this, [model, path] { model->navigate(path, true); });
    }
    folderMenu_->addSeparator();
    connect(folderMenu_->addAction(QStringLiteral("Go to Folder…")), &QAction::triggered, this,
        [this] { presentSheet(BrowserSheet::goTo); });
}

// Builds a fresh menu for the clicked paths, and the caller pops it up. The menu deletes itself on
// closing, so a caller must not keep the pointer. Paths that no longer match a listed item can
// leave fewer items than paths.
QMenu* BrowserView::contextMenuFor(const QStringList& paths)
{
    const std::vector<RemoteItem> items
        = BrowserMenus::itemsForPaths(browser_->items(), std::vector<QString>(paths.begin(), paths.end()));
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    BrowserModel* model = browser_.get();
    const QSet<QString> clicked(paths.begin(), paths.end());
    for (const BrowserMenus::ContextMenuEntry& entry : BrowserMenus::contextMenuEntries(items)) {
        using Action = BrowserMenus::ContextAction;
        if (entry.action == Action::separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        action->setObjectName(entry.title);
        const Action kind = entry.action;
        // Items and paths are captured by value: the menu acts on what was clicked, even if the
        // listing or the selection changes while it is open. The cases that use items.front() need
        // at least one item, so contextMenuEntries() must not offer them for an empty list.
        connect(action, &QAction::triggered, this, [this, model, kind, items, clicked] {
            switch (kind) {
            case Action::newFolder:
                presentSheet(BrowserSheet::newFolder);
                break;
            case Action::uploadFiles:
                presentSheet(BrowserSheet::upload);
                break;
            case Action::refresh:
                model->reload();
                break;
            case Action::open:
                model->open(items.front());
                break;
            case Action::editExternally:
                model->edit(items.front());
                break;
            case Action::quickLook:
                model->quickLook(items.front());
                break;
            case Action::download:
                model->download(items);
                openTransfers();
                break;
            case Action::downloadTo:
                chooseDownloadFolder(items);
                break;
            case Action::getInfo:
                // The info, rename and delete dialogs take their items from the model's selection
                // and not from this menu. The clicked paths must become the selection before the
                // dialog is requested, or it would deal with whatever was selected earlier.
                model->setSelection(clicked);
                presentSheet(BrowserSheet::info);
                break;
            case Action::rename:
                model->setSelection(clicked);
                presentSheet(BrowserSheet::rename);
                break;
            case Action::copyWebAddress:
                copyAddress(items.front());
                break;
            case Action::deleteItems:
                model->setSelection(clicked);
                presentSheet(BrowserSheet::remove);
                break;
            case Action::separator:
                break;
            }
        });
    }
    return menu;
}

// Prefers the web address and falls back to the server address when the item has none. Full
// encoding keeps the copied link in one piece: a space in a name becomes %20.
void BrowserView::copyAddress(const RemoteItem& item)
{
    const std::optional<QUrl> web = browser_->webURL(item);
    QGuiApplication::clipboard()->setText(web ? web->toString(QUrl::FullyEncoded) : browser_->serverURL(item));
}

// Takes the items by value, because open() returns at once and the download starts later, when a
// folder is chosen. Cancelling emits no fileSelected, so nothing happens then. The chosen folder
// applies to this download alone; the setting is only read, as the starting place.
void BrowserView::chooseDownloadFolder(std::vector<RemoteItem> items)
{
    auto* dialog = new QFileDialog(window(), QStringLiteral("Download To"), browser_->app().settings().downloadFolder());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Download Here"));
    dialog->setWindowModality(Qt::WindowModal);
    std::weak_ptr<BrowserModel> weak = browser_;
    connect(dialog, &QFileDialog::fileSelected, this, [this, weak, items](const QString& folder) {
        if (auto model = weak.lock()) {
            model->download(items, folder);
            openTransfers();
        }
    });
    dialog->open();
}

// The hook is optional; without it the request is dropped and the transfer itself is unaffected.
void BrowserView::openTransfers()
{
    if (hooks_.openTransfers)
        hooks_.openTransfers();
}

// Creates the sheet and connects its commit, but leaves showing it to presentSheet(). Null means
// there is nothing to show, either for a rename without a selection or for a case that does not
// ask for a name.
QDialog* BrowserView::makeNameSheet(BrowserSheet sheet)
{
    BrowserModel* model = browser_.get();
    std::weak_ptr<BrowserModel> weak = browser_;
    NameSheet* dialog = nullptr;
    switch (sheet) {
    case BrowserSheet::newFolder:
        dialog = new NameSheet(QStringLiteral("New Folder"), QStringLiteral("Folder name"), QStringLiteral("untitled folder"),
            QStringLiteral("Create"), window());
        connect(dialog, &NameSheet::committed, this, [weak](const QString& name) {
            if (auto browser = weak.lock())
                browser->makeFolder(name);
        });
        break;
    case BrowserSheet::rename: {
        const std::vector<RemoteItem> selected = model->selectedItems();
        // The selection emptied between the request and now: there is nothing to rename.
        if (selected.empty())
            return nullptr;
        // With several items selected, the first is the one renamed. It is copied, so the commit
        // applies to the item named in the title even if the selection has moved on since.
        const RemoteItem item = selected.front();
        dialog = new NameSheet(QStringLiteral("Rename “") + item.name + QStringLiteral("”"), QStringLiteral("New name"),
            item.name, QStringLiteral("Rename"), window());
        connect(dialog, &NameSheet::committed, this, [weak, item](const QString& name) {
            if (auto browser = weak.lock())
                browser->rename(item, name);
        });
        break;
    }
    case BrowserSheet::goTo:
        dialog = new NameSheet(QStringLiteral("Go to Folder"), QStringLiteral("Path, like /var/www or public_html"),
            model->path(), QStringLiteral("Go"), window());
        connect(dialog, &NameSheet::committed, this, [weak](const QString& typed) {
            // The typed text is resolved against the folder open at the commit, which may differ
            // from the path the sheet was filled with.
            if (auto browser = weak.lock())
                browser->navigate(RemotePath::resolve(typed, browser->path()), true);
        });
        break;
    default:
        break;
    }
    return dialog;
}

void BrowserView::presentSheet(BrowserSheet sheet)
{
    // One modal at a time.
    if (modal_)
        return;
    sheet_ = sheet;
    BrowserModel* model = browser_.get();
    std::weak_ptr<BrowserModel> weak = browser_;
    QWidget* shown = nullptr;
    switch (sheet) {
    case BrowserSheet::newFolder:
    case BrowserSheet::rename:
    case BrowserSheet::goTo:
        shown = makeNameSheet(sheet);
        break;
    // The sheet receives the items selected now. It looks up web addresses through a callback,
    // which answers with none once the model is gone, just as for an item without an address.
    case BrowserSheet::info: {
        auto* info = new GetInfoSheet(model->selectedItems(),
            [weak](const RemoteItem& item) -> std::optional<QString> {
                auto browser = weak.lock();
                if (!browser)
                    return std::nullopt;
                const std::optional<QUrl> url = browser->webURL(item);
                return url ? std::optional<QString>(url->toString(QUrl::FullyEncoded)) : std::nullopt;
            },
            window());
        connect(info, &GetInfoSheet::applyRequested, this,
            [weak](const std::vector<RemoteItem>& items, std::uint16_t mode, bool recursive) {
                if (auto browser = weak.lock())
                    browser->setPermissions(items, mode, recursive);
            });
        shown = info;
        break;
    }
    // The mirror sheet comes from a hook. If the hook is not set, `shown` stays null and the
    // request ends below without a dialog.
    case BrowserSheet::mirror:
        if (hooks_.makeMirrorSheet)
            shown = hooks_.makeMirrorSheet(browser_, window());
        break;
    case BrowserSheet::remove: {
        const PromptTexts::DeleteConfirmation texts = PromptTexts::deleteConfirmation(model->selectedItems());
        auto* box = new QMessageBox(QMessageBox::Warning, texts.title, texts.title, QMessageBox::Cancel, window());
        box->setInformativeText(texts.message);
        QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        // Cancel is the default button, so pressing Enter straight away deletes nothing.
        box->setDefaultButton(QMessageBox::Cancel);
        connect(box, &QMessageBox::buttonClicked, this, [weak, remove](QAbstractButton* button) {
            if (button != remove)
                return;
            // The items selected at the moment of the press.
            if (auto browser = weak.lock())
                browser->deleteItems(browser->selectedItems());
        });
        shown = box;
        break;
    }
    case BrowserSheet::upload: {
        auto* picker = new UploadPicker(window());
        connect(picker, &UploadPicker::chosen, this, [this, weak](const QStringList& paths) {
            if (auto browser = weak.lock()) {
                browser->upload(paths);
                openTransfers();
            }
        });
        shown = picker;
        break;
    }
    }
    // sheet_ was set before it was known whether a dialog would come of it, so it is taken back
    // here; otherwise it would name a modal that is not on screen.
    if (!shown) {
        sheet_.reset();
        return;
    }
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->setWindowModality(Qt::WindowModal);
    modal_ = shown;
    connect(shown, &QObject::destroyed, this, &BrowserView::modalClosed);
    // open() exists only on dialogs. The mirror hook may hand back some other kind of widget,
    // which is simply shown.
    if (auto* dialog = qobject_cast<QDialog*>(shown)) {
        connect(dialog, &QDialog::finished, this, &BrowserView::modalClosed);
        dialog->open();
    } else {
        shown->show();
    }
}

void BrowserView::modalClosed()
{
    // The closed modal goes later (it may be the sender); the next one can open at once.
    modal_ = nullptr;
    sheet_.reset();
}

void BrowserView::showActionError()
{
    // Also reached when the error is cleared, which leaves nothing to show. While an alert is up,
    // a second one is not stacked on top of it.
    const std::optional<QString>& error = browser_->actionError();
    if (!error || errorAlert_)
        return;
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("KestrovaFTP"), *error, QMessageBox::Ok, window());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    std::weak_ptr<BrowserModel> weak = browser_;
    connect(alert, &QMessageBox::finished, this, [this, weak] {
        if (auto browser = weak.lock()) {
            browser->setActionError(std::nullopt);
            // An error that arrived while this alert was up is shown next.
            QMetaObject::invokeMethod(this, &BrowserView::showActionError, Qt::QueuedConnection);
        }
    });
    errorAlert_ = alert;
    alert->open();
}

// The model's quickLookPath decides whether the preview is open: a path shows the file, no path
// closes the window. When the user closes the window, the path is cleared in turn, so the model
// does not go on naming a file nobody sees.
void BrowserView::showQuickLook()
{
    const std::optional<QString>& path = browser_->quickLookPath();
    if (!path) {
        if (quickLook_)
            quickLook_->close();
        return;
    }
    // Built at the first preview and then reused, so its callbacks are connected once and later
    // files appear in the same window.
    if (!quickLook_) {
        quickLook_ = new QuickLookWindow(window());
        std::weak_ptr<BrowserModel> weak = browser_;
        quickLook_->opener = [weak](const QString& localPath) {
            if (auto browser = weak.lock())
                browser->app().launcher().openWithDefaultApplication(localPath);
        };
        connect(quickLook_, &QuickLookWindow::closed, this, [weak] {
            if (auto browser = weak.lock())
                browser->setQuickLookPath(std::nullopt);
        });
    }
    quickLook_->showFile(*path);
}

// Asking for the state already in force does nothing, so repeated calls neither add a second pane
// nor empty the one on screen.
void BrowserView::setTranscriptShown(bool shown)
{
    if (transcriptShown_ == shown)
        return;
    // Set ahead of the calls at the end: refreshToolBar() and focusState() both read this field.
    transcriptShown_ = shown;
    if (shown) {
        // A new pane each time: it starts empty and fills at its first poll.
        transcript_ = new TranscriptView(browser_->transcript(), transcriptArea_);
        transcriptArea_->layout()->addWidget(transcript_);
        transcriptArea_->show();
    } else {
        transcriptArea_->hide();
        // Deleting the pane also removes it from the area and its layout, so the next showing
        // starts with the divider alone.
        delete transcript_;
        transcript_ = nullptr;
    }
    refreshToolBar();
    focusChanged();
}

int BrowserView::activeTransfers() const
{
    return hooks_.queue ? hooks_.queue->activeCount() : 0;
}

// Tells listeners that what focusState() returns may have changed. It is called for the selection,
// the path, both history stacks and the transcript, the values that state is made of; a new field
// there needs a matching call.
void BrowserView::focusChanged()
{
    BrowserFocusNotifier::instance().notifyChanged();
}

// A snapshot taken from the model on each call and not cached. `connected` is simply true, because
// a view exists only with a browser behind it.
BrowserFocusState BrowserView::focusState() const
{
    BrowserFocusState state;
    state.connected = true;
    const std::vector<RemoteItem> selected = browser_->selectedItems();
    state.selectedCount = static_cast<int>(selected.size());
    // False for an empty selection as well, so it must not be read as "a folder is selected";
    // selectedCount tells the two apart.
    state.firstSelectedIsFile = !selected.empty() && !selected.front().isDirectoryLike();
    state.canGoBack = !browser_->backStack().isEmpty();
    state.canGoForward = !browser_->forwardStack().isEmpty();
    state.path = browser_->path();
    state.transcriptShown = transcriptShown_;
    return state;
}

void BrowserView::downloadSelection()
{
    browser_->download(browser_->selectedItems());
}

// When several items are selected, only the first is edited. The check covers callers that do not
// go through the disabled state of the toolbar button.
void BrowserView::editFirstSelected()
{
    const std::vector<RemoteItem> selected = browser_->selectedItems();
    if (!selected.empty())
        browser_->edit(selected.front());
}

void BrowserView::openFirstSelected()
{
    const std::vector<RemoteItem> selected = browser_->selectedItems();
    if (!selected.empty())
        browser_->open(selected.front());
}

// This and the next three methods only ask the model. The strip, rows and buttons follow when its
// change signals arrive, so nothing is refreshed here.
void BrowserView::goBack()
{
    browser_->goBack();
}

void BrowserView::goForward()
{
    browser_->goForward();
}

void BrowserView::goUp()
{
    browser_->goUp();
}

void BrowserView::reload()
{
    browser_->reload();
}

// None has two causes here: nothing is selected, or the first selected item has no web address.
std::optional<QUrl> BrowserView::firstSelectedWebAddress() const
{
    const std::vector<RemoteItem> selected = browser_->selectedItems();
    if (selected.empty())
        return std::nullopt;
    return browser_->webURL(selected.front());
}

// Unlike the web address, this one is missing only when the selection is empty.
std::optional<QString> BrowserView::firstSelectedServerAddress() const
{
    const std::vector<RemoteItem> selected = browser_->selectedItems();
    if (selected.empty())
        return std::nullopt;
    return browser_->serverURL(selected.front());
}

} // namespace Kestrova
