#pragma once

#include <functional>
#include <vector>

#include <QStyledItemDelegate>

#include "KestrovaCore/Store/ConflictPolicy.h"

namespace Kestrova {

class EditSession;
class TransferJob;
class TransferListModel;

// Draws the rows of the transfers window and answers their buttons: a state badge, the name,
// the status line, the button of the state (cancel, retry, show in the file manager), a
// progress bar while a file runs and, while a job waits for an answer, the conflict prompt
// with Replace, Skip, Keep Both, Resume and "Apply to all". Rows are painted, never built
// from widgets, so a queue of 200,000 jobs scrolls as smoothly as one of ten.
class TransferRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferRowDelegate)

public:
    enum class Control {
        none,
        rowButton,
        replace,
        skip,
        keepBoth,
        resume,
        applyToAll,
        uploadMineAnyway,
        dontUpload,
        stopEditing,
    };

    struct Geometry {
        QRect badge;
        QRect name;
        QRect subtitle;
        QRect progress;
        QRect rowButton;
        QRect conflictBox;
        QRect message;
        QRect replace;
        QRect skip;
        QRect keepBoth;
        QRect resume;
        QRect applyToAll;
    };

    // An edit session's row: a pencil badge, the file name, its status and its buttons.
    struct SessionGeometry {
        QRect badge;
        QRect name;
        QRect status;
        QRect uploadMineAnyway;
        QRect dontUpload;
        QRect stopEditing;
    };

    // Opens the file manager on a finished download.
    using Revealer = std::function<void(const QString& localPath)>;

    TransferRowDelegate(TransferListModel& model, Revealer revealer, QObject* parent = nullptr);

    // The height of a job's row at a width: the same for every state but a conflict, so the
    // view can give all other rows one size.
    static int standardHeight();
    int rowHeight(const TransferJob& job, int width) const;
    Geometry geometry(const QRect& row, const TransferJob& job) const;
    SessionGeometry sessionGeometry(const QRect& row, const EditSession& session) const;
    // The height of any row of the model at a width.
    int rowHeight(const QModelIndex& index, int width) const;
    Control controlAt(const QRect& row, const TransferJob& job, const QPoint& position) const;
    Control controlAt(const QRect& row, const EditSession& session, const QPoint& position) const;
    // Presses a control of a row, as a click on it does.
    void press(TransferJob& job, Control control);
    void press(EditSession& session, Control control);

    // A row's controls in reading and keyboard order: the button of the main line, then the
    // conflict prompt's buttons and its checkbox.
    static std::vector<Control> controls(const TransferJob& job);
    static std::vector<Control> controls(const EditSession& session);
    // What a screen reader calls a control: the button's label, with the file's name where
    // the button shows only a symbol ("Cancel report.txt").
    static QString controlName(Control control, const TransferJob& job);
    static QString controlName(Control control);
    QRect controlRect(const QRect& row, const TransferJob& job, Control control) const;
    QRect controlRect(const QRect& row, const EditSession& session, Control control) const;
    // The control that has the keyboard focus in a row, if any; it is painted with a ring.
    using FocusedControl = std::function<Control(const QModelIndex& index)>;
    void setFocusedControl(FocusedControl focusedControl) { focusedControl_ = std::move(focusedControl); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

private:
    void paintSession(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
        const EditSession& session) const;
    void paintHeader(QPainter* painter, const QStyleOptionViewItem& option, const QString& title) const;
    void paintButton(QPainter* painter, const QRect& area, const QString& text, const QStyleOptionViewItem& option) const;
    void resolve(TransferJob& job, ConflictPolicy answer);
    QString messageFor(const TransferJob& job) const;
    void paintFocusRing(QPainter* painter, const QStyleOptionViewItem& option, const QRect& area, bool round) const;

    TransferListModel& model_;
    Revealer revealer_;
    FocusedControl focusedControl_;
    QFont nameFont_;
    QFont captionFont_;
    QFont calloutFont_;
    QFont buttonFont_;
};

} // namespace Kestrova
