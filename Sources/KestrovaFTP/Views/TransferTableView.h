#pragma once

#include <vector>

#include <QTableView>

#include "KestrovaFTP/Views/TransferRowDelegate.h"

namespace Kestrova {

class TransferListModel;

// The list of the transfers window. Its rows are painted, so their buttons get the keyboard
// here: Tab and Shift+Tab go from control to control through the rows (and on to the
// window's other widgets past the ends), Left and Right move within a row, Return and Space
// press the control that has the focus. Screen readers see each row and each of its controls
// (TransferRowAccessible).
class TransferTableView final : public QTableView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferTableView)

public:
    using Control = TransferRowDelegate::Control;

    explicit TransferTableView(TransferListModel& model, QWidget* parent = nullptr);

    TransferListModel& rows() const { return model_; }
    TransferRowDelegate* rowDelegate() const;
    // The controls of a row, in order; none for headers.
    std::vector<Control> controlsOf(int row) const;
    // Where a control of a row is, in the viewport.
    QRect controlRect(int row, Control control) const;
    // Presses a control of a row, as a click does.
    void pressControl(int row, Control control);
    // The control with the keyboard focus in a row: none unless the row is the current one.
    Control focusedControl(int row) const;
    void setFocusedControl(int row, Control control);

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Moves the focus to the next or previous control, into other rows if need be; false at
    // either end of the list.
    bool moveFocus(bool forward);
    void moveWithinRow(int step);
    void announceFocus();

    TransferListModel& model_;
    Control focused_ = Control::none;
};

} // namespace Kestrova
