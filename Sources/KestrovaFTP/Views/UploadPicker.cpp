#include "KestrovaFTP/Views/UploadPicker.h"

#include <QAbstractItemView>
#include <QFileSystemModel>
#include <QListView>
#include <QTreeView>

namespace Kestrova {

UploadPicker::UploadPicker(QWidget* parent) : QFileDialog(parent, QStringLiteral("Upload"))
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setLabelText(QFileDialog::Accept, QStringLiteral("Upload"));
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
        if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
}

QStringList UploadPicker::selectedPaths() const
{
    QStringList paths;
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
        if (view->objectName() != QStringLiteral("listView") && view->objectName() != QStringLiteral("treeView"))
            continue;
        if (!view->isVisible() || !view->selectionModel())
            continue;
        for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
            const QString path = index.data(QFileSystemModel::FilePathRole).toString();
            if (!path.isEmpty() && !paths.contains(path))
                paths << path;
        }
    }
    return paths;
}

void UploadPicker::accept()
{
    QStringList paths = selectedPaths();
    if (paths.isEmpty())
        paths = selectedFiles();
    if (paths.isEmpty())
        return;
    QDialog::accept();
    emit chosen(paths);
}

} // namespace Kestrova
