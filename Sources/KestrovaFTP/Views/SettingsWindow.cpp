/*
 * Builds a two-tab settings window whose widgets are a view of one AppSettings value, reached
 * through access_. A user's change to a widget runs a small edit in change(), which reads the
 * current value, alters one field, writes the value back and calls refresh() to show what is now
 * stored. refresh() sets the widgets while refreshing_ is true, so that their signals don't start
 * another write. Folder and application choices arrive later, through an answer callback. The
 * window's fixed size is worked out again after a refresh and after a font or style change.
 */
#include "KestrovaFTP/Views/SettingsWindow.h"

#include <algorithm>
#include <optional>

#include <QCheckBox>

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QPushButton>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QShortcut>

#include "KestrovaFTP/Views/DesktopApplications.h"
#include "KestrovaFTP/Views/EditorApplicationPicker.h"
#include "KestrovaFTP/Views/ElidedLabel.h"

namespace Kestrova {

namespace {

// open() returns at once, so the path reaches answer later. The panel deletes itself when it
// closes, so nothing may keep a pointer to it.
void chooseFolderWithPanel(QWidget* parent, std::function<void(std::optional<QString>)> answer)
{
    auto* dialog = new QFileDialog(parent, QStringLiteral("Download to"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    // Only a confirmed panel answers: a cancelled one leaves the setting as it is.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer](const QString& path) {
        if (!path.isEmpty())
            answer(path);
    });
    dialog->open();
}

void chooseApplicationWithPicker(QWidget* parent, std::function<void(std::optional<QString>)> answer)
{
    // The picker opens once the applications are read, off the UI thread.
    using Scan = QFutureWatcher<std::vector<DesktopApplications::Application>>;
    // The watcher belongs to the parent, which is also the context of the connection: if the
    // parent is destroyed during the scan, the lambda never runs with a dangling pointer.
    auto* scan = new Scan(parent);
    QObject::connect(scan, &Scan::finished, parent, [scan, parent, answer] {
        // This runs inside the watcher's own signal, so it is deleted later and stays valid for
        // the result() call below.
        scan->deleteLater();
        auto* picker = new EditorApplicationPicker(scan->result(), parent);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(picker, &EditorApplicationPicker::chosen, picker, [answer](const QString& path) { answer(path); });
        picker->open();
    });
    // The future is set last, so that even a scan that ends very quickly finds its signal
    // connected.
    scan->setFuture(DesktopApplications::installedLater());
}

// refresh() shows this text when no editor is chosen and fitToFont() measures it, so both must use
// the same string.
const QString defaultEditorText = QStringLiteral("Default app for each file type");

// The size the window is designed for at the default font.
constexpr QSize designedSize(520, 300);

// A stepper that holds only its own steps (5 to 300 seconds in fives): a typed value between
// two steps goes to the nearer one when the field is left, and is never stored as typed.
class SteppedSpinBox final : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // A number between two steps is Intermediate, not Invalid, so it can still be typed on the way
    // to a longer one, and Qt calls fixup() when editing ends. With a minimum of 5 and a step of
    // 5, 12 gives (12 - 5) % 5 = 2 and is Intermediate; 15 gives 0 and is Acceptable.
    QValidator::State validate(QString& text, int& position) const override
    {
        const QValidator::State state = QSpinBox::validate(text, position);
        if (state != QValidator::Acceptable)
            return state;
        const std::optional<int> typed = number(text);
        return typed && (*typed - minimum()) % singleStep() == 0 ? QValidator::Acceptable : QValidator::Intermediate;
    }

    // Rounds to the nearest step, counted from the minimum. For 5 to 300 in fives, 12 gives (7 +
    // 2) / 5 = 1 step and becomes 10, while 13 gives (8 + 2) / 5 = 2 steps and becomes 15. A 2 is
    // first clamped to 5. Text without a number is left to Qt's own correction.
    void fixup(QString& text) const override
    {
        QSpinBox::fixup(text);
        const std::optional<int> typed = number(text);
        if (!typed)
            return;
        const int step = singleStep();
        const int steps = (std::clamp(*typed, minimum(), maximum()) - minimum() + step / 2) / step;
        const int snapped = std::min(maximum(), minimum() + steps * step);
        // The text is the whole content of the field, so the prefix and suffix go back around the
        // number.
        text = prefix() + textFromValue(snapped) + suffix();
    }

private:
    // Accepts the text with or without its prefix and suffix, and gives nothing when the rest is
    // not a whole number in the widget's locale.
    std::optional<int> number(QString text) const
    {
        if (text.startsWith(prefix()))
            text.remove(0, prefix().size());
        if (text.endsWith(suffix()))
            text.chop(suffix().size());
        bool ok = false;
        const int value = locale().toInt(text.trimmed(), &ok);
        return ok ? std::optional<int>(value) : std::nullopt;
    }
};

// A value and its buttons on one line: the value takes the room the buttons don't need, so a
// button never grows while the text beside it is cut short.
QWidget* rowOf(QWidget* value, std::initializer_list<QWidget*> buttons)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    // Without margins of its own, the row lines up with fields that are put straight into the
    // form.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(value, 1);
    for (QWidget* button : buttons)
        layout->addWidget(button);
    return row;
}

QFormLayout* formIn(QWidget* page)
{
    auto* form = new QFormLayout(page);
    form->setContentsMargins(20, 16, 20, 16);
    // Lets a row from rowOf() fill the width whatever the platform style prefers, so an elided
    // label shows as much as fits.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

} // namespace

SettingsWindow::SettingsWindow(Access access, QWidget* parent)
    : QWidget(parent), access_(std::move(access)), chooseFolder_(chooseFolderWithPanel),
      chooseApplication_(chooseApplicationWithPicker)
{
    setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    tabs_ = new QTabWidget;
    tabs_->addTab(buildGeneralTab(), style()->standardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("General"));
    tabs_->addTab(buildTransfersTab(), style()->standardIcon(QStyle::SP_ArrowUp), QStringLiteral("Transfers"));
    layout->addWidget(tabs_);
    // Every change is saved at once, so Escape only closes, as a settings window does here.
    auto* close = new QShortcut(QKeySequence::Cancel, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    // Reaches into the widgets of both tabs, so it must follow both build functions. It also gives
    // the window its first size.
    refresh();
}

void SettingsWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitToFont();
}

void SettingsWindow::fitToFont()
{
    // A change event may arrive while the window is still being built, before there is anything to
    // measure.
    if (!editor_ || !layout())
        return;
    // The editor's default text is read whole; a chosen application's name may be shortened.
    editor_->setMinimumWidth(editor_->fontMetrics().horizontalAdvance(defaultEditorText) + 2);
    // Drops the cached sizes, so that totalMinimumSize() counts the label's new minimum width.
    layout()->invalidate();
    // Each dimension takes the larger value: a needed 560 by 280 gives a window of 560 by 300.
    setFixedSize(designedSize.expandedTo(layout()->totalMinimumSize()));
}

QWidget* SettingsWindow::buildGeneralTab()
{
    auto* page = new QWidget;
    QFormLayout* form = formIn(page);

    downloadFolder_ = new ElidedLabel;
    chooseDownloadFolder_ = new QPushButton(QStringLiteral("Choose\u2026"));
    form->addRow(QStringLiteral("Download to"), rowOf(downloadFolder_, {chooseDownloadFolder_}));
    connect(chooseDownloadFolder_, &QPushButton::clicked, this, [this] {
        // The answer may come after the window is gone, so the guarded pointer is tested before
        // use.
        chooseFolder_(this, [self = QPointer(this)](std::optional<QString> path) {
            if (self && path)
                self->change([&](AppSettings& settings) { settings.downloadFolderPath = *path; });
        });
    });

    openAction_ = new QComboBox;
    // The items are added before the signal is connected: the first one moves the current index
    // from -1 to 0, and change() would then write a choice nobody made and refresh widgets that
    // don't exist yet.
    for (OpenAction action : allOpenActions)
        openAction_->addItem(displayName(action), static_cast<int>(action));
    form->addRow(QStringLiteral("Double-clicking a file"), openAction_);
    connect(openAction_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is a position in allOpenActions, while refresh() selects by the enumerator's
        // number, so the list must hold the actions in numeric order from 0.
        change([&](AppSettings& settings) { settings.openAction = allOpenActions[static_cast<std::size_t>(index)]; });
    });

    editor_ = new ElidedLabel;
    chooseEditor_ = new QPushButton(QStringLiteral("Choose\u2026"));
    useDefaultEditor_ = new QPushButton(QStringLiteral("Use Default"));
    form->addRow(QStringLiteral("External editor"), rowOf(editor_, {chooseEditor_, useDefaultEditor_}));
    connect(chooseEditor_, &QPushButton::clicked, this, [this] {
        chooseApplication_(this, [self = QPointer(this)](std::optional<QString> path) {
            if (self && path)
                self->change([&](AppSettings& settings) { settings.editorAppPath = *path; });
        });
    });
    // Removing the path, rather than storing an empty one, makes refresh() show the default text
    // and hide this button.
    connect(useDefaultEditor_, &QPushButton::clicked, this,
        [this] { change([](AppSettings& settings) { settings.editorAppPath.reset(); }); });

    hiddenFiles_ = new QCheckBox;
    form->addRow(QStringLiteral("Show hidden files"), hiddenFiles_);
    connect(hiddenFiles_, &QCheckBox::toggled, this,
        [this](bool on) { change([&](AppSettings& settings) { settings.showHiddenFiles = on; }); });
    return page;
}

QWidget* SettingsWindow::buildTransfersTab()
{
    auto* page = new QWidget;
    QFormLayout* form = formIn(page);
    // The range is set before the caller connects valueChanged, because a minimum above 0 moves
    // the new box's value and emits the signal. A step of 1 needs no snapping, since every whole
    // number is then a step.
    const auto stepper = [](int minimum, int maximum, int step, const QString& prefix, const QString& suffix) {
        QSpinBox* box = step == 1 ? new QSpinBox : new SteppedSpinBox;
        box->setRange(minimum, maximum);
        box->setSingleStep(step);
        box->setPrefix(prefix);
        box->setSuffix(suffix);
        // Typed digits are saved when the field is left, not once per keystroke.
        box->setKeyboardTracking(false);
        return box;
    };

    connections_ = stepper(AppSettings::minimumConnectionsPerServer, AppSettings::maximumConnectionsPerServer, 1,
        QStringLiteral("Simultaneous transfers per server: "), {});
    form->addRow(connections_);
    connect(connections_, &QSpinBox::valueChanged, this,
        [this](int value) { change([&](AppSettings& settings) { settings.connectionsPerServer = value; }); });

    conflictPolicy_ = new QComboBox;
    for (ConflictPolicy policy : allConflictPolicies)
        conflictPolicy_->addItem(displayName(policy), static_cast<int>(policy));
    form->addRow(QStringLiteral("When a file already exists"), conflictPolicy_);
    connect(conflictPolicy_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // As with the open action, position in the list and enumerator number must agree.
        change([&](AppSettings& settings) {
            settings.conflictPolicy = allConflictPolicies[static_cast<std::size_t>(index)];
        });
    });

    keepDates_ = new QCheckBox(QStringLiteral("Keep modification dates"));
    form->addRow(keepDates_);
    connect(keepDates_, &QCheckBox::toggled, this,
        [this](bool on) { change([&](AppSettings& settings) { settings.preserveModificationDates = on; }); });

    retries_ = stepper(AppSettings::minimumAutomaticRetries, AppSettings::maximumAutomaticRetries, 1,
        QStringLiteral("Retry dropped transfers: "), QStringLiteral(" time(s)"));
    form->addRow(retries_);
    connect(retries_, &QSpinBox::valueChanged, this,
        [this](int value) { change([&](AppSettings& settings) { settings.automaticRetries = value; }); });

    // The step of 5 selects the snapping box: a typed 62 is saved as 60.
    timeout_ = stepper(AppSettings::minimumTimeoutSeconds, AppSettings::maximumTimeoutSeconds, 5,
        QStringLiteral("Give up on an unresponsive server after "), QStringLiteral(" s"));
    form->addRow(timeout_);
    connect(timeout_, &QSpinBox::valueChanged, this,
        [this](int value) { change([&](AppSettings& settings) { settings.timeoutSeconds = value; }); });
    return page;
}

// The widgets' handlers all write through here. The value is read afresh instead of kept, so
// fields changed elsewhere in the meantime are not put back to old values.
void SettingsWindow::change(const std::function<void(AppSettings&)>& edit)
{
    // Setting a widget in refresh() emits the same signals as the user does; without this test
    // they would write again and refresh recursively.
    if (refreshing_)
        return;
    AppSettings settings = access_.read();
    edit(settings);
    access_.write(settings);
    refresh();
}

void SettingsWindow::refresh()
{
    refreshing_ = true;
    const AppSettings settings = access_.read();
    downloadFolder_->setFullText(settings.downloadFolder());
    openAction_->setCurrentIndex(static_cast<int>(settings.openAction));
    editor_->setFullText(settings.editorAppPath ? DesktopApplications::displayName(*settings.editorAppPath)
                                                : defaultEditorText);
    useDefaultEditor_->setVisible(settings.editorAppPath.has_value());
    hiddenFiles_->setChecked(settings.showHiddenFiles);
    connections_->setValue(settings.connectionsPerServer);
    conflictPolicy_->setCurrentIndex(static_cast<int>(settings.conflictPolicy));
    keepDates_->setChecked(settings.preserveModificationDates);
    retries_->setValue(settings.automaticRetries);
    timeout_->setValue(settings.timeoutSeconds);
    refreshing_ = false;
    // Showing or hiding the Use Default button changes the room its row needs, so the window is
    // measured again.
    fitToFont();
}

} // namespace Kestrova
