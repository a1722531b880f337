/*
 * Gives screen readers a tree of elements for rows and buttons that are merely painted: the list
 * hands out row elements, and these hand out elements for their buttons. An element holds a key
 * and looks up its current row at each question, so a row that has moved is still found and one
 * that is gone reports itself invalid. The list keeps the tables of registered elements, and rows
 * go back to it for their controls, so asking twice yields the same element. Names, states and
 * rectangles come from the model and the view, and actions go back to the view.
 */
#include "KestrovaFTP/Views/TransferRowAccessible.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "KestrovaCore/Transfers/EditSession.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferJob.h"
#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransferTableView.h"

namespace Kestrova {

namespace {

using Control = TransferRowDelegate::Control;
using RowKind = TransferListModel::RowKind;

// What a row shows, kept by identity rather than by number: rows move as jobs come and go,
// and a screen reader may hold on to an element for a while.
struct RowKey {
    // A default key is a job without an object, which rowOf answers with -1.
    RowKind kind = RowKind::job;
    // The job or the session (none for the headers): its address names it in the tables
    // below, the guarded pointer tells whether it still exists.
    quintptr address = 0;
    // Turns null when the object is destroyed, while the address stays as it was. The key's hash
    // therefore does not change and its table entry can still be found and erased.
    QPointer<QObject> item;

    RowKey() = default;
    RowKey(RowKind kind, QObject* item) : kind(kind), address(quintptr(item)), item(item) {}
    // The guarded pointer is left out on purpose: it changes when the object dies, and a key must
    // stay equal to itself. The two headers share address 0, so the kind has to be compared as
    // well.
    bool operator==(const RowKey& other) const { return kind == other.kind && address == other.address; }
};

// Built from the same two fields as the comparison, as QHash needs: equal keys must have equal
// hashes.
size_t qHash(const RowKey& key, size_t seed = 0)
{
    return ::qHash(key.address, seed) ^ ::qHash(int(key.kind), seed);
}

// The row must exist in the model. The result describes what stands there now; rowOf goes the
// other way later, when the number may have changed.
RowKey keyOf(const TransferListModel& model, int row)
{
    const RowKind kind = model.kind(row);
    switch (kind) {
    case RowKind::job:
        return {kind, model.job(row)};
    case RowKind::session:
        return {kind, model.session(row)};
    default:
        return {kind, nullptr};
    }
}

// Finds where a key's row stands now, or -1. With two sessions and some jobs the rows are 0
// "Editing", 1 and 2 the sessions, 3 "Transfers" and the first job at 4; when one session ends,
// the same job's key gives 3.
int rowOf(const TransferListModel& model, const RowKey& key)
{
    switch (key.kind) {
    case RowKind::job: {
        // A destroyed job leaves a null pointer here, the cast passes it on as null, and the model
        // is not asked.
        const auto* job = qobject_cast<const TransferJob*>(key.item.data());
        const auto row = job ? model.rowOf(*job) : std::nullopt;
        return row ? *row : -1;
    }
    case RowKind::session:
        // Sessions start at row 1, below their header. A destroyed session ends the loop before
        // its first step, so a null key item is not compared with the model's rows.
        for (int row = 1; key.item && row <= int(model.sessionCount()); ++row) {
            if (model.session(row) == key.item.data())
                return row;
        }
        return -1;
    case RowKind::editingHeader:
    case RowKind::transfersHeader:
        // Headers can stand only before the first job, so the search stops there instead of
        // walking a long queue. With three sessions it looks at rows 0 to 4, and "Transfers" is
        // row 4.
        for (int row = 0; row < std::min(model.rowCount(), int(model.sessionCount()) + 2); ++row) {
            if (model.kind(row) == key.kind)
                return row;
        }
        return -1;
    }
    return -1;
}

// Only the corner is mapped, the size being the same on screen. A null rectangle stays null;
// mapped, it would turn into a place at the viewport's corner.
QRect onScreen(const TransferTableView* view, const QRect& inViewport)
{
    if (inViewport.isNull())
        return {};
    return QRect(view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

class TransferListAccessible;

TransferListAccessible* listOf(TransferTableView* view);

// One button or the checkbox of a row.
class TransferControlAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TransferControlAccessible(TransferTableView* view, RowKey key, Control control)
        : view_(view), key_(std::move(key)), control_(control)
    {
    }

    // Looked up afresh at each call, never stored, because jobs and sessions can come and go
    // between two questions. It is -1 too when the view has been destroyed.
    int row() const { return view_ ? rowOf(view_->rows(), key_) : -1; }

    // Having a row is not enough: the row must offer this control in its present state. A "Resume"
    // element, for example, turns invalid once its conflict is answered, although the job is still
    // listed. The other methods rely on this check before they use the view.
    bool isValid() const override
    {
        const int current = row();
        if (current < 0)
            return false;
        const std::vector<Control> offered = view_->controlsOf(current);
        return std::ranges::find(offered, control_) != offered.end();
    }
    // There is no object behind a painted button, so Qt has to learn everything from the methods
    // of this class.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name || !isValid())
            return {};
        // With a job the name can depend on its state and file name, as for the row button. A
        // session's controls have fixed labels and take the second overload.
        if (const TransferJob* job = view_->rows().job(row()))
            return TransferRowDelegate::controlName(control_, *job);
        return TransferRowDelegate::controlName(control_);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return isValid() ? onScreen(view_, view_->controlRect(row(), control_)) : QRect(); }
    QAccessible::Role role() const override
    {
        return control_ == Control::applyToAll ? QAccessible::CheckBox : QAccessible::PushButton;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        // The view's own focus counts too: without it the remembered control is not where the
        // keyboard input goes.
        state.focused = view_->hasFocus() && view_->focusedControl(row()) == control_;
        if (control_ == Control::applyToAll) {
            state.checkable = true;
            const TransferJob* job = view_->rows().job(row());
            state.checked = job && view_->rows().applyToAll(*job);
        }
        return state;
    }
    // The action interface is this same object, so the caller gets a view of it and must not
    // delete it.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        return {control_ == Control::applyToAll ? toggleAction() : pressAction()};
    }
    void doAction(const QString& name) override
    {
        // Checked at the moment of the action, since a screen reader may hold the element after
        // the row has changed. The view receives the current row number, not the one the element
        // was made for.
        if (isValid() && actionNames().contains(name))
            view_->pressControl(row(), control_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TransferTableView> view_;
    RowKey key_;
    Control control_;
};

// One row: its text, and its controls as children.
class TransferRowItemAccessible final : public QAccessibleInterface {
public:
    TransferRowItemAccessible(TransferTableView* view, RowKey key) : view_(view), key_(std::move(key)) {}

    int row() const { return view_ ? rowOf(view_->rows(), key_) : -1; }
    const RowKey& key() const { return key_; }

    bool isValid() const override { return row() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }
    QAccessibleInterface* child(int index) const override;
    // Tests the controls in their listed order, making elements for those not asked for before. A
    // point on the row's text gives null, which leaves the row itself as the answer.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int index = 0; index < childCount(); ++index) {
            QAccessibleInterface* found = child(index);
            if (found && found->rect().contains(x, y))
                return found;
        }
        return nullptr;
    }
    int childCount() const override { return isValid() ? int(view_->controlsOf(row()).size()) : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int index = 0; index < childCount(); ++index) {
            // Comparing pointers works because the list returns the same registered element for
            // the same control.
            if (this->child(index) == child)
                return index;
        }
        return -1;
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name || !isValid())
            return {};
        return view_->rows().data(view_->rows().index(row()), Qt::AccessibleTextRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        return isValid() ? onScreen(view_, view_->visualRect(view_->rows().index(row()))) : QRect();
    }
    QAccessible::Role role() const override
    {
        return key_.kind == RowKind::job || key_.kind == RowKind::session ? QAccessible::ListItem : QAccessible::Heading;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const QModelIndex index = view_->rows().index(row());
        state.selectable = true;
        state.focusable = true;
        state.selected = view_->selectionModel() && view_->selectionModel()->isSelected(index);
        // The row gives up the focus as soon as one of its controls has it, so a reader is not
        // told of two focused elements.
        state.focused = view_->hasFocus() && view_->currentIndex() == index
            && view_->focusedControl(row()) == Control::none;
        return state;
    }

private:
    QPointer<TransferTableView> view_;
    RowKey key_;
};

// The list: its rows as children. The elements of rows and controls are made when first
// asked for and kept until the list goes, or until their job leaves the list.
class TransferListAccessible final : public QAccessibleWidget {
public:
    explicit TransferListAccessible(TransferTableView* view) : QAccessibleWidget(view, QAccessible::List)
    {
        // Elements are cleared out at a model reset. A row that leaves in another way keeps its
        // element until then, but that element finds no row and reports itself invalid.
        QObject::connect(&view->rows(), &QAbstractItemModel::modelReset, view, [this] { forgetLeftRows(); });
    }

    ~TransferListAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(controls_))
            QAccessible::deleteAccessibleInterface(id);
        for (const QAccessible::Id id : std::as_const(rows_))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The cast holds because the factory makes this class for no other widget class.
    TransferTableView* view() const { return static_cast<TransferTableView*>(widget()); }

    int childCount() const override { return view()->rows().rowCount(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        const RowKey key = keyOf(view()->rows(), index);
        // Two steps are needed: the table gives an id, and Qt's registry may no longer know it. In
        // that case a new element is made and its id replaces the old one under the same key.
        if (const auto found = rows_.constFind(key); found != rows_.constEnd()) {
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*found))
                return known;
        }
        auto* made = new TransferRowItemAccessible(view(), key);
        rows_.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Searches the elements already made, since an unknown one cannot be a child. The row
        // comes from the key, so the index is right after rows have moved.
        for (auto found = rows_.constBegin(); found != rows_.constEnd(); ++found) {
            if (QAccessible::accessibleInterface(found.value()) == child)
                return rowOf(view()->rows(), found.key());
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint inViewport = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(inViewport);
        // Stops at the row; a button under the point is found by the row's own childAt.
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const int row = view()->currentIndex().row();
        if (row < 0)
            return nullptr;
        // Goes straight to the focused button, past its row, so that the button's name is what
        // gets announced.
        if (const Control focused = view()->focusedControl(row); focused != Control::none)
            return control(row, focused);
        return child(row);
    }

    QAccessibleInterface* control(int row, Control control) const
    {
        // Asked before the table: an element made during an earlier state must not be handed out
        // while the row lacks that control.
        const std::vector<Control> offered = view()->controlsOf(row);
        if (std::ranges::find(offered, control) == offered.end())
            return nullptr;
        const RowKey key = keyOf(view()->rows(), row);
        const auto controlKey = std::make_pair(key, int(control));
        if (const auto found = controls_.constFind(controlKey); found != controls_.constEnd()) {
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*found))
                return known;
        }
        auto* made = new TransferControlAccessible(view(), key, control);
        controls_.insert(controlKey, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    QAccessibleInterface* rowOfKey(const RowKey& key) const
    {
        const int row = rowOf(view()->rows(), key);
        return row >= 0 ? child(row) : nullptr;
    }

private:
    // Jobs cleared from the list take their elements with them.
    void forgetLeftRows()
    {
        // Erasing gives the next position, so the loop advances by hand in the other case. Keys of
        // destroyed jobs still hash as before, which lets their entries go.
        for (auto found = controls_.begin(); found != controls_.end();) {
            if (rowOf(view()->rows(), found.key().first) < 0) {
                QAccessible::deleteAccessibleInterface(found.value());
                found = controls_.erase(found);
            } else {
                ++found;
            }
        }
        for (auto found = rows_.begin(); found != rows_.end();) {
            if (rowOf(view()->rows(), found.key()) < 0) {
                QAccessible::deleteAccessibleInterface(found.value());
                found = rows_.erase(found);
            } else {
                ++found;
            }
        }
    }

    // Mutable because Qt asks for children through const methods, and these fill the tables on
    // first use.
    mutable QHash<RowKey, QAccessible::Id> rows_;
    mutable QHash<std::pair<RowKey, int>, QAccessible::Id> controls_;
};

TransferListAccessible* listOf(TransferTableView* view)
{
    // Another interface may stand for the view if one was asked for while it was still being
    // built (before its class was this one).
    return view ? dynamic_cast<TransferListAccessible*>(QAccessible::queryAccessibleInterface(view)) : nullptr;
}

QAccessibleInterface* TransferControlAccessible::parent() const
{
    TransferListAccessible* list = listOf(view_);
    return list ? list->rowOfKey(key_) : nullptr;
}

// A row does not own its controls; it turns the index into a control and asks the list. The
// validity check comes first because it also covers a destroyed view.
QAccessibleInterface* TransferRowItemAccessible::child(int index) const
{
    if (!isValid())
        return nullptr;
    const std::vector<Control> offered = view_->controlsOf(row());
    TransferListAccessible* list = listOf(view_);
    if (!list || index < 0 || index >= int(offered.size()))
        return nullptr;
    return list->control(row(), offered[std::size_t(index)]);
}

// Qt tries the class names of an object from its own class upwards. The text must match the full
// name with its namespace, and null lets Qt go on to other factories.
QAccessibleInterface* transferListFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("Kestrova::TransferTableView") && object->isWidgetType())
        return new TransferListAccessible(static_cast<TransferTableView*>(object));
    return nullptr;
}

} // namespace

void installTransferListAccessibility()
{
    // A static local is initialised once, so repeated calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(transferListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QAccessibleInterface* transferControlAccessible(TransferTableView* view, int row, TransferRowDelegate::Control control)
{
    TransferListAccessible* list = listOf(view);
    return list ? list->control(row, control) : nullptr;
}

} // namespace Kestrova
