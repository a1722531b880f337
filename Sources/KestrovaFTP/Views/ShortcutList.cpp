/*
 * Draws the saved shortcuts and unsaved recent servers as a scrollable column of cards and turns
 * mouse, keyboard, menu and screen reader input into signals. rebuild() creates the cards from the
 * model and wires their signals to the list, which passes on edit requests with a flag for new
 * entries. The selection is kept as an identifier rather than a card pointer, so it outlives the
 * cards that a rebuild replaces. setSelection() is where it changes: it updates the highlights,
 * scrolls the chosen card into view and then announces the new value.
 */
#include "KestrovaFTP/Views/ShortcutList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "KestrovaFTP/Models/AppModel.h"
#include "KestrovaFTP/Views/ShortcutListRules.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova {

namespace {

// The start window is always dark, whatever the desktop's appearance.
QColor pillColour(ShortcutListRules::PillTint tint)
{
    switch (tint) {
    case ShortcutListRules::PillTint::glowCyan:
        return Theme::glowCyan();
    case ShortcutListRules::PillTint::warning:
        return Theme::warning(Theme::Appearance::dark);
    case ShortcutListRules::PillTint::nebulaViolet:
        break;
    }
    return Theme::nebulaViolet();
}

QLabel* sectionHeader(const QString& title)
{
    auto* label = new QLabel(title.toUpper());
    QFont font = label->font();
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::withOpacity(Theme::steel(), 0.8));
    label->setPalette(palette);
    return label;
}

// A card reads as a button, selected while it is the list's selection, with the two actions
// of its context menu's first entries.
class ShortcutRowAccessible final : public QAccessibleWidget {
public:
    explicit ShortcutRowAccessible(QWidget* card) : QAccessibleWidget(card, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = card()->isHighlighted();
        return state;
    }
    QStringList actionNames() const override { return {pressAction(), card()->editActionName()}; }
    void doAction(const QString& name) override
    {
        // The second action's name depends on savedIndex(), so it is compared with the card's
        // current name rather than a fixed text: a recent answers to "Save as Shortcut", a
        // shortcut to "Edit". Other names are ignored.
        if (name == pressAction())
            card()->requestConnect();
        else if (name == card()->editActionName())
            card()->requestEdit();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The cast is unchecked and holds because shortcutRowFactory() builds this interface for that
    // class name alone.
    ShortcutRowCard* card() const { return static_cast<ShortcutRowCard*>(widget()); }
};

// A null result lets Qt go on to other factories or its built-in interfaces. The compared text
// must stay equal to the qualified name that Q_OBJECT records, namespace included, or cards fall
// back to the generic widget interface.
QAccessibleInterface* shortcutRowFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("Kestrova::ShortcutRowCard") && object->isWidgetType())
        return new ShortcutRowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

ShortcutRowCard::ShortcutRowCard(ServerConfig config, std::optional<int> savedIndex, bool selected, QWidget* parent)
    : Theme::GlassCard(12, selected, parent), config_(std::move(config)), savedIndex_(savedIndex)
{
    setAttribute(Qt::WA_Hover);
    setGrowsOnHover(true);
    setCursor(Qt::PointingHandCursor);
    // A function-local static runs its initialiser once, so the factory is installed with the
    // first card and not again for later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(shortcutRowFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setAccessibleName(ShortcutListRules::accessibilityLabel(config_));
    setAccessibleDescription(ShortcutListRules::accessibilityHint(config_));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 11, 14, 11);
    layout->setSpacing(12);
    layout->addWidget(new Theme::ServerBadge(config_.serverProtocol, 38));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(config_.displayName());
    QFont nameFont = name->font();
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    QPalette white = name->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    name->setPalette(white);
    address_ = new QLabel;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    address_->setFont(mono);
    QPalette steel = address_->palette();
    steel.setColor(QPalette::WindowText, Theme::steel());
    address_->setPalette(steel);
    address_->setText(ShortcutListRules::addressLine(config_));
    // The Ignored policy drops the text's width from the layout's calculation and leaves 40 pixels
    // as the floor. A long address is then cut short by its label instead of widening the card,
    // which matters because the list has no horizontal scroll bar.
    address_->setMinimumWidth(40);
    address_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name);
    texts->addWidget(address_);
    layout->addLayout(texts, 1);
    layout->addSpacing(8);

    const ShortcutListRules::Pill pill = ShortcutListRules::pill(config_.serverProtocol);
    // The pill's own symbols are the locks; plain FTP's warning sign is written before its text.
    layout->addWidget(new Theme::Pill(pill.warningSymbol ? QStringLiteral("\u26A0 ") + pill.text : pill.text,
        pillColour(pill.tint)));
    // With the right margin of 14 this keeps at least 36 pixels clear at the card's edge.
    // paintEvent() draws the chevron from 22 to 18 pixels before that edge, so changing either
    // number needs a look at the other.
    layout->addSpacing(22); // the chevron, painted
}

QString ShortcutRowCard::editActionName() const
{
    return savedIndex_ ? QStringLiteral("Edit") : QStringLiteral("Save as Shortcut");
}

QString ShortcutRowCard::addressText() const
{
    return ShortcutListRules::addressLine(config_);
}

void ShortcutRowCard::mousePressEvent(QMouseEvent* event)
{
    // A right press selects too, so the card is already the selection when its context menu opens.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        emit selectRequested(config_.id);
    Theme::GlassCard::mousePressEvent(event);
}

void ShortcutRowCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first press of the double click has already selected the card. The base handler is left
    // out: QWidget's own would call mousePressEvent() and request the selection a second time.
    if (event->button() == Qt::LeftButton)
        emit connectRequested(config_);
}

void ShortcutRowCard::contextMenuEvent(QContextMenuEvent* event)
{
    emit contextMenuRequested(this, event->globalPos());
}

void ShortcutRowCard::enterEvent(QEnterEvent* event)
{
    hovering_ = true;
    followHover();
    Theme::GlassCard::enterEvent(event);
}

void ShortcutRowCard::leaveEvent(QEvent* event)
{
    hovering_ = false;
    followHover();
    Theme::GlassCard::leaveEvent(event);
}

void ShortcutRowCard::followHover()
{
    // The chevron's opacity depends on hover and highlight, so a repaint is needed even when the
    // scale stays as it is.
    update();
    // A highlighted card has the target 1.0, so selecting a card under the pointer shrinks it
    // back; setSelection() calls this after changing the highlight for that reason.
    const double target = hovering_ && !isHighlighted() ? largestScale : 1.0;
    if (!hoverAnimation_) {
        hoverAnimation_ = new QVariantAnimation(this);
        hoverAnimation_->setDuration(150);
        hoverAnimation_->setEasingCurve(QEasingCurve::OutCubic);
        connect(hoverAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setPaintScale(value.toDouble()); });
    }
    hoverAnimation_->stop();
    if (Theme::reduceMotion() || paintScale() == target) {
        setPaintScale(target);
        return;
    }
    // Starting from the current scale lets a pointer that leaves halfway through the growth turn
    // it around without a jump.
    hoverAnimation_->setStartValue(paintScale());
    hoverAnimation_->setEndValue(target);
    hoverAnimation_->start();
}

void ShortcutRowCard::paintEvent(QPaintEvent* event)
{
    Theme::GlassCard::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The chevron: brighter while hovered or selected.
    const double opacity = (hovering_ || isHighlighted()) ? 0.7 : 0.25;
    QPen pen(Theme::withOpacity(Qt::white, opacity), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const QPointF tip(width() - 18.0, height() / 2.0);
    painter.drawPolyline(QPolygonF{tip + QPointF(-4, -5), tip, tip + QPointF(-4, 5)});
}

ShortcutList::ShortcutList(std::shared_ptr<AppModel> model, QWidget* parent)
    : QScrollArea(parent), model_(std::move(model))
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The list itself takes the keyboard, by Tab or click, so that keyPressEvent() receives the
    // arrow keys.
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The start window's backdrop shows through the list.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(20, 4, 20, 12);
    column_->setSpacing(8);
    setWidget(content_);
    // Either change needs both sections built again, because a recent server that becomes a
    // shortcut has to leave the Recent section.
    connect(model_.get(), &AppModel::shortcutsChanged, this, &ShortcutList::rebuild);
    connect(model_.get(), &AppModel::recentsChanged, this, &ShortcutList::rebuild);
    rebuild();
}

void ShortcutList::rebuild()
{
    // takeAt() hands over the layout item, which does not own its widget, so the two are disposed
    // of separately. The widgets go through deleteLater() because a rebuild may be reached from a
    // signal of one of them, such as the Clear button's, and the sender must outlive its own
    // signal.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // The highlight of a new card is taken from selection_ directly, so a rebuild restores it
    // without sending selectionChanged. The edit handler copies config and index, as it runs long
    // after this call's references are gone.
    const auto add = [this](const ServerConfig& config, std::optional<int> index) {
        auto* row = new ShortcutRowCard(config, index, selection_ == config.id);
        connect(row, &ShortcutRowCard::selectRequested, this, [this](const QUuid& id) { setSelection(id); });
        connect(row, &ShortcutRowCard::connectRequested, this, &ShortcutList::connectRequested);
        // As the context menu's second entry: edit a shortcut, or save a recent as one.
        connect(row, &ShortcutRowCard::editRequested, this, [this, config, index] { emit editRequested(config, !index); });
        connect(row, &ShortcutRowCard::contextMenuRequested, this, [this](ShortcutRowCard* card, const QPoint& at) {
            QMenu* menu = buildContextMenu(card);
            // The menu is a child of the list and would otherwise stay there until the list is
            // destroyed. popup() returns at once, so the menu cannot be a local object either.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        });
        column_->addWidget(row);
    };

    const auto& shortcuts = model_->shortcuts();
    if (!shortcuts.isEmpty()) {
        column_->addWidget(sectionHeader(QStringLiteral("Shortcuts")));
        for (int index = 0; index < shortcuts.size(); ++index)
            add(shortcuts[index], index);
    }
    const auto recents = ShortcutListRules::unsavedRecents(
        {model_->recents().begin(), model_->recents().end()}, {shortcuts.begin(), shortcuts.end()});
    if (!recents.empty()) {
        auto* header = new QWidget;
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, shortcuts.isEmpty() ? 0 : 8, 0, 0);
        headerRow->addWidget(sectionHeader(QStringLiteral("Recent")));
        headerRow->addStretch();
        auto* clear = new QPushButton(QStringLiteral("Clear"));
        clear->setObjectName(QStringLiteral("clearRecents"));
        clear->setFlat(true);
        clear->setCursor(Qt::PointingHandCursor);
        clear->setAccessibleName(QStringLiteral("Clear recent servers"));
        QFont font = clear->font();
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
        clear->setFont(font);
        clear->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                                 .arg(Theme::glowCyan().name()));
        connect(clear, &QPushButton::clicked, this, [this] { model_->clearRecents(); });
        headerRow->addWidget(clear);
        column_->addWidget(header);
        // Recents carry no index: that is what turns their edit request into a save and shortens
        // their context menu.
        for (const ServerConfig& recent : recents)
            add(recent, std::nullopt);
    }
    column_->addStretch();
}

std::vector<ShortcutRowCard*> ShortcutList::rows() const
{
    std::vector<ShortcutRowCard*> found;
    for (int index = 0; index < column_->count(); ++index) {
        // Section headers fail the cast and the stretch has no widget, so both are skipped.
        // Walking the layout rather than the children of content_ leaves out old cards that still
        // wait for deleteLater().
        if (auto* row = qobject_cast<ShortcutRowCard*>(column_->itemAt(index)->widget()))
            found.push_back(row);
    }
    return found;
}

ShortcutRowCard* ShortcutList::row(const QUuid& server) const
{
    for (ShortcutRowCard* candidate : rows()) {
        if (candidate->config().id == server)
            return candidate;
    }
    return nullptr;
}

void ShortcutList::setSelection(std::optional<QUuid> selection)
{
    // Keeps an arrow key at the list's end, or a press on the selected card, from sending
    // selectionChanged again.
    if (selection == selection_)
        return;
    selection_ = selection;
    for (ShortcutRowCard* candidate : rows()) {
        candidate->setHighlighted(selection_ == candidate->config().id);
        candidate->followHover();
    }
    if (selection_) {
        if (ShortcutRowCard* selected = row(*selection_))
            scrollIntoView(selected);
    }
    // Sent last, so a receiver finds selection_ and the highlights already up to date.
    emit selectionChanged(selection_);
}

QMenu* ShortcutList::buildContextMenu(ShortcutRowCard* row)
{
    // The list is the parent, not the row, so a rebuild while the menu is open does not destroy
    // the menu.
    auto* menu = new QMenu(this);
    const ServerConfig config = row->config();
    menu->addAction(QStringLiteral("Connect"), this, [this, config] { emit connectRequested(config); });
    const std::optional<int> index = row->savedIndex();
    if (!index) {
        menu->addAction(QStringLiteral("Save as Shortcut\u2026"), this, [this, config] { emit editRequested(config, true); });
        return menu;
    }
    menu->addAction(QStringLiteral("Edit\u2026"), this, [this, config] { emit editRequested(config, false); });
    menu->addAction(QStringLiteral("Duplicate"), this,
        [this, config] { emit editRequested(ShortcutListRules::duplicate(config), true); });
    menu->addSeparator();
    const int count = static_cast<int>(model_->shortcuts().size());
    QAction* up = menu->addAction(QStringLiteral("Move Up"));
    QAction* down = menu->addAction(QStringLiteral("Move Down"));
    // The index dates from the last rebuild while the count is read now. The rules return nothing
    // for an index outside the count, which disables the entry instead of sending a bad move.
    const auto upTo = ShortcutListRules::moveUpDestination(*index, count);
    const auto downTo = ShortcutListRules::moveDownDestination(*index, count);
    up->setEnabled(upTo.has_value());
    down->setEnabled(downTo.has_value());
    // The model may rebuild the rows (and delete this one) when it moves: copy what is needed.
    const auto model = model_;
    const int from = *index;
    if (upTo)
        connect(up, &QAction::triggered, this, [model, from, to = *upTo] { model->moveShortcuts({from}, to); });
    if (downTo)
        connect(down, &QAction::triggered, this, [model, from, to = *downTo] { model->moveShortcuts({from}, to); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete\u2026"), this, [this, config] { emit deleteRequested(config); });
    return menu;
}

std::optional<ServerConfig> ShortcutList::selectedConfig() const
{
    // The id is resolved at each call, so the caller gets the server's present data and not a copy
    // from when it was selected.
    return selection_ ? model_->config(*selection_) : std::nullopt;
}

void ShortcutList::scrollIntoView(QWidget* row)
{
    // The least movement that shows the whole row, eased over 0.15 s unless motion is reduced.
    QScrollBar* bar = verticalScrollBar();
    // Positions inside content_ share the scroll bar's scale. A row at 380 with height 60 ends at
    // 440; with the bar at 100 and a viewport 300 high, the visible part ends at 400, so the
    // target becomes 440 - 300 = 140.
    const int top = row->mapTo(content_, QPoint(0, 0)).y();
    const int bottom = top + row->height();
    const int shownTop = bar->value();
    const int shownBottom = shownTop + viewport()->height();
    int target = shownTop;
    if (top < shownTop)
        target = top;
    else if (bottom > shownBottom)
        target = bottom - viewport()->height();
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (!scrollAnimation_) {
        scrollAnimation_ = new QPropertyAnimation(bar, "value", this);
        scrollAnimation_->setDuration(150);
        scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    }
    // Stopped even when no scroll is needed, or an earlier animation would carry the view away
    // from this row.
    scrollAnimation_->stop();
    if (target == shownTop)
        return;
    if (Theme::reduceMotion()) {
        bar->setValue(target);
        return;
    }
    scrollAnimation_->setStartValue(shownTop);
    scrollAnimation_->setEndValue(target);
    scrollAnimation_->start();
}

void ShortcutList::moveSelection(int step)
{
    const auto& shortcuts = model_->shortcuts();
    // The order comes from the same filter that rebuild() uses, so the keys follow the cards as
    // they appear.
    const auto order = ShortcutListRules::keyboardOrder(
        {shortcuts.begin(), shortcuts.end()}, {model_->recents().begin(), model_->recents().end()});
    if (const auto target = ShortcutListRules::moveSelection(order, selection_, step))
        setSelection(*target);
}

void ShortcutList::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Down:
        moveSelection(+1);
        return;
    case Qt::Key_Up:
        moveSelection(-1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (const auto selected = selectedConfig()) {
            emit connectRequested(*selected);
            return;
        }
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (const auto selected = selectedConfig(); selected && model_->isSaved(selected->id)) {
            emit deleteRequested(*selected);
            return;
        }
        break;
    default:
        break;
    }
    // An ignored event goes on to the parent widget. Return without a selection and Delete on an
    // unsaved recent end here too.
    event->ignore();
}

} // namespace Kestrova
