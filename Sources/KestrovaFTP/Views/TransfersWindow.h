#pragma once

#include <memory>

#include <QPointer>
#include <QSet>
#include <QWidget>

#include "KestrovaCore/Transfers/TransferJob.h"

#include "KestrovaFTP/Views/TransferRowDelegate.h"
#include "KestrovaFTP/Views/TransferTableView.h"

class QAction;
class QStackedWidget;
class QTimer;
class QToolBar;

namespace Kestrova {

class ExternalEditor;
class TransferListModel;
class TransferQueue;

// The transfers window: the files open for editing and every job of the one transfer queue,
// or an empty state, with "Stop All" and "Clear Finished". It keeps nothing of its own; the
// queue and the edit-session manager are the record.
class TransfersWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransfersWindow)

public:
    // `editor` may be null: then no "Editing" section is shown.
    explicit TransfersWindow(TransferQueue& queue, ExternalEditor* editor = nullptr, QWidget* parent = nullptr);
    // Tests and the application may put another way of revealing files in place.
    void setRevealer(TransferRowDelegate::Revealer revealer);

    bool showsEmptyState() const;
    QAction* stopAllAction() const { return stopAll_; }
    QAction* clearFinishedAction() const { return clearFinished_; }
    TransferTableView* table() const { return table_; }
    TransferListModel* model() const { return model_; }
    TransferRowDelegate* delegate() const { return delegate_; }
    // Where a control of a row is, in the table's viewport (for tests and accessibility).
    QRect controlRect(int row, TransferRowDelegate::Control control) const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshSoon();
    // Brings the jobs a user must see into view once the window has its size: a job that asks
    // a question, and the first job of a transfer queued since the window was last opened.
    void revealSoon();
    void reveal();
    bool showsAskingJob() const;
    void refresh();
    void fitRow(int row);
    void fitTallRows();
    void useDelegate(TransferRowDelegate* delegate);

    TransferQueue& queue_;
    TransferListModel* model_ = nullptr;
    TransferRowDelegate* delegate_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QAction* stopAll_ = nullptr;
    QAction* clearFinished_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    TransferTableView* table_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    // Job rows taller than the standard height (conflict prompts).
    QSet<const TransferJob*> tallRows_;
    ExternalEditor* editor_ = nullptr;
    int fittedWidth_ = 0;
    QPointer<TransferJob> newJob_;
    QPointer<TransferJob> askingJob_;
};

} // namespace Kestrova
