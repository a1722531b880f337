/*
 * Lays out, measures, paints and presses the rows of the transfers window: headers, edit sessions
 * and jobs. One function for jobs and one for sessions work out the rectangles from the row's
 * place and its current state; painting, hit testing, row height and focus rings call them, so
 * what is drawn is also what can be clicked. A left mouse release goes through controlAt to press,
 * which passes the decision to the queue, the editor, the revealer or the model. No layout is kept
 * between calls, so a new state shows at the next call, but the view has to ask for the height
 * again when a row gains or loses its prompt.
 */
#include "KestrovaFTP/Views/TransferRowDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QToolTip>

#include "KestrovaCore/Transfers/EditSession.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferJob.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Views/EditSessionText.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransferRowText.h"

namespace Kestrova {

namespace {

using Kind = TransferJob::State::Kind;

constexpr int margin = 12;
constexpr int mainLineTop = 6;
constexpr int mainLineHeight = 44;
constexpr int badgeSize = 30;
// 12 + 30 + 8 = 50 pixels: names, status lines, progress bar and conflict box all start here, to
// the right of the badge.
constexpr int textIndent = margin + badgeSize + 8;
constexpr int rowButtonSize = 20;
constexpr int smallButtonHeight = 22;
constexpr int boxPadding = 10;

QFont fontOf(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// The secondary colour leaves the switch and, like a value not listed, ends as faded text colour.
QColor badgeColour(TransferRowText::BadgeColour colour, const QPalette& palette)
{
    switch (colour) {
    case TransferRowText::BadgeColour::warning:
        return Theme::warning(palette);
    case TransferRowText::BadgeColour::brand:
        return Theme::kestrovaBlue();
    case TransferRowText::BadgeColour::danger:
        return Theme::danger(palette);
    case TransferRowText::BadgeColour::success:
        return Theme::success(palette);
    case TransferRowText::BadgeColour::secondary:
        break;
    }
    return Theme::withOpacity(palette.color(QPalette::Text), 0.55);
}

// Turns a symbol's name into a character that a text font can draw. A name not listed here becomes
// a minus sign, so the badge is not left empty.
QString glyphOf(const QString& symbol)
{
    if (symbol == QStringLiteral("arrow.down.circle"))
        return QStringLiteral("\u2193");
    if (symbol == QStringLiteral("arrow.up.circle"))
        return QStringLiteral("\u2191");
    if (symbol == QStringLiteral("questionmark.circle.fill"))
        return QStringLiteral("?");
    if (symbol == QStringLiteral("exclamationmark.triangle.fill"))
        return QStringLiteral("!");
    if (symbol == QStringLiteral("checkmark.circle.fill"))
        return QStringLiteral("\u2713");
    return QStringLiteral("\u2212");
}

int textWidth(const QFont& font, const QString& text)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

// Empty for cancel and reveal, which are painted as icons. The retry kinds share one label and
// differ in their tooltip.
QString rowButtonText(TransferRowText::RowButton button)
{
    return button == TransferRowText::RowButton::retry || button == TransferRowText::RowButton::retryWithHelp
        ? QStringLiteral("Retry")
        : QString();
}

constexpr int headerHeight = 28;

// Copies what the status text needs into plain values, for measuring and painting alike. The
// server's time and the failure text are read only in the state they belong to; elsewhere the
// snapshot keeps its defaults.
EditSessionText::Snapshot snapshotOf(const EditSession& session)
{
    using SnapshotState = EditSessionText::Snapshot::State;
    EditSessionText::Snapshot snapshot;
    snapshot.serverName = session.server().displayName();
    snapshot.remotePath = session.remotePath();
    snapshot.uploads = session.uploads();
    snapshot.lastUpload = session.lastUpload();
    switch (session.state().kind()) {
    case EditSession::State::Kind::watching:
        snapshot.state = SnapshotState::watching;
        break;
    case EditSession::State::Kind::uploading:
        snapshot.state = SnapshotState::uploading;
        break;
    case EditSession::State::Kind::conflict:
        snapshot.state = SnapshotState::conflict;
        snapshot.serverModified = session.state().serverModified();
        break;
    case EditSession::State::Kind::failed:
        snapshot.state = SnapshotState::failed;
        snapshot.failureText = session.state().failureText();
        break;
    }
    return snapshot;
}

// Null for a row without a session, which callers use to tell session rows from the rest. The role
// carries an untyped pointer, so the model must have stored exactly an EditSession pointer there.
EditSession* sessionAt(const QModelIndex& index)
{
    return static_cast<EditSession*>(index.data(TransferListModel::SessionRole).value<void*>());
}

// A row that answers nothing for this role converts to 0, the value of editingHeader, and is
// treated as a header.
TransferListModel::RowKind kindAt(const QModelIndex& index)
{
    return static_cast<TransferListModel::RowKind>(index.data(TransferListModel::RowKindRole).toInt());
}

} // namespace

// The fonts are made once and used for both measuring and painting. Using another size in one of
// the two would make text spill out of its rectangle.
TransferRowDelegate::TransferRowDelegate(TransferListModel& model, Revealer revealer, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), revealer_(std::move(revealer)),
      nameFont_(fontOf(13, QFont::Medium)), captionFont_(fontOf(11, QFont::Normal)),
      calloutFont_(fontOf(12, QFont::Normal)), buttonFont_(fontOf(11, QFont::Normal))
{
}

// 6 + 44 + 12 = 62 pixels.
int TransferRowDelegate::standardHeight()
{
    // The main line, the progress bar's lane and a margin below.
    return mainLineTop + mainLineHeight + 12;
}

// Measured in geometry and drawn in paint; both must use this one text so that the box fits it.
// The job must be waiting for a decision, since its conflict is read.
QString TransferRowDelegate::messageFor(const TransferJob& job) const
{
    return TransferRowText::conflictMessage(job.state().conflict(), job.direction());
}

// The one source of a job row's layout. Rectangles for things the row does not show stay null; a
// null rectangle contains no point, so hit testing needs no check of its own for them. The height
// of the passed row is not used, which lets rowHeight call this before the height is known.
TransferRowDelegate::Geometry TransferRowDelegate::geometry(const QRect& row, const TransferJob& job) const
{
    Geometry shape;
    const int top = row.top() + mainLineTop;
    // Centred in the main line: (44 - 30) / 2 puts the badge 7 pixels below its top.
    shape.badge = QRect(row.left() + margin, top + (mainLineHeight - badgeSize) / 2, badgeSize, badgeSize);

    const TransferRowText::RowButton button = TransferRowText::button(job);
    int buttonWidth = 0;
    if (button == TransferRowText::RowButton::cancel || button == TransferRowText::RowButton::reveal)
        buttonWidth = rowButtonSize;
    else if (button != TransferRowText::RowButton::none)
        buttonWidth = textWidth(buttonFont_, rowButtonText(button)) + 24;
    if (buttonWidth > 0) {
        // The width tells the two shapes apart: exactly 20 means an icon, which is square, and a
        // wider button gets the height of a text button.
        const int height = buttonWidth == rowButtonSize ? rowButtonSize : smallButtonHeight;
        // QRect's right edge is the last pixel inside, hence the + 1. With a row ending at 399 and
        // a width of 20, the button starts at 399 - 12 - 20 + 1 = 368 and ends at 387, which is 12
        // short of the row's edge.
        shape.rowButton = QRect(row.right() - margin - buttonWidth + 1, top + (mainLineHeight - height) / 2, buttonWidth, height);
    }
    const int textRight = (buttonWidth > 0 ? shape.rowButton.left() - 8 : row.right() - margin);
    const int nameHeight = QFontMetrics(nameFont_).height();
    // A very narrow row would give a negative width; 0 keeps the rectangle usable for eliding.
    // With the button at 368 the text ends at 360, so in a row starting at 0 the name is 360 - 50
    // = 310 wide.
    shape.name = QRect(row.left() + textIndent, top + 2, std::max(0, textRight - row.left() - textIndent), nameHeight);
    // Takes what the name leaves of the main line. With a name 16 high, 44 - 16 - 4 = 24 pixels
    // remain for the status.
    shape.subtitle = QRect(shape.name.left(), shape.name.bottom() + 2, shape.name.width(), mainLineHeight - nameHeight - 4);
    // Lies just below the main line, 46 pixels under its top, in the lane that standardHeight
    // reserves. It also runs below the row button, so its width does not depend on it.
    shape.progress = QRect(row.left() + textIndent, top + mainLineHeight + 2, row.width() - textIndent - margin, 4);

    if (job.state().kind() == Kind::waitingForDecision) {
        const int boxLeft = row.left() + textIndent;
        const int boxWidth = row.width() - textIndent - margin;
        // At least 40, so that wrapping has room to work with in a tiny window; the text may then
        // reach beyond the box.
        const int messageWidth = std::max(40, boxWidth - 2 * boxPadding);
        // Only the height of the result is used. The 10000 is room enough for the text to wrap
        // freely downwards.
        const QRect messageBounds = QFontMetrics(calloutFont_).boundingRect(
            QRect(0, 0, messageWidth, 10000), Qt::TextWordWrap, messageFor(job));
        const int boxTop = top + mainLineHeight + 4;
        shape.message = QRect(boxLeft + boxPadding, boxTop + boxPadding, messageWidth, messageBounds.height());
        int x = shape.message.left();
        const int y = shape.message.bottom() + 8;
        // Places one button and moves x on for the next. The right edge is the last pixel inside,
        // so adding 7 leaves a gap of 6. The calls must therefore come in the order the buttons
        // stand.
        const auto place = [&](const QString& text) {
            const QRect area(x, y, textWidth(buttonFont_, text) + 22, smallButtonHeight);
            x = area.right() + 7;
            return area;
        };
        shape.replace = place(QStringLiteral("Replace"));
        shape.skip = place(QStringLiteral("Skip"));
        shape.keepBoth = place(QStringLiteral("Keep Both"));
        // Without this button its rectangle stays null and the checkbox moves up to take the
        // place.
        if (job.state().conflict().canResume)
            shape.resume = place(QStringLiteral("Resume"));
        shape.applyToAll = QRect(x + 4, y, textWidth(buttonFont_, QStringLiteral("Apply to all")) + 26, smallButtonHeight);
        // Closes 10 pixels under the buttons, which share one top and one height, so the first can
        // speak for all. The + 1 makes up for the bottom edge being the last pixel inside.
        shape.conflictBox = QRect(boxLeft, boxTop, boxWidth, shape.replace.bottom() + boxPadding - boxTop + 1);
    }
    return shape;
}

// The prompt wraps its message, so the height depends on the width and has to be asked for again
// after a resize. The layout is done in a row starting at 0, which makes the box's bottom edge
// usable as a height; adding 10 leaves 9 empty pixels below it.
int TransferRowDelegate::rowHeight(const TransferJob& job, int width) const
{
    if (job.state().kind() != Kind::waitingForDecision)
        return standardHeight();
    const Geometry shape = geometry(QRect(0, 0, width, standardHeight()), job);
    return shape.conflictBox.bottom() + 10;
}

// The counterpart of geometry for an edit session. The stop button is placed first because the
// text takes the width left of it, and the badge after the text because it is centred on the
// text's height.
TransferRowDelegate::SessionGeometry TransferRowDelegate::sessionGeometry(
    const QRect& row, const EditSession& session) const
{
    SessionGeometry shape;
    const int top = row.top() + mainLineTop;
    const int stopWidth = textWidth(buttonFont_, QStringLiteral("Stop Editing")) + 24;
    shape.stopEditing = QRect(row.right() - margin - stopWidth + 1, top + (mainLineHeight - smallButtonHeight) / 2,
        stopWidth, smallButtonHeight);
    const int textLeft = row.left() + textIndent;
    // Keeps at least 40 pixels for wrapping, even if the text then runs under the button in a very
    // narrow row.
    const int textWidthAvailable = std::max(40, shape.stopEditing.left() - 8 - textLeft);
    const int nameHeight = QFontMetrics(nameFont_).height();
    shape.name = QRect(textLeft, top + 2, textWidthAvailable, nameHeight);
    // The status wraps onto as many lines as it needs.
    const QRect statusBounds = QFontMetrics(captionFont_).boundingRect(
        QRect(0, 0, textWidthAvailable, 10000), Qt::TextWordWrap, EditSessionText::status(snapshotOf(session)));
    shape.status = QRect(textLeft, shape.name.bottom() + 2, textWidthAvailable, statusBounds.height());
    const int textBottom = shape.status.bottom();
    // With text reaching 60 pixels below the top, the badge starts at (60 - 30) / 2 = 15. For text
    // shorter than the badge it stays at the top instead of rising above it.
    shape.badge = QRect(row.left() + margin, top + std::max(0, (textBottom - top - badgeSize) / 2), badgeSize, badgeSize);
    // In other states both rectangles stay null; rowHeight, paintSession and controlAt all rely on
    // that to leave the buttons out.
    if (session.state().kind() == EditSession::State::Kind::conflict) {
        const int y = textBottom + 6;
        shape.uploadMineAnyway =
            QRect(textLeft, y, textWidth(buttonFont_, QStringLiteral("Upload Mine Anyway")) + 22, smallButtonHeight);
        shape.dontUpload = QRect(shape.uploadMineAnyway.right() + 7, y,
            textWidth(buttonFont_, QStringLiteral("Don't Upload")) + 22, smallButtonHeight);
    }
    return shape;
}

// The height of a row of whatever kind, for a given width. A session or job row whose pointer is
// null still gets the standard height, so the list keeps its shape.
int TransferRowDelegate::rowHeight(const QModelIndex& index, int width) const
{
    switch (kindAt(index)) {
    case TransferListModel::RowKind::editingHeader:
    case TransferListModel::RowKind::transfersHeader:
        return headerHeight;
    case TransferListModel::RowKind::session: {
        const EditSession* session = sessionAt(index);
        if (!session)
            return standardHeight();
        const SessionGeometry shape = sessionGeometry(QRect(0, 0, width, standardHeight()), *session);
        // The lowest thing in the row is the pair of conflict buttons when there is one, otherwise
        // the status text.
        const int bottom = shape.uploadMineAnyway.isNull() ? shape.status.bottom() : shape.uploadMineAnyway.bottom();
        // A bottom edge at 40 would give 50, so the standard 62 is taken; a bottom edge at 85
        // gives 95.
        return std::max(standardHeight(), bottom + 10);
    }
    case TransferListModel::RowKind::job:
        break;
    }
    auto* job = static_cast<TransferJob*>(index.data(TransferListModel::JobRole).value<void*>());
    return job ? rowHeight(*job, width) : standardHeight();
}

// The state is not asked: the conflict buttons have null rectangles outside a conflict, and these
// contain no point.
TransferRowDelegate::Control TransferRowDelegate::controlAt(
    const QRect& row, const EditSession& session, const QPoint& position) const
{
    const SessionGeometry shape = sessionGeometry(row, session);
    if (shape.stopEditing.contains(position))
        return Control::stopEditing;
    if (shape.uploadMineAnyway.contains(position))
        return Control::uploadMineAnyway;
    if (shape.dontUpload.contains(position))
        return Control::dontUpload;
    return Control::none;
}

// Without an editor nothing happens. The flag given to resolveConflict is true for uploading the
// local version and false for leaving it. A job row's controls fall to the default and are
// ignored.
void TransferRowDelegate::press(EditSession& session, Control control)
{
    ExternalEditor* editor = model_.editor();
    if (!editor)
        return;
    switch (control) {
    case Control::uploadMineAnyway:
        editor->resolveConflict(session, true);
        break;
    case Control::dontUpload:
        editor->resolveConflict(session, false);
        break;
    case Control::stopEditing:
        editor->end(session);
        break;
    default:
        break;
    }
}

void TransferRowDelegate::paintButton(
    QPainter* painter, const QRect& area, const QString& text, const QStyleOptionViewItem& option) const
{
    QStyleOptionButton push;
    push.rect = area;
    push.text = text;
    push.palette = option.palette;
    push.state = QStyle::State_Enabled | QStyle::State_Raised;
    // The font is given twice, as metrics in the option and on the painter itself, so that the
    // style does not measure with one font and draw with another. The painter keeps this font
    // afterwards; the caller restores it.
    push.fontMetrics = QFontMetrics(buttonFont_);
    painter->setFont(buttonFont_);
    QApplication::style()->drawControl(QStyle::CE_PushButton, &push, painter, option.widget);
}

void TransferRowDelegate::paintHeader(QPainter* painter, const QStyleOptionViewItem& option, const QString& title) const
{
    painter->save();
    QFont font = fontOf(11, QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(Theme::withOpacity(option.palette.color(QPalette::Text), 0.55));
    // Set against the bottom edge, so the free space of the header lies above the title and parts
    // it from the rows before.
    painter->drawText(option.rect.adjusted(margin, 0, -margin, -2), Qt::AlignLeft | Qt::AlignBottom, title);
    painter->restore();
}

// Draws from the same sessionGeometry that the height and the clicks use. Everything sits between
// save and restore, because the view goes on to use the painter for other rows.
void TransferRowDelegate::paintSession(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index, const EditSession& session) const
{
    const QPalette& palette = option.palette;
    const SessionGeometry shape = sessionGeometry(option.rect, session);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Theme::withOpacity(Theme::nebulaViolet(), 0.15));
    painter->drawEllipse(shape.badge);
    // A pencil, drawn: a slanted shaft with its tip.
    painter->setPen(QPen(Theme::nebulaViolet(), 2.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF centre = QRectF(shape.badge).center();
    painter->drawLine(centre + QPointF(-4.5, 4.5), centre + QPointF(4.5, -4.5));
    painter->setPen(QPen(Theme::nebulaViolet(), 1.2));
    painter->drawLine(centre + QPointF(-6, 6), centre + QPointF(-4.5, 4.5));

    painter->setFont(nameFont_);
    painter->setPen(palette.color(QPalette::Text));
    // Shortened in the middle, which keeps the start of the file name and its extension readable.
    painter->drawText(shape.name, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(nameFont_).elidedText(session.name(), Qt::ElideMiddle, shape.name.width()));
    // The same snapshot text was measured in sessionGeometry with the same font, so the wrapped
    // lines fit the status rectangle.
    const EditSessionText::Snapshot snapshot = snapshotOf(session);
    painter->setFont(captionFont_);
    painter->setPen(EditSessionText::isProblem(snapshot.state) ? Theme::danger(palette)
                                                               : Theme::withOpacity(palette.color(QPalette::Text), 0.6));
    painter->drawText(shape.status, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, EditSessionText::status(snapshot));

    if (!shape.uploadMineAnyway.isNull()) {
        paintButton(painter, shape.uploadMineAnyway, QStringLiteral("Upload Mine Anyway"), option);
        paintButton(painter, shape.dontUpload, QStringLiteral("Don't Upload"), option);
    }
    paintButton(painter, shape.stopEditing, QStringLiteral("Stop Editing"), option);
    // The callback may be unset, and then no ring is drawn. The ring comes last so that the
    // buttons do not cover it, and it is rounded rather than circular since a session's buttons
    // all carry text.
    if (focusedControl_) {
        if (const Control focused = focusedControl_(index); focused != Control::none)
            paintFocusRing(painter, option, controlRect(option.rect, session, focused), false);
    }
    painter->restore();
}

void TransferRowDelegate::paintFocusRing(
    QPainter* painter, const QStyleOptionViewItem& option, const QRect& area, bool round) const
{
    // A null area means that the row does not have this control in its present state, so there is
    // nothing to surround.
    if (area.isNull())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    // On a selected row the highlight fills the row; the ring takes the text's colour there.
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(QPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight), 2));
    // Two pixels outside the control, so that the ring does not run over its edge. Part of it is
    // drawn beyond the control's own rectangle.
    const QRectF ring = QRectF(area).adjusted(-2, -2, 2, 2);
    if (round)
        painter->drawEllipse(ring);
    else
        painter->drawRoundedRect(ring, 6, 6);
    painter->restore();
}

// Lists the controls a job offers now; the row's accessible children follow this order. The
// conditions must match those in geometry: a control listed here without a rectangle there could
// be focused but not seen or clicked.
std::vector<TransferRowDelegate::Control> TransferRowDelegate::controls(const TransferJob& job)
{
    std::vector<Control> found;
    if (TransferRowText::button(job) != TransferRowText::RowButton::none)
        found.push_back(Control::rowButton);
    if (job.state().kind() == Kind::waitingForDecision) {
        found.insert(found.end(), {Control::replace, Control::skip, Control::keepBoth});
        if (job.state().conflict().canResume)
            found.push_back(Control::resume);
        found.push_back(Control::applyToAll);
    }
    return found;
}

// Stopping is possible in all states, the other two only in a conflict, just as sessionGeometry
// lays them out.
std::vector<TransferRowDelegate::Control> TransferRowDelegate::controls(const EditSession& session)
{
    if (session.state().kind() == EditSession::State::Kind::conflict)
        return {Control::stopEditing, Control::uploadMineAnyway, Control::dontUpload};
    return {Control::stopEditing};
}

// An icon button shows no words, so its name says what it does and to which file: cancelling
// "notes.txt" reads "Cancel notes.txt". The other controls do not depend on the job and use the
// second overload.
QString TransferRowDelegate::controlName(Control control, const TransferJob& job)
{
    if (control != Control::rowButton)
        return controlName(control);
    switch (TransferRowText::button(job)) {
    case TransferRowText::RowButton::cancel:
        return QStringLiteral("Cancel ") + job.name();
    case TransferRowText::RowButton::retry:
    case TransferRowText::RowButton::retryWithHelp:
        return QStringLiteral("Retry");
    case TransferRowText::RowButton::reveal:
        return QStringLiteral("Show ") + job.name() + QStringLiteral(" in file manager");
    case TransferRowText::RowButton::none:
        break;
    }
    return {};
}

// The names repeat the painted labels, so a change to a label has to be made here too. The row
// button has no name without a job, because its meaning depends on the job's state.
QString TransferRowDelegate::controlName(Control control)
{
    switch (control) {
    case Control::replace:
        return QStringLiteral("Replace");
    case Control::skip:
        return QStringLiteral("Skip");
    case Control::keepBoth:
        return QStringLiteral("Keep Both");
    case Control::resume:
        return QStringLiteral("Resume");
    case Control::applyToAll:
        return QStringLiteral("Apply to all");
    case Control::uploadMineAnyway:
        return QStringLiteral("Upload Mine Anyway");
    case Control::dontUpload:
        return QStringLiteral("Don't Upload");
    case Control::stopEditing:
        return QStringLiteral("Stop Editing");
    case Control::rowButton:
    case Control::none:
        break;
    }
    return {};
}

// A control the row does not show gives a null rectangle, either from its unset field or from the
// default. Callers treat that as nothing to draw.
QRect TransferRowDelegate::controlRect(const QRect& row, const TransferJob& job, Control control) const
{
    const Geometry shape = geometry(row, job);
    switch (control) {
    case Control::rowButton:
        return shape.rowButton;
    case Control::replace:
        return shape.replace;
    case Control::skip:
        return shape.skip;
    case Control::keepBoth:
        return shape.keepBoth;
    case Control::resume:
        return shape.resume;
    case Control::applyToAll:
        return shape.applyToAll;
    default:
        return {};
    }
}

QRect TransferRowDelegate::controlRect(const QRect& row, const EditSession& session, Control control) const
{
    const SessionGeometry shape = sessionGeometry(row, session);
    switch (control) {
    case Control::uploadMineAnyway:
        return shape.uploadMineAnyway;
    case Control::dontUpload:
        return shape.dontUpload;
    case Control::stopEditing:
        return shape.stopEditing;
    default:
        return {};
    }
}

// The height follows from the width because texts wrap, so the option must carry the row's real
// width.
QSize TransferRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {option.rect.width(), rowHeight(index, option.rect.width())};
}

// The row button is tested before the state because jobs in other states can have one too. The
// prompt's controls count only while the job waits for a decision.
TransferRowDelegate::Control TransferRowDelegate::controlAt(
    const QRect& row, const TransferJob& job, const QPoint& position) const
{
    const Geometry shape = geometry(row, job);
    if (shape.rowButton.contains(position))
        return Control::rowButton;
    if (job.state().kind() != Kind::waitingForDecision)
        return Control::none;
    // The resume rectangle is null when resuming is not possible, so its entry is then never hit.
    const std::pair<QRect, Control> controls[] = {{shape.replace, Control::replace}, {shape.skip, Control::skip},
        {shape.keepBoth, Control::keepBoth}, {shape.resume, Control::resume}, {shape.applyToAll, Control::applyToAll}};
    for (const auto& [area, control] : controls) {
        if (area.contains(position))
            return control;
    }
    return Control::none;
}

// Reads the checkbox at the moment of the answer and sends both together; until then ticking it
// has changed nothing in the queue.
void TransferRowDelegate::resolve(TransferJob& job, ConflictPolicy answer)
{
    model_.queue().resolve(job, answer, model_.applyToAll(job));
}

void TransferRowDelegate::press(TransferJob& job, Control control)
{
    switch (control) {
    case Control::rowButton:
        // The meaning of the button is taken from the job's state at the press, not from what was
        // last painted.
        switch (TransferRowText::button(job)) {
        case TransferRowText::RowButton::cancel:
            model_.queue().cancel(job);
            break;
        case TransferRowText::RowButton::retry:
        case TransferRowText::RowButton::retryWithHelp:
            model_.queue().retry(job);
            break;
        case TransferRowText::RowButton::reveal:
            // The revealer may be empty; the button then does nothing.
            if (revealer_)
                revealer_(job.localURL());
            break;
        case TransferRowText::RowButton::none:
            break;
        }
        break;
    case Control::replace:
        resolve(job, ConflictPolicy::replace);
        break;
    case Control::skip:
        resolve(job, ConflictPolicy::skip);
        break;
    case Control::keepBoth:
        resolve(job, ConflictPolicy::keepBoth);
        break;
    case Control::resume:
        // Checked again because a press can come from elsewhere than a click on the painted
        // button, such as a screen reader's action. The state is tested first, since a conflict is
        // read only from a job that waits for a decision.
        if (job.state().kind() == Kind::waitingForDecision && job.state().conflict().canResume)
            resolve(job, ConflictPolicy::resume);
        break;
    case Control::applyToAll:
        // Flips the stored choice and leaves the conflict open; the choice takes effect with the
        // next answer given for this job.
        model_.setApplyToAll(job, !model_.applyToAll(job));
        break;
    default:
        break;
    }
}

// Acts when the left button is released. True tells the view that the event has been used; a
// release beside the controls returns false and stays an ordinary click on the row.
bool TransferRowDelegate::editorEvent(
    QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // Sessions are tried first; a null session leaves job rows and headers, and the headers end at
    // the null job below.
    if (EditSession* session = sessionAt(index)) {
        const Control control = controlAt(option.rect, *session, mouse->position().toPoint());
        if (control == Control::none)
            return false;
        press(*session, control);
        return true;
    }
    auto* job = static_cast<TransferJob*>(index.data(TransferListModel::JobRole).value<void*>());
    if (!job)
        return false;
    const Control control = controlAt(option.rect, *job, mouse->position().toPoint());
    if (control == Control::none)
        return false;
    // The press may change the list (a cancel finishing a queued job): the job is kept alive
    // by the queue's list until it is cleared, and nothing of this row is read afterwards.
    press(*job, control);
    return true;
}

bool TransferRowDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (EditSession* session = sessionAt(index)) {
        // The stop button is the one control of a session with a tooltip, because it also deletes
        // the local copy and its label does not say so.
        if (controlAt(option.rect, *session, event->pos()) != Control::stopEditing)
            return false;
        QToolTip::showText(event->globalPos(), QStringLiteral("Stop watching this file and delete the local copy"), view);
        return true;
    }
    auto* job = static_cast<TransferJob*>(index.data(TransferListModel::JobRole).value<void*>());
    if (!job)
        return false;
    QString tip;
    // The default also covers the plain row and the prompt's other controls. It shows the whole
    // status text, which the painted row may have had to shorten.
    switch (controlAt(option.rect, *job, event->pos())) {
    case Control::rowButton:
        switch (TransferRowText::button(*job)) {
        case TransferRowText::RowButton::cancel:
            tip = QStringLiteral("Cancel this transfer");
            break;
        case TransferRowText::RowButton::retryWithHelp:
            tip = QStringLiteral("Try again, resuming where it stopped");
            break;
        case TransferRowText::RowButton::reveal:
            tip = QStringLiteral("Show in file manager");
            break;
        // A plain retry has no tip of its own, so the text stays empty and the event is reported
        // as not handled.
        default:
            break;
        }
        break;
    case Control::resume:
        tip = QStringLiteral(
            "Only if an earlier upload of this same file was interrupted: sends the rest and appends it");
        break;
    default:
        tip = TransferRowText::subtitle(*job);
        break;
    }
    if (tip.isEmpty())
        return false;
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

// Headers and sessions go to their own functions; the rest paints a job from the back to the
// front: selection, badge, texts, button, progress, prompt and focus ring. All positions come from
// one geometry call at the start, so the parts agree with each other.
void TransferRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    switch (kindAt(index)) {
    case TransferListModel::RowKind::editingHeader:
    case TransferListModel::RowKind::transfersHeader:
        paintHeader(painter, option, index.data(Qt::DisplayRole).toString());
        return;
    case TransferListModel::RowKind::session:
        if (const EditSession* session = sessionAt(index))
            paintSession(painter, option, index, *session);
        return;
    case TransferListModel::RowKind::job:
        break;
    }
    auto* job = static_cast<TransferJob*>(index.data(TransferListModel::JobRole).value<void*>());
    if (!job)
        return;
    const QPalette& palette = option.palette;
    const Geometry shape = geometry(option.rect, *job);
    const TransferJob::State& state = job->state();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // A light tint instead of the full highlight, so the texts and coloured badges painted over it
    // keep their own colours. It has to come first to lie beneath them.
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, Theme::withOpacity(palette.color(QPalette::Highlight), 0.18));
    // A hairline along the row's last pixel line. It starts at the text indent, which leaves the
    // space under the badge open.
    painter->fillRect(QRect(option.rect.left() + textIndent, option.rect.bottom(), option.rect.width() - textIndent, 1),
        Theme::withOpacity(palette.color(QPalette::Text), 0.08));

    // Badge.
    const TransferRowText::Badge badge = TransferRowText::badge(*job);
    const QColor colour = badgeColour(badge.colour, palette);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Theme::withOpacity(colour, 0.15));
    painter->drawEllipse(shape.badge);
    QFont glyphFont = fontOf(14, QFont::DemiBold);
    painter->setFont(glyphFont);
    // The gradient is fitted to the badge's rectangle, so the character shows the part of it that
    // lies under its strokes.
    if (badge.swirl)
        painter->setPen(QPen(QBrush(Theme::gradientIn(Theme::swirl(), QRectF(shape.badge))), 1));
    else
        painter->setPen(colour);
    painter->drawText(shape.badge, Qt::AlignCenter, glyphOf(badge.symbol));

    // Name and status line.
    painter->setFont(nameFont_);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(shape.name, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(nameFont_).elidedText(job->name(), Qt::ElideMiddle, shape.name.width()));
    painter->setFont(captionFont_);
    painter->setPen(state.kind() == Kind::failed ? Theme::danger(palette)
                                                 : Theme::withOpacity(palette.color(QPalette::Text), 0.6));
    const QFontMetrics caption(captionFont_);
    const QString subtitle = TransferRowText::subtitle(*job);
    // Most of the work below is for long texts; one that fits on a line is drawn as it is.
    if (caption.horizontalAdvance(subtitle) <= shape.subtitle.width()) {
        painter->drawText(shape.subtitle, Qt::AlignLeft | Qt::AlignTop, subtitle);
    } else {
        // At most two lines: the second is shortened at its end.
        QRect firstLine = shape.subtitle;
        firstLine.setHeight(caption.lineSpacing());
        const QRect wrapped = caption.boundingRect(QRect(0, 0, shape.subtitle.width(), 10000), Qt::TextWordWrap, subtitle);
        // Two wrapped lines fit and are left to Qt, with one pixel allowed for rounding. A longer
        // text is split by hand, because wrapping alone cannot shorten the last line.
        if (wrapped.height() <= 2 * caption.lineSpacing() + 1) {
            painter->drawText(shape.subtitle, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, subtitle);
        } else {
            int cut = subtitle.size();
            // Goes back from space to space until the first part fits. If "Failed: connection lost
            // by server" has room for 20 equally wide letters, the cut moves from 33 to 26, 23 and
            // then 18: "Failed: connection" on the first line, the rest on the second.
            while (cut > 0 && caption.horizontalAdvance(subtitle.left(cut)) > shape.subtitle.width())
                cut = subtitle.lastIndexOf(QLatin1Char(' '), cut - 1);
            // No usable space was found, as in one long path, so the text is divided at its
            // middle.
            if (cut <= 0)
                cut = subtitle.size() / 2;
            painter->drawText(firstLine, Qt::AlignLeft | Qt::AlignTop, subtitle.left(cut));
            // The cut stands on the space itself; trimming removes it so that the second line
            // starts flush with the first.
            painter->drawText(firstLine.translated(0, caption.lineSpacing()), Qt::AlignLeft | Qt::AlignTop,
                caption.elidedText(subtitle.mid(cut).trimmed(), Qt::ElideRight, shape.subtitle.width()));
        }
    }

    // The state's button.
    const TransferRowText::RowButton button = TransferRowText::button(*job);
    if (button == TransferRowText::RowButton::cancel) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::withOpacity(palette.color(QPalette::Text), 0.35));
        painter->drawEllipse(shape.rowButton);
        painter->setPen(QPen(palette.color(QPalette::Base), 1.8, Qt::SolidLine, Qt::RoundCap));
        // An inset of 6.5 on each side leaves a cross 7 pixels wide inside the 20 pixel disc.
        const QRectF cross = QRectF(shape.rowButton).adjusted(6.5, 6.5, -6.5, -6.5);
        painter->drawLine(cross.topLeft(), cross.bottomRight());
        painter->drawLine(cross.topRight(), cross.bottomLeft());
    } else if (button == TransferRowText::RowButton::reveal) {
        painter->setPen(QPen(Theme::kestrovaBlue(), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(QRectF(shape.rowButton).adjusted(1, 1, -1, -1));
        // A small lens and a short handle, drawn as a magnifying glass inside the outer circle.
        // The offsets suit a 20 pixel button and have to change with rowButtonSize.
        const QRectF lens(shape.rowButton.left() + 5.5, shape.rowButton.top() + 5.5, 7, 7);
        painter->drawEllipse(lens);
        painter->drawLine(lens.bottomRight() - QPointF(1, 1), lens.bottomRight() + QPointF(2.5, 2.5));
    } else if (button != TransferRowText::RowButton::none) {
        QStyleOptionButton push;
        push.rect = shape.rowButton;
        push.text = rowButtonText(button);
        push.palette = palette;
        push.state = QStyle::State_Enabled | QStyle::State_Raised;
        push.fontMetrics = QFontMetrics(buttonFont_);
        painter->setFont(buttonFont_);
        QApplication::style()->drawControl(QStyle::CE_PushButton, &push, painter, option.widget);
    }

    // Progress of a running file.
    if (TransferRowText::showsProgress(*job)) {
        const QRectF track(shape.progress);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::withOpacity(palette.color(QPalette::Text), 0.1));
        painter->drawRoundedRect(track, 2, 2);
        painter->setBrush(QBrush(Theme::gradientIn(Theme::swirl(), track)));
        // The fraction is held between 0 and 1, so the bar cannot leave its track if more bytes
        // are counted than expected. On a track 300 wide, 0.25 fills 75 pixels.
        if (const auto fraction = job->fractionDone()) {
            painter->drawRoundedRect(QRectF(track.left(), track.top(), track.width() * std::clamp(*fraction, 0.0, 1.0),
                                         track.height()),
                2, 2);
        } else {
            // No total: a fixed stripe says that bytes are moving without claiming how far.
            painter->drawRoundedRect(QRectF(track.left(), track.top(), track.width() * 0.3, track.height()), 2, 2);
        }
    }

    // The conflict prompt.
    if (state.kind() == Kind::waitingForDecision) {
        const QColor warning = Theme::warning(palette);
        QPainterPath box;
        // Moved in by half the width of the 0.5 outline, so the stroke stays inside the box
        // instead of straddling its edge.
        box.addRoundedRect(QRectF(shape.conflictBox).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
        painter->fillPath(box, Theme::withOpacity(warning, 0.10));
        painter->strokePath(box, QPen(Theme::withOpacity(warning, 0.35), 0.5));
        painter->setFont(calloutFont_);
        painter->setPen(palette.color(QPalette::Text));
        painter->drawText(shape.message, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, messageFor(*job));

        painter->setFont(buttonFont_);
        const std::pair<QRect, QString> buttons[] = {{shape.replace, QStringLiteral("Replace")},
            {shape.skip, QStringLiteral("Skip")}, {shape.keepBoth, QStringLiteral("Keep Both")},
            {shape.resume, QStringLiteral("Resume")}};
        for (const auto& [area, text] : buttons) {
            // This is the resume button when the conflict does not allow resuming; drawing it
            // would put a button at the corner of the view.
            if (area.isNull())
                continue;
            QStyleOptionButton push;
            push.rect = area;
            push.text = text;
            push.palette = palette;
            push.state = QStyle::State_Enabled | QStyle::State_Raised;
            push.fontMetrics = QFontMetrics(buttonFont_);
            QApplication::style()->drawControl(QStyle::CE_PushButton, &push, painter, option.widget);
        }
        QStyleOptionButton box2;
        box2.rect = shape.applyToAll;
        box2.text = QStringLiteral("Apply to all");
        box2.palette = palette;
        box2.fontMetrics = QFontMetrics(buttonFont_);
        // The tick comes from the model, where a press stores it, so the box shows the new choice
        // once the row is painted again.
        box2.state = QStyle::State_Enabled | (model_.applyToAll(*job) ? QStyle::State_On : QStyle::State_Off);
        QApplication::style()->drawControl(QStyle::CE_CheckBox, &box2, painter, option.widget);
    }
    if (focusedControl_) {
        if (const Control focused = focusedControl_(index); focused != Control::none) {
            // The ring follows the control's shape: a circle around the cancel and reveal icons, a
            // rounded rectangle around text buttons and the checkbox.
            const bool round = focused == Control::rowButton && (button == TransferRowText::RowButton::cancel
                                                                    || button == TransferRowText::RowButton::reveal);
            paintFocusRing(painter, option, controlRect(option.rect, *job, focused), round);
        }
    }
    painter->restore();
}

} // namespace Kestrova
