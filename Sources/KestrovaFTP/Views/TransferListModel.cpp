/*
 * Presents open edit sessions and queued transfers as one flat list, with a header over each group
 * as long as a session is open. It stores no rows: counts and lookups read the queue and the
 * editor live, and jobOffset() translates between queue positions and rows. The queue's paired
 * signals therefore have to open a model change before the jobs change and close it afterwards.
 * The model itself keeps only the apply-to-all choices, by job id.
 */
#include "KestrovaFTP/Views/TransferListModel.h"

#include "KestrovaCore/Transfers/EditSession.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Views/EditSessionText.h"
#include "KestrovaFTP/Views/TransferRowText.h"

namespace Kestrova {

TransferListModel::TransferListModel(TransferQueue& queue, ExternalEditor* editor, QObject* parent)
    : QAbstractListModel(parent), queue_(queue), editor_(editor)
{
    connect(&queue_, &TransferQueue::jobsAboutToBeInserted, this, [this](qsizetype first, qsizetype count) {
        // The first job under open sessions brings the "Transfers" header with it.
        if (sessionCount() > 0 && queue_.jobs().empty()) {
            // By the time jobsInserted arrives the queue is no longer empty, so the choice made
            // here has to be remembered for the matching end call.
            resetting_ = true;
            beginResetModel();
            return;
        }
        // With two sessions and three jobs the offset is 4, so two jobs added at position 3 become
        // rows 7 to 8.
        beginInsertRows({}, jobOffset() + int(first), jobOffset() + int(first + count - 1));
    });
    connect(&queue_, &TransferQueue::jobsInserted, this, [this] {
        if (resetting_) {
            resetting_ = false;
            endResetModel();
        } else {
            endInsertRows();
        }
    });
    // A reset also covers the case where the last job leaves and takes the "Transfers" header with
    // it.
    connect(&queue_, &TransferQueue::jobsAboutToBeRemoved, this, [this] { beginResetModel(); });
    connect(&queue_, &TransferQueue::jobsRemoved, this, [this] {
        // Choices of rows that left go with them.
        QHash<QUuid, bool> kept;
        for (const auto& job : queue_.jobs()) {
            if (const auto found = applyToAll_.constFind(job->id()); found != applyToAll_.constEnd())
                kept.insert(job->id(), *found);
        }
        // Pruned before the reset ends, because views read the rows again from then on.
        applyToAll_ = std::move(kept);
        endResetModel();
    });
    connect(&queue_, &TransferQueue::jobChanged, this, [this](TransferJob* job) {
        if (const auto row = rowOf(*job)) {
            const QModelIndex changed = index(*row);
            emit dataChanged(changed, changed);
        }
    });
    if (editor_) {
        connect(editor_, &ExternalEditor::sessionsChanged, this, [this] {
            // The session count decides the headers and shifts the job rows, so the whole list is
            // reset. The sessions now in the list are then watched in place of the earlier ones.
            beginResetModel();
            endResetModel();
            watchSessions();
        });
        watchSessions();
    }
}

void TransferListModel::watchSessions()
{
    // Qt makes no unique connection to a lambda, so the old connections go first and each
    // session is watched exactly once.
    for (const QMetaObject::Connection& connection : std::as_const(sessionConnections_))
        disconnect(connection);
    sessionConnections_.clear();
    for (const auto& session : editor_->sessions()) {
        EditSession* watched = session.get();
        sessionConnections_.append(connect(watched, &EditSession::changed, this, [this, watched] {
            // The row is looked up when the signal arrives, since it may have moved since the
            // connection was made. Headers are passed over because session() answers null for
            // them.
            for (int row = 0; row < jobOffset(); ++row) {
                if (this->session(row) == watched)
                    emit dataChanged(index(row), index(row));
            }
        }));
    }
}

std::size_t TransferListModel::sessionCount() const
{
    return editor_ ? editor_->sessions().size() : 0;
}

int TransferListModel::jobOffset() const
{
    const auto sessions = static_cast<int>(sessionCount());
    if (sessions == 0)
        return 0;
    // Two sessions with jobs give 2 + 1 + 1 = 4: "Editing" at row 0, sessions at 1 and 2,
    // "Transfers" at 3, the first job at 4. Without jobs the second header is left out and the
    // offset is 3.
    return sessions + 1 + (queue_.jobs().empty() ? 0 : 1);
}

int TransferListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : jobOffset() + static_cast<int>(queue_.jobs().size());
}

TransferListModel::RowKind TransferListModel::kind(int row) const
{
    // The row is not checked against the end of the list: with sessions but no jobs, the row after
    // the last session still answers transfersHeader. Callers have to check the range first, as
    // job(), session() and data() do.
    const auto sessions = static_cast<int>(sessionCount());
    if (sessions == 0)
        return RowKind::job;
    if (row == 0)
        return RowKind::editingHeader;
    if (row <= sessions)
        return RowKind::session;
    if (row == sessions + 1)
        return RowKind::transfersHeader;
    return RowKind::job;
}

TransferJob* TransferListModel::job(int row) const
{
    if (row < 0 || row >= rowCount() || kind(row) != RowKind::job)
        return nullptr;
    return queue_.jobs()[static_cast<std::size_t>(row - jobOffset())].get();
}

EditSession* TransferListModel::session(int row) const
{
    if (row < 0 || row >= rowCount() || kind(row) != RowKind::session)
        return nullptr;
    // Row 0 is the header, so session n stands at row n + 1. The kind check also rules out a null
    // editor, which counts as no sessions.
    return editor_->sessions()[static_cast<std::size_t>(row - 1)].get();
}

std::optional<int> TransferListModel::rowOf(const TransferJob& job) const
{
    const auto row = queue_.indexOf(job);
    if (!row)
        return std::nullopt;
    return jobOffset() + int(*row);
}

bool TransferListModel::applyToAll(const TransferJob& job) const
{
    return applyToAll_.value(job.id(), false);
}

void TransferListModel::setApplyToAll(const TransferJob& job, bool on)
{
    // The choice is stored even when the job has no row; only the notice to the views depends on
    // one.
    applyToAll_.insert(job.id(), on);
    if (const auto row = rowOf(job)) {
        const QModelIndex changed = index(*row);
        emit dataChanged(changed, changed, {ApplyToAllRole});
    }
}

QVariant TransferListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RowKind rowKind = kind(index.row());
    if (role == RowKindRole)
        return static_cast<int>(rowKind);
    switch (rowKind) {
    case RowKind::editingHeader:
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? QVariant(QStringLiteral("Editing")) : QVariant();
    case RowKind::transfersHeader:
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? QVariant(QStringLiteral("Transfers"))
                                                                          : QVariant();
    case RowKind::session: {
        EditSession* found = session(index.row());
        if (role == SessionRole)
            return QVariant::fromValue(static_cast<void*>(found));
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return found->name();
        return {};
    }
    case RowKind::job:
        break;
    }
    // Not null here: the row is in range and its kind is job, the same conditions job() checks.
    TransferJob* found = job(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return found->name();
    case Qt::AccessibleTextRole:
        return TransferRowText::accessibilityLabel(*found);
    case JobRole:
        return QVariant::fromValue(static_cast<void*>(found));
    case ApplyToAllRole:
        return applyToAll(*found);
    default:
        return {};
    }
}

bool TransferListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // An invalid index has row -1, for which job() answers null, so it is refused along with
    // headers and sessions.
    TransferJob* found = job(index.row());
    if (!found || role != ApplyToAllRole)
        return false;
    setApplyToAll(*found, value.toBool());
    return true;
}

} // namespace Kestrova
