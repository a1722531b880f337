/*
 * Gives the painted buttons of the rows a keyboard focus, since they are no widgets that Qt could
 * focus. The view remembers one control, focused_, which belongs to the current row and counts
 * only while that row still offers it. Tab arrives through focusNextPrevChild and moveFocus, Left
 * and Right through moveWithinRow, and all of them end in setFocusedControl, which scrolls,
 * repaints and announces. Return, Enter and Space go to pressControl, which has the delegate do
 * the work. Without a TransferRowDelegate set on the view, controls have no rectangles and presses
 * do nothing.
 */
#include "KestrovaFTP/Views/TransferTableView.h"

#include <algorithm>

#include <QAccessible>
#include <QKeyEvent>

#include "KestrovaCore/Transfers/EditSession.h"
#include "KestrovaCore/Transfers/TransferJob.h"
#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransferRowAccessible.h"

namespace Kestrova {

TransferTableView::TransferTableView(TransferListModel& model, QWidget* parent) : QTableView(parent), model_(model)
{
    installTransferListAccessibility();
    // Tab goes through the controls of the rows, not from cell to cell.
    setTabKeyNavigation(false);
}

TransferRowDelegate* TransferTableView::rowDelegate() const
{
    // Null when no delegate or one of another class is set, so callers check before use.
    return qobject_cast<TransferRowDelegate*>(itemDelegate());
}

// Key handling also asks for row -1 when nothing is current, so both model lookups must answer
// that with null.
std::vector<TransferTableView::Control> TransferTableView::controlsOf(int row) const
{
    if (const TransferJob* job = model_.job(row))
        return TransferRowDelegate::controls(*job);
    if (const EditSession* session = model_.session(row))
        return TransferRowDelegate::controls(*session);
    return {};
}

QRect TransferTableView::controlRect(int row, Control control) const
{
    TransferRowDelegate* delegate = rowDelegate();
    if (!delegate)
        return {};
    const QRect rowRect = visualRect(model_.index(row));
    if (const EditSession* session = model_.session(row))
        return delegate->controlRect(rowRect, *session, control);
    if (const TransferJob* job = model_.job(row))
        return delegate->controlRect(rowRect, *job, control);
    return {};
}

void TransferTableView::pressControl(int row, Control control)
{
    TransferRowDelegate* delegate = rowDelegate();
    const std::vector<Control> offered = controlsOf(row);
    // The row is asked again at the moment of the press, so a press on a button that the job's
    // state has since taken away is dropped.
    if (!delegate || std::ranges::find(offered, control) == offered.end())
        return;
    if (EditSession* session = model_.session(row))
        delegate->press(*session, control);
    else if (TransferJob* job = model_.job(row))
        delegate->press(*job, control);
    // An answered prompt takes its buttons away: the focus stays in the row, on what is left.
    if (currentIndex().row() == row && focused_ != Control::none) {
        // Read again because the press may have changed the state. If replace had the focus and
        // only rowButton is left, the focus goes to rowButton; with nothing left it goes to none.
        // A press in a row that isn't current leaves the focus alone.
        const std::vector<Control> left = controlsOf(row);
        if (std::ranges::find(left, focused_) == left.end())
            setFocusedControl(row, left.empty() ? Control::none : left.front());
    }
    viewport()->update();
}

TransferTableView::Control TransferTableView::focusedControl(int row) const
{
    if (row < 0 || row != currentIndex().row() || focused_ == Control::none)
        return Control::none;
    const std::vector<Control> offered = controlsOf(row);
    // A job can change state by itself while focused_ still names a button that is gone, so the
    // stored value is checked here rather than trusted.
    return std::ranges::find(offered, focused_) != offered.end() ? focused_ : Control::none;
}

void TransferTableView::setFocusedControl(int row, Control control)
{
    // The focus moves without selecting: a selected row's highlight would hide the ring.
    if (row != currentIndex().row() && selectionModel())
        selectionModel()->setCurrentIndex(model_.index(row), QItemSelectionModel::NoUpdate);
    // Must come after the change of the current index: that runs currentChanged, which resets
    // focused_ whenever the row changes and would wipe a control stored earlier.
    focused_ = control;
    if (control != Control::none)
        scrollTo(model_.index(row));
    viewport()->update();
    announceFocus();
}

// Moves one control on or back, across rows, and returns false at either end so that Tab can leave
// the table.
bool TransferTableView::moveFocus(bool forward)
{
    const int count = model_.rowCount();
    if (count == 0)
        return false;
    int row = currentIndex().row();
    std::vector<Control> controls = row >= 0 ? controlsOf(row) : std::vector<Control>{};
    const auto at = std::ranges::find(controls, focusedControl(row));
    // -1 means that no control has the focus: forward then takes the row's first control, while
    // backward skips the row and goes to the one above.
    const auto position = at == controls.end() ? -1 : int(at - controls.begin());
    if (forward && position + 1 < int(controls.size()) && row >= 0) {
        setFocusedControl(row, controls[std::size_t(position + 1)]);
        return true;
    }
    if (!forward && position > 0) {
        setFocusedControl(row, controls[std::size_t(position - 1)]);
        return true;
    }
    // On to the nearest row with controls.
    for (int next = row < 0 ? (forward ? 0 : count - 1) : row + (forward ? 1 : -1); next >= 0 && next < count;
         next += forward ? 1 : -1) {
        controls = controlsOf(next);
        if (!controls.empty()) {
            // Going back enters a row at its last control, so Shift+Tab retraces the path of Tab.
            setFocusedControl(next, forward ? controls.front() : controls.back());
            return true;
        }
    }
    return false;
}

void TransferTableView::moveWithinRow(int step)
{
    const int row = currentIndex().row();
    const std::vector<Control> controls = controlsOf(row);
    // Needed for the clamp below, whose upper bound would otherwise be -1, under its lower one.
    if (controls.empty())
        return;
    const auto at = std::ranges::find(controls, focusedControl(row));
    // Without a focused control the start lies just outside the row: with three controls, Right
    // goes from -1 to 0 and Left from 3 to 2. The clamp stops at the ends instead of wrapping.
    const int position = at == controls.end() ? (step > 0 ? -1 : int(controls.size())) : int(at - controls.begin());
    const int target = std::clamp(position + step, 0, int(controls.size()) - 1);
    setFocusedControl(row, controls[std::size_t(target)]);
}

bool TransferTableView::focusNextPrevChild(bool next)
{
    if (hasFocus() && moveFocus(next))
        return true;
    // Tab is leaving the table, so the control is forgotten; on return, the next Tab starts at the
    // current row's first control.
    focused_ = Control::none;
    viewport()->update();
    return QTableView::focusNextPrevChild(next);
}

void TransferTableView::keyPressEvent(QKeyEvent* event)
{
    // Enter on the numeric keypad carries KeypadModifier and has to count as plain.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    const int row = currentIndex().row();
    if (plain) {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
            if (!controlsOf(row).empty()) {
                moveWithinRow(event->key() == Qt::Key_Right ? 1 : -1);
                event->accept();
                return;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // With no control focused, the key falls through to the table's own handling.
            if (const Control control = focusedControl(row); control != Control::none) {
                pressControl(row, control);
                event->accept();
                return;
            }
            break;
        default:
            break;
        }
    }
    QTableView::keyPressEvent(event);
}

void TransferTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // Another row: its own controls start unfocused, until Tab or an arrow reaches them.
    if (current.row() != previous.row())
        focused_ = Control::none;
    viewport()->update();
}

void TransferTableView::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void TransferTableView::focusOutEvent(QFocusEvent* event)
{
    // focused_ is kept, so a window that loses and regains the focus comes back to the same
    // control.
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void TransferTableView::announceFocus()
{
    if (!QAccessible::isActive() || focused_ == Control::none)
        return;
    // Uses the current row, so the current index and focused_ must both be set before this runs.
    if (QAccessibleInterface* control = transferControlAccessible(this, currentIndex().row(), focused_)) {
        QAccessibleEvent event(control, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace Kestrova
