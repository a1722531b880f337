/*
 * Builds a window-modal dialog that describes the selected items and edits their permissions. The
 * widgets hold no truth of their own: each user change goes into editor_, and refresh then writes
 * the editor's state back to the matrix, the octal field, the symbolic text, the hint and the
 * Apply button. The constructor therefore creates these widgets before its first refresh. Applying
 * closes the dialog and emits the items, the mode and the recursive flag, leaving the actual
 * change to whoever is connected.
 */
#include "KestrovaFTP/Views/GetInfoSheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "KestrovaCore/Model/Permissions.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaFTP/Views/ElidedLabel.h"
#include "KestrovaFTP/Views/FileTableModel.h"
#include "KestrovaFTP/Views/SheetStyle.h"
#include "KestrovaFTP/Views/WindowFormats.h"

namespace Kestrova {

namespace {

const char* const whoTitles[3] = {"Owner", "Group", "Everyone"};
const char* const whatTitles[3] = {"Read", "Write", "Execute"};

QStyle::StandardPixmap pixmapForSymbol(const QString& symbol)
{
    if (symbol == QStringLiteral("doc"))
        return QStyle::SP_FileIcon;
    if (symbol == QStringLiteral("folder.fill"))
        return QStyle::SP_DirIcon;
    if (symbol == QStringLiteral("folder.badge.questionmark"))
        return QStyle::SP_DirLinkIcon;
    if (symbol == QStringLiteral("arrow.uturn.right"))
        return QStyle::SP_FileLinkIcon;
    if (symbol == QStringLiteral("doc.on.doc"))
        return QStyle::SP_FileDialogListView;
    // Reached for "questionmark.square" and for a name not listed above.
    return QStyle::SP_MessageBoxQuestion;
}

// The returned row has no parent yet; the caller has to put it into a layout, which gives it one.
QWidget* headline(QStyle* style, QStyle::StandardPixmap pixmap, const QString& text)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(style->standardIcon(pixmap).pixmap(20, 20));
    auto* label = new QLabel(text);
    SheetStyle::makeHeadline(label);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(icon);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

// editor_ is built from items_, not from the moved-from parameter, so items_ has to be declared
// before editor_ in the class.
GetInfoSheet::GetInfoSheet(std::vector<RemoteItem> items, WebAddress webAddress, QWidget* parent)
    : QDialog(parent), items_(std::move(items)), editor_(items_)
{
    setWindowTitle(QStringLiteral("Get Info"));
    // Blocks the parent window while the sheet is open, but leaves unrelated windows of the
    // application usable.
    setWindowModality(Qt::WindowModal);
    // Kept in a variable because the height at the end is computed for this same width.
    const int width = SheetStyle::scaledToFont(440, this);
    setFixedWidth(width);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addWidget(buildHeader(webAddress));

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* permissionsTitle = new QLabel(QStringLiteral("Permissions"));
    SheetStyle::makeHeadline(permissionsTitle);
    layout->addWidget(permissionsTitle);

    if (editor_.itemsDiffer()) {
        auto* note = new QLabel(QStringLiteral(
            "The selected items have different permissions. Applying sets them all to the values below."));
        note->setWordWrap(true);
        SheetStyle::makeSecondary(note);
        layout->addWidget(note);
    }
    layout->addWidget(buildMatrix(), 0, Qt::AlignHCenter);

    auto* octalRow = new QHBoxLayout;
    octalRow->setSpacing(8);
    auto* octalTitle = new QLabel(QStringLiteral("Octal"));
    octalField_ = new QLineEdit(editor_.octalText());
    octalField_->setFont(FileTableModel::permissionsFont(font()));
    // Room for four digits and the field's frame at whatever size the font is.
    octalField_->setFixedWidth(QFontMetrics(octalField_->font()).horizontalAdvance(QStringLiteral("00000")) + 20);
    octalField_->setAccessibleName(QStringLiteral("Permissions as an octal number"));
    octalTitle->setBuddy(octalField_);
    symbolicLabel_ = new QLabel;
    symbolicLabel_->setFont(FileTableModel::permissionsFont(font()));
    SheetStyle::makeSecondary(symbolicLabel_);
    octalHint_ = new QLabel(QStringLiteral("Use 3 or 4 digits from 0 to 7, like 755."));
    SheetStyle::makeProblem(octalHint_);
    SheetStyle::makeCaption(octalHint_);
    octalRow->addWidget(octalTitle);
    octalRow->addWidget(octalField_);
    octalRow->addWidget(symbolicLabel_);
    octalRow->addWidget(octalHint_);
    octalRow->addStretch();
    layout->addLayout(octalRow);
    // textEdited fires for the user's typing but not for setText, so the rewrite of the field in
    // refresh doesn't come back here as an edit.
    connect(octalField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_.setOctalText(text);
        refresh();
    });

    if (GetInfoRules::offersRecursive(items_)) {
        recursiveBox_ = new QCheckBox(QStringLiteral("Apply to everything inside the folders too"));
        layout->addWidget(recursiveBox_);
        // refresh doesn't write to this box, so toggled can be used here without a loop.
        connect(recursiveBox_, &QCheckBox::toggled, this, [this](bool on) {
            editor_.setRecursive(on);
            refresh();
        });
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    applyButton_ = new QPushButton(QStringLiteral("Apply Permissions"));
    // Push buttons in a dialog are auto-default, so a focused Cancel would take over the Return
    // key. With that off for both buttons, Apply stays the default one.
    cancel->setAutoDefault(false);
    applyButton_->setAutoDefault(false);
    applyButton_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(applyButton_);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyButton_, &QPushButton::clicked, this, &GetInfoSheet::apply);
    layout->addLayout(buttons);

    // Needs the nine boxes, the octal widgets and the Apply button to exist. It also hides the
    // hint when the text is valid, before the height below is measured.
    refresh();
    // The height follows the content at the fixed width.
    setFixedHeight(layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height());
}

QWidget* GetInfoSheet::buildHeader(const WebAddress& webAddress)
{
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // An empty list also takes this branch and reads "0 items", so front() below is reached with
    // exactly one item.
    if (items_.size() != 1) {
        column->addWidget(headline(style(), pixmapForSymbol(QStringLiteral("doc.on.doc")),
            QStringLiteral("%1 items").arg(items_.size())));
        auto* total = new QLabel(GetInfoRules::totalLine(items_));
        total->setWordWrap(true);
        SheetStyle::makeSecondary(total);
        column->addWidget(total);
        return header;
    }

    const RemoteItem& item = items_.front();
    column->addWidget(headline(style(), pixmapForSymbol(GetInfoRules::headerSymbol(item)), item.name));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // Captures by reference, which is fine as it is called only within this function; row moves on
    // with each call, so the order of calls is the order on screen.
    const auto addRow = [&](const QString& title, const QString& value) {
        auto* titleLabel = new QLabel(title);
        SheetStyle::makeSecondary(titleLabel);
        // One line, shortened in the middle: both ends of a long path or owner stay readable,
        // and the whole text is the tooltip and what a screen reader hears.
        auto* valueLabel = new ElidedLabel(value);
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(titleLabel, row, 0, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(valueLabel, row, 1);
        ++row;
    };
    addRow(QStringLiteral("Kind"), GetInfoRules::kindText(item));
    addRow(QStringLiteral("Where"), RemotePath::parent(item.path));
    // Folders and links to folders get no size row at all, while a file of unknown size gets "--".
    if (!item.isDirectoryLike())
        addRow(QStringLiteral("Size"), item.size ? GetInfoRules::sizeText(*item.size) : QStringLiteral("--"));
    addRow(QStringLiteral("Modified"), WindowFormats::dateAndTimeOrUnknown(item.modified));
    addRow(QStringLiteral("Owner"), GetInfoRules::ownerText(item));
    // The callback may be empty and may return nothing; either way the row is left out. It is used
    // only while the header is built and isn't kept.
    if (webAddress) {
        if (const auto address = webAddress(item))
            addRow(QStringLiteral("Web address"), *address);
    }
    column->addLayout(grid);
    return header;
}

QWidget* GetInfoSheet::buildMatrix()
{
    auto* matrix = new QWidget;
    auto* grid = new QGridLayout(matrix);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(8);
    // Row 0 and column 0 of the grid hold the titles, so the matrix cell (row, column) sits at
    // (row + 1, column + 1).
    for (int column = 0; column < 3; ++column) {
        auto* title = new QLabel(QString::fromLatin1(whatTitles[column]));
        SheetStyle::makeSecondary(title);
        SheetStyle::makeCaption(title);
        grid->addWidget(title, 0, column + 1, Qt::AlignCenter);
    }
    for (int row = 0; row < 3; ++row) {
        grid->addWidget(new QLabel(QString::fromLatin1(whoTitles[row])), row + 1, 0, Qt::AlignLeft);
        for (int column = 0; column < 3; ++column) {
            auto* box = new QCheckBox;
            box->setAccessibleName(QString::fromLatin1(whoTitles[row]) + QStringLiteral(" can ")
                + QString::fromLatin1(whatTitles[column]).toLower());
            box->setToolTip(QString::fromLatin1(whoTitles[row]) + QLatin1Char(' ') + QString::fromLatin1(whatTitles[column]));
            // Same row and column order as PermissionsEditorState::bit, flattened: Group Write is
            // 1 * 3 + 1 = 4. refresh looks the boxes up by this index.
            boxes_[row * 3 + column] = box;
            grid->addWidget(box, row + 1, column + 1, Qt::AlignCenter);
            // clicked comes from the user and not from setChecked, so refresh can tick boxes
            // without calling setBit. row and column are copied because the loop variables are
            // gone by the time a click arrives.
            connect(box, &QCheckBox::clicked, this, [this, row, column](bool on) {
                editor_.setBit(row, column, on);
                refresh();
            });
        }
    }
    return matrix;
}

// Run after each change to editor_; otherwise the controls and the Apply button show an older
// state.
void GetInfoSheet::refresh()
{
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QSignalBlocker blocker(boxes_[row * 3 + column]);
            boxes_[row * 3 + column]->setChecked(editor_.isSet(row, column));
        }
    }
    // setText moves the cursor to the end, so it is skipped when the text already matches. While
    // the user types, the editor holds exactly the typed text and the cursor stays put; after a
    // checkbox click the texts differ and the field is rewritten.
    if (octalField_->text() != editor_.octalText())
        octalField_->setText(editor_.octalText());
    symbolicLabel_->setText(Permissions::symbolic(editor_.mode()));
    octalHint_->setVisible(!editor_.octalIsValid());
    applyButton_->setEnabled(editor_.applyEnabled());
}

void GetInfoSheet::apply()
{
    // Repeats the button's condition, so a call that doesn't come through the enabled button can't
    // emit a request either.
    if (!editor_.applyEnabled())
        return;
    // Both values are read before accept, whose signals run connected slots. The sheet is already
    // closed when applyRequested goes out.
    const std::uint16_t mode = editor_.mode();
    const bool recursive = editor_.recursive();
    accept();
    emit applyRequested(items_, mode, recursive);
}

} // namespace Kestrova
