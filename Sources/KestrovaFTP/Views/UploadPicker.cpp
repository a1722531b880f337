#include "KestrovaFTP/Views/UploadPicker.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTreeView>

namespace Kestrova {

namespace {

// Remembered for the run only: the next upload most often comes from the same place.
QString& lastUploadFolder()
{
    static QString folder;
    return folder;
}

bool isFileView(const QObject* object)
{
    return object->objectName() == QStringLiteral("listView") || object->objectName() == QStringLiteral("treeView");
}

} // namespace

UploadPicker::UploadPicker(QWidget* parent) : QFileDialog(parent, QStringLiteral("Upload"), startFolder())
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
        if (!isFileView(view))
            continue;
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->installEventFilter(this);
    }

    // Qt's own accept button turns into "Open" whenever a folder is selected and is disabled
    // for a selection of folders alone; choosing must never read as opening, so it gives way
    // to a button that always says "Upload".
    auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (QPushButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr) {
        buttons->removeButton(open);
        open->hide();
        open->deleteLater();
    }
    upload_ = new QPushButton(QStringLiteral("Upload"));
    upload_->setObjectName(QStringLiteral("uploadButton"));
    upload_->setDefault(true);
    if (buttons)
        buttons->addButton(upload_, QDialogButtonBox::AcceptRole);
    else
        connect(upload_, &QPushButton::clicked, this, &UploadPicker::accept);

    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textChanged, this, &UploadPicker::updateUploadButton);
    if (auto* list = findChild<QListView*>(QStringLiteral("listView")); list && list->selectionModel())
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &UploadPicker::updateUploadButton);
    updateUploadButton();
}

QString UploadPicker::startFolder()
{
    const QString& last = lastUploadFolder();
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

QStringList UploadPicker::selectedPaths() const
{
    QStringList paths;
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
        if (!isFileView(view) || !view->isVisible() || !view->selectionModel())
            continue;
        // The list view selects single cells (its one column), so rows are read from the
        // selected cells rather than from fully selected rows.
        for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) {
            if (index.column() != 0)
                continue;
            const QString path = index.data(QFileSystemModel::FilePathRole).toString();
            if (!path.isEmpty() && !paths.contains(path))
                paths << path;
        }
    }
    return paths;
}

QString UploadPicker::typedFolder() const
{
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QString text = name ? name->text().trimmed() : QString();
    // Several quoted names are the list's selection written out, not a path.
    if (text.isEmpty() || text.startsWith(QLatin1Char('"')))
        return {};
    if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/")))
        text = QDir::homePath() + text.mid(1);
    const QFileInfo typed(QDir::isAbsolutePath(text) ? text : directory().filePath(text));
    return typed.isDir() ? typed.absoluteFilePath() : QString();
}

void UploadPicker::enterFolder(const QString& folder)
{
    setDirectory(folder);
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->clear();
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
        if (isFileView(view) && view->selectionModel())
            view->selectionModel()->clearSelection();
    }
    emit directoryEntered(folder);
}

void UploadPicker::updateUploadButton()
{
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    upload_->setEnabled(!selectedPaths().isEmpty() || (name && !name->text().trimmed().isEmpty()));
}

bool UploadPicker::eventFilter(QObject* watched, QEvent* event)
{
    // Return on a folder in the list goes into it. Left to Qt, the view enters the folder and
    // then passes the key on to the dialog, whose default button would upload what is
    // selected.
    if (event->type() == QEvent::KeyPress && isFileView(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto* view = static_cast<QAbstractItemView*>(watched);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            const QString current = view->currentIndex().data(QFileSystemModel::FilePathRole).toString();
            if (!current.isEmpty() && QFileInfo(current).isDir()) {
                enterFolder(current);
                return true;
            }
        }
    }
    return QFileDialog::eventFilter(watched, event);
}

void UploadPicker::accept()
{
    // A folder path typed in the name field is a place to go, as in the desktop's own
    // pickers: typing "~" and Return must not send the whole home folder. Choosing a folder
    // in the list never writes it into the field, so this takes nothing from the choice. The
    // field's focus cannot tell: while its completion list is open, the list has it.
    if (const QString folder = typedFolder(); !folder.isEmpty()) {
        enterFolder(folder);
        return;
    }
    QStringList paths = selectedPaths();
    if (paths.isEmpty())
        paths = selectedFiles();
    if (paths.isEmpty())
        return;
    lastUploadFolder() = directory().absolutePath();
    QDialog::accept();
    emit chosen(paths);
}

} // namespace Kestrova
