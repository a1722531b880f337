/*
 * Shows the dialog that edits a server's settings and answers with the server to connect to, or
 * with nothing. The constructor builds the widgets; edited settings go into config_, the working
 * copy, and refresh derives visible rows, notes and button states from it. Two keyring checks run
 * alongside and refresh the sheet when they answer. commit validates, then stores through the
 * services or keeps typed secrets for the run, and ends in finish, which reject also uses. Code
 * that resumes after a wait must check that the sheet still exists.
 */
#include "KestrovaFTP/Views/ServerEditorSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "KestrovaFTP/Models/AppModel.h"

#include "KestrovaFTP/Views/ElidedLabel.h"
#include "KestrovaFTP/Views/PromptTexts.h"
#include "KestrovaFTP/Views/SheetStyle.h"
#include "KestrovaFTP/Views/ThemeButtons.h"
#include "KestrovaFTP/Views/ThemeMarks.h"

namespace Kestrova {

namespace {

// Named coroutines, not lambdas: they wait, and a lambda's captures would be gone by then.
QCoro::Task<std::optional<QString>> saveThroughModel(std::shared_ptr<AppModel> model, ServerConfig config,
    std::optional<QString> password, std::optional<QString> passphrase)
{
    // The parameters are taken by value, so the coroutine's frame holds the model and the texts
    // until the save answers, even if the sheet is gone by then. The result is turned round for
    // the caller: nullopt means saved, a text is the reason it failed.
    auto saving = model->save(std::move(config), std::move(password), std::move(passphrase));
    const std::expected<void, QString> saved = co_await std::move(saving);
    if (!saved)
        co_return saved.error();
    co_return std::nullopt;
}

QCoro::Task<bool> reachKeyringOf(std::shared_ptr<AppModel> model)
{
    auto reaching = model->reachKeyring();
    co_return co_await std::move(reaching);
}

QCoro::Task<bool> lookUpPassword(std::shared_ptr<AppModel> model, QUuid server)
{
    auto looking = model->hasStoredPassword(server);
    co_return co_await std::move(looking);
}

QLabel* sectionHeader(const QString& title)
{
    auto* label = new QLabel(title);
    SheetStyle::makeHeadline(label);
    label->setContentsMargins(0, 10, 0, 2);
    return label;
}

} // namespace

ServerEditorServices ServerEditorServices::of(std::shared_ptr<AppModel> model)
{
    ServerEditorServices services;
    // Each function holds its own share of the model, which therefore lives at least as long as
    // the services do.
    services.save = [model](ServerConfig config, std::optional<QString> password, std::optional<QString> passphrase) {
        return saveThroughModel(model, std::move(config), std::move(password), std::move(passphrase));
    };
    services.keepForSession = [model](const Credentials& credentials, const ServerConfig& config) {
        model->setCredentials(credentials, config, false);
    };
    services.hasStoredPassword = [model](QUuid server) { return lookUpPassword(model, server); };
    services.reachKeyring = [model] { return reachKeyringOf(model); };
    return services;
}

// mode_ is computed from request_ and savesShortcut_ from mode_. Members are initialised in the
// order of their declaration, so request_ must be declared before mode_ and config_, and mode_
// before savesShortcut_.
ServerEditorSheet::ServerEditorSheet(ServerEditorRequest request, ServerEditorServices services, QWidget* parent)
    : QDialog(parent), request_(std::move(request)), mode_(ServerEditorRules::mode(request_)),
      services_(std::move(services)), config_(request_.config), savesShortcut_(mode_.savesShortcutAtFirst)
{
    setWindowTitle(mode_.title);
    setWindowModality(Qt::WindowModal);
    // Designed for the default font; a larger one grows the sheet rather than cutting its rows.
    setFixedSize(SheetStyle::scaledToFont(480, this), SheetStyle::scaledToFont(470, this));
    // Works without blocking: open returns at once and the answer is called later, only if a file
    // was picked. Cancelling the file dialog calls nothing, so the earlier key path stays. With
    // the sheet as the connection's context, no answer is delivered once the sheet is destroyed.
    chooseKeyFile_ = [this](std::function<void(QString)> answer) {
        auto* dialog = new QFileDialog(this, QStringLiteral("Choose a Private Key"), ServerEditorRules::userSshFolder());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        // Hidden entries are listed because keys often lie in folders or files whose names begin
        // with a dot.
        dialog->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        dialog->setWindowModality(Qt::WindowModal);
        connect(dialog, &QFileDialog::fileSelected, this, [answer](const QString& path) {
            if (!path.isEmpty())
                answer(path);
        });
        dialog->open();
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 18, 20, 4);
    header->setSpacing(12);
    badge_ = new Theme::ServerBadge(config_.serverProtocol, 36);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    title_ = new QLabel(mode_.title);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    subtitle_ = new QLabel;
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    header->addWidget(badge_);
    header->addLayout(titles);
    header->addStretch();
    layout->addLayout(header);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* formHost = new QWidget;
    form_ = new QFormLayout(formHost);
    form_->setContentsMargins(20, 8, 20, 8);
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    buildForm(form_);
    scroll->setWidget(formHost);
    layout->addWidget(scroll, 1);

    problem_ = new ProblemLabel;
    problem_->setContentsMargins(20, 4, 20, 0);
    layout->addWidget(problem_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 20, 20, 20);
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    saveButton_ = new QPushButton(QStringLiteral("Save"));
    connectButton_ = new Theme::PrimaryButton(QStringLiteral("Connect"));
    // Buttons in a dialog are auto-default unless told otherwise, and a focused one would then
    // take the Enter key. Turning it off keeps Enter on Connect.
    for (QPushButton* button : {cancel, saveButton_, connectButton_})
        button->setAutoDefault(false);
    connectButton_->setDefault(true);
    saveButton_->setVisible(mode_.showsSaveButton);
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton_);
    buttons->addWidget(connectButton_);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &ServerEditorSheet::reject);
    connect(saveButton_, &QPushButton::clicked, this, [this] { commit(false); });
    connect(connectButton_, &QPushButton::clicked, this, [this] { commit(true); });

    // Must come after all widgets exist, since refresh touches the badge, the problem line and the
    // buttons as well as the form. The two checks start last for the same reason: each runs at
    // once up to its first wait and may call refresh before the constructor returns.
    refresh();
    lookUpStoredPassword();
    checkKeyring();
}

void ServerEditorSheet::buildForm(QFormLayout* form)
{
    const auto field = [](const QString& text, const QString& placeholder) {
        // Created without a parent; the layout it is added to hands it to the form's widget, which
        // then owns it.
        auto* edit = new QLineEdit(text);
        edit->setPlaceholderText(placeholder);
        return edit;
    };

    name_ = field(config_.name, QStringLiteral("My website"));
    form->addRow(QStringLiteral("Name"), name_);
    // textEdited fires only for typing, not for setText, so the code can put text into such a
    // field without being called back.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { config_.name = text; });

    protocol_ = new QComboBox;
    for (ServerProtocol serverProtocol : allServerProtocols)
        protocol_->addItem(displayName(serverProtocol));
    // Set before the signal is connected, because protocolChanged would call refresh while most
    // widgets are not yet built. The cast needs the enum values to match the positions in
    // allServerProtocols, through which protocolChanged reads the index back.
    protocol_->setCurrentIndex(static_cast<int>(config_.serverProtocol));
    form->addRow(QStringLiteral("Connect using"), protocol_);
    connect(protocol_, &QComboBox::currentIndexChanged, this, &ServerEditorSheet::protocolChanged);

    plainFtpWarning_ = new QLabel(QStringLiteral(
        "\u26A0 Plain FTP sends your password and files unencrypted. Use SFTP or FTP with TLS if the server supports it."));
    plainFtpWarning_->setWordWrap(true);
    SheetStyle::makeWarning(plainFtpWarning_);
    form->addRow(plainFtpWarning_);

    host_ = field(config_.host, QStringLiteral("files.example.com"));
    host_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    form->addRow(QStringLiteral("Server"), host_);
    connect(host_, &QLineEdit::textEdited, this, [this](const QString& text) {
        config_.host = text;
        refresh();
    });

    port_ = field(QString::number(config_.port), {});
    form->addRow(QStringLiteral("Port"), port_);
    // Unlike the other fields this one uses textChanged, so it also runs for the setText in
    // protocolChanged. Text that does not parse leaves the last number in place: typing "22a"
    // keeps 22 in config_.
    connect(port_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (const auto port = ServerEditorRules::parsePort(text))
            config_.port = *port;
        refresh();
    });

    user_ = field(config_.username, {});
    user_->setInputMethodHints(Qt::ImhNoAutoUppercase);
    form->addRow(QStringLiteral("User name"), user_);
    connect(user_, &QLineEdit::textEdited, this, [this](const QString& text) {
        config_.username = text;
        refresh();
    });

    authenticationHeader_ = sectionHeader(QStringLiteral("Authentication"));
    form->addRow(authenticationHeader_);
    method_ = new QComboBox;
    for (AuthMethod method : allAuthMethods)
        method_->addItem(displayName(method));
    // The same rule as for the protocol: the enum values must match the positions in
    // allAuthMethods, and the index is set before the handler is connected.
    method_->setCurrentIndex(static_cast<int>(config_.authMethod));
    form->addRow(QStringLiteral("Method"), method_);
    connect(method_, &QComboBox::currentIndexChanged, this, [this](int index) {
        config_.authMethod = allAuthMethods[static_cast<std::size_t>(index)];
        refresh();
    });

    // Starts empty even for a saved server; the placeholder alone tells that a password is stored.
    // Nothing is connected to this field or to the passphrase, as commit reads both directly and
    // they never enter config_.
    password_ = field({}, ServerEditorRules::passwordPlaceholder(false));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Password"), password_);

    keyRow_ = new QWidget;
    auto* keyLayout = new QHBoxLayout(keyRow_);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyPath_ = new ElidedLabel;
    keyMenuButton_ = new QToolButton;
    keyMenuButton_->setText(QStringLiteral("Choose"));
    keyMenuButton_->setPopupMode(QToolButton::InstantPopup);
    keyMenuButton_->setMenu(new QMenu(keyMenuButton_));
    // The key folder is listed each time the menu opens, so a key made meanwhile shows up.
    connect(keyMenuButton_->menu(), &QMenu::aboutToShow, this, &ServerEditorSheet::rebuildKeyMenu);
    keyLayout->addWidget(keyPath_, 1);
    keyLayout->addWidget(keyMenuButton_);
    form->addRow(QStringLiteral("Private key"), keyRow_);

    passphrase_ = field({}, QStringLiteral("If the key has one"));
    passphrase_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Key passphrase"), passphrase_);

    agentNote_ = new QLabel(QStringLiteral("Uses the keys loaded in ssh-agent (SSH_AUTH_SOCK)."));
    agentNote_->setWordWrap(true);
    SheetStyle::makeSecondary(agentNote_);
    form->addRow(agentNote_);

    keyringNote_ = new QLabel;
    keyringNote_->setWordWrap(true);
    SheetStyle::makeSecondary(keyringNote_);
    form->addRow(keyringNote_);

    form->addRow(sectionHeader(QStringLiteral("Options")));
    initialPath_ = field(config_.initialPath, QStringLiteral("Server's default"));
    form->addRow(QStringLiteral("Start in folder"), initialPath_);
    connect(initialPath_, &QLineEdit::textEdited, this, [this](const QString& text) { config_.initialPath = text; });

    passive_ = new QCheckBox(QStringLiteral("Passive mode (recommended)"));
    passive_->setChecked(config_.passiveMode);
    form->addRow(passive_);
    connect(passive_, &QCheckBox::toggled, this, [this](bool on) { config_.passiveMode = on; });

    webRoot_ = field(config_.webRootPath, QStringLiteral("/public_html"));
    form->addRow(QStringLiteral("Web folder on server"), webRoot_);
    connect(webRoot_, &QLineEdit::textEdited, this, [this](const QString& text) { config_.webRootPath = text; });
    webBase_ = field(config_.webBaseURL, QStringLiteral("https://www.example.com"));
    form->addRow(QStringLiteral("Web address"), webBase_);
    connect(webBase_, &QLineEdit::textEdited, this, [this](const QString& text) { config_.webBaseURL = text; });

    saveShortcut_ = new QCheckBox(QStringLiteral("Save as shortcut"));
    saveShortcut_->setChecked(savesShortcut_);
    form->addRow(saveShortcut_);
    connect(saveShortcut_, &QCheckBox::toggled, this, [this](bool on) {
        savesShortcut_ = on;
        refresh();
    });
}

QCoro::Task<void> ServerEditorSheet::lookUpStoredPassword()
{
    // A request for something new has nothing stored under its id, so hasSavedPassword_ keeps its
    // initial value and the keyring is not asked.
    if (!mode_.looksUpStoredPassword) {
        passwordLookupFinished_ = true;
        co_return;
    }
    // The keyring answers over D-Bus and may take a while (or be locked): the sheet stays
    // usable meanwhile and the placeholder changes when the answer comes.
    QPointer<ServerEditorSheet> self(this);
    auto looking = services_.hasStoredPassword(config_.id);
    const bool stored = co_await std::move(looking);
    // The sheet may have been destroyed during the wait. No member may be touched before this
    // test, not even the flags.
    if (!self)
        co_return;
    hasSavedPassword_ = stored;
    passwordLookupFinished_ = true;
    refresh();
}

QCoro::Task<void> ServerEditorSheet::checkKeyring()
{
    // The service is optional, and calling an empty std::function would throw. Without it
    // keyringReachable_ keeps its initial value.
    if (!services_.reachKeyring) {
        keyringCheckFinished_ = true;
        co_return;
    }
    QPointer<ServerEditorSheet> self(this);
    auto reaching = services_.reachKeyring();
    const bool reachable = co_await std::move(reaching);
    if (!self)
        co_return;
    keyringReachable_ = reachable;
    keyringCheckFinished_ = true;
    refresh();
}

void ServerEditorSheet::protocolChanged(int index)
{
    const ServerProtocol newProtocol = allServerProtocols[static_cast<std::size_t>(index)];
    // Must be worked out before config_.serverProtocol is overwritten, since it compares the port
    // with the old protocol's default.
    const std::int64_t port = ServerEditorRules::portAfterProtocolChange(config_.serverProtocol, newProtocol, config_.port);
    config_.serverProtocol = newProtocol;
    if (port != config_.port) {
        // Stored before setText, which runs the port handler at once. That handler parses the same
        // number and calls refresh, which by then sees the new protocol and the new port together.
        config_.port = port;
        port_->setText(QString::number(port));
    }
    refresh();
}

void ServerEditorSheet::rebuildKeyMenu()
{
    QMenu* menu = keyMenuButton_->menu();
    // Clearing also deletes the entries of the last opening, as the menu owns them; without it
    // they would pile up.
    menu->clear();
    const QStringList keys = ServerEditorRules::sshKeyCandidates(ServerEditorRules::userSshFolder());
    for (const QString& path : keys) {
        // The path is captured by copy because the list of keys is gone by the time an entry is
        // chosen.
        menu->addAction(QFileInfo(path).fileName(), this, [this, path] {
            config_.privateKeyPath = path;
            refresh();
        });
    }
    if (!keys.isEmpty())
        menu->addSeparator();
    menu->addAction(QStringLiteral("Other\u2026"), this, [this] {
        // The choice may arrive long after the menu has closed, so the callback holds a guarded
        // pointer and does nothing if the sheet no longer exists.
        chooseKeyFile_([self = QPointer(this)](QString path) {
            if (!self)
                return;
            self->config_.privateKeyPath = path;
            self->refresh();
        });
    });
}

bool ServerEditorSheet::isRowShown(QWidget* field) const
{
    // Stays -1 when the widget is not in the form, which then counts as not shown. The form is
    // asked rather than the widget because isVisible is false for every child until the sheet
    // itself is on screen.
    int row = -1;
    QFormLayout::ItemRole role;
    form_->getWidgetPosition(field, &row, &role);
    return row >= 0 && form_->isRowVisible(row);
}

void ServerEditorSheet::refresh()
{
    // Everything below is derived afresh from config_, savesShortcut_ and the state flags, so
    // calling this again changes nothing. It sets no text in an input field and writes nothing to
    // config_, which keeps the edit handlers from calling each other in a loop. Code that changes
    // one of those inputs has to call it.
    const ServerEditorRules::Rows rows = ServerEditorRules::rows(config_, savesShortcut_, request_.isQuickConnect);
    form_->setRowVisible(name_, rows.name);
    form_->setRowVisible(plainFtpWarning_, rows.plainFtpWarning);
    form_->setRowVisible(method_, rows.authMethod);
    form_->setRowVisible(password_, rows.password);
    form_->setRowVisible(keyRow_, rows.privateKey);
    form_->setRowVisible(passphrase_, rows.keyPassphrase);
    form_->setRowVisible(agentNote_, rows.agentNote);
    form_->setRowVisible(passive_, rows.passiveMode);
    form_->setRowVisible(webRoot_, rows.webFields);
    form_->setRowVisible(webBase_, rows.webFields);
    form_->setRowVisible(saveShortcut_, rows.saveAsShortcut);

    badge_->setServerProtocol(config_.serverProtocol);
    const bool plainFtp = config_.serverProtocol == ServerProtocol::ftp;
    subtitle_->setText(ServerEditorRules::subtitle(config_.serverProtocol));
    if (plainFtp)
        SheetStyle::makeWarning(subtitle_);
    else {
        // Begins from a default palette so that nothing set for plain FTP carries over when the
        // user picks another protocol.
        subtitle_->setPalette(QPalette());
        SheetStyle::makeSecondary(subtitle_);
    }
    user_->setPlaceholderText(ServerEditorRules::userNamePlaceholder(config_.serverProtocol));
    // Only a saved server's secrets go to the keyring; a quick connection keeps them for the run anyway.
    const bool keyringMatters = savesShortcut_ && (rows.password || rows.keyPassphrase);
    password_->setPlaceholderText(
        ServerEditorRules::passwordPlaceholder(hasSavedPassword_, keyringReachable_ || !savesShortcut_));
    form_->setRowVisible(keyringNote_, keyringMatters && !keyringReachable_);
    keyringNote_->setText(PromptTexts::keyringUnavailableNote(!rows.password));
    // A missing path and an empty one are treated alike, as no key chosen.
    if (config_.privateKeyPath && !config_.privateKeyPath->isEmpty()) {
        keyPath_->setFullText(*config_.privateKeyPath);
        keyPath_->setPalette(QPalette());
    } else {
        keyPath_->setFullText(QStringLiteral("None chosen"));
        SheetStyle::makeSecondary(keyPath_);
    }

    const auto problem = ServerEditorRules::problemLine(error_, config_);
    problem_->setProblem(problem);
    // Goes by the validation itself, not by the problem line, which can stay silent while the host
    // is empty. A running save disables both buttons too.
    const bool valid = !config_.validationProblem().has_value() && !committing_;
    saveButton_->setEnabled(valid);
    connectButton_->setEnabled(valid);
}

void ServerEditorSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // An empty host is the first thing to fill in, so typing can start there instead of in the
    // first field of the form.
    if (config_.host.isEmpty())
        host_->setFocus();
}

QCoro::Task<void> ServerEditorSheet::commit(bool connect)
{
    // committing_ covers the span of a save and finished_ everything after the answer, so a second
    // press can neither store twice nor answer twice.
    if (committing_ || finished_)
        co_return;
    QPointer<ServerEditorSheet> self(this);
    // Trimmed before validation and before the copy below, so the checked, stored and connected
    // host are the same: " files.example.com " becomes "files.example.com" in the field as well.
    config_.host = ServerEditorRules::trimmedHost(config_.host);
    if (host_->text() != config_.host)
        host_->setText(config_.host);
    // Checked again although the buttons are disabled for invalid settings, because the trimming
    // may have changed the host since they were last updated.
    if (const auto problem = config_.validationProblem()) {
        error_ = problem;
        refresh();
        co_return;
    }
    const auto secret = [](const QLineEdit* field) {
        // An empty field is passed on as "nothing typed", so an empty password cannot be entered
        // as a value of its own.
        return field->text().isEmpty() ? std::nullopt : std::optional<QString>(field->text());
    };
    // Secrets and settings are copied before the wait. The fields stay editable during a save, and
    // the server connected to must be the one that was stored.
    const std::optional<QString> password = secret(password_);
    const std::optional<QString> passphrase = secret(passphrase_);
    const ServerConfig config = config_;
    if (savesShortcut_) {
        // Set and shown before the service is called, so both buttons are already disabled when
        // the wait begins.
        committing_ = true;
        refresh();
        auto saving = services_.save(config, password, passphrase);
        const std::optional<QString> failure = co_await std::move(saving);
        // Cancelling can lead to the sheet's destruction while the save still runs, so this comes
        // before any member is used.
        if (!self)
            co_return;
        // Cleared before the refresh below, which enables the buttons again after a failure. The
        // sheet then stays open with the input intact for another try.
        committing_ = false;
        if (failure) {
            error_ = failure;
            refresh();
            co_return;
        }
    } else if (password || passphrase) {
        // Only a connection that is not stored comes here. The secrets are handed over before
        // finish emits its signal, so a receiver that connects at once can already use them.
        services_.keepForSession(Credentials{password, passphrase}, config);
    }
    // If the user cancelled during the save, finish has already answered and this call does
    // nothing: the shortcut is stored but no connection starts.
    finish(connect ? std::optional<ServerConfig>(config) : std::nullopt);
}

void ServerEditorSheet::finish(const std::optional<ServerConfig>& connectTo)
{
    if (finished_)
        return;
    // Set before done and the signal, whose receivers may call back into the sheet; a nested call
    // then returns at the test above.
    finished_ = true;
    // Save without connecting ends as Rejected, just like Cancel, so the dialog's result tells
    // only whether to connect and not whether something was stored.
    QDialog::done(connectTo ? Accepted : Rejected);
    emit answered(connectTo);
}

// QDialog calls this for Escape and for closing the window. Going through finish instead of the
// base version makes these exits emit answered too.
void ServerEditorSheet::reject()
{
    // Escape, Cancel and closing the window all leave without storing anything; a save that
    // is under way finishes in the model but no longer answers here.
    finish(std::nullopt);
}

} // namespace Kestrova
