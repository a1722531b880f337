#include "KestrovaFTP/Views/TransferListModel.h"

#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaFTP/Views/TransferRowText.h"

namespace Kestrova {

TransferListModel::TransferListModel(TransferQueue& queue, QObject* parent) : QAbstractListModel(parent), queue_(queue)
{
    connect(&queue_, &TransferQueue::jobsAboutToBeInserted, this,
        [this](qsizetype first, qsizetype count) { beginInsertRows({}, int(first), int(first + count - 1)); });
    connect(&queue_, &TransferQueue::jobsInserted, this, [this] { endInsertRows(); });
    connect(&queue_, &TransferQueue::jobsAboutToBeRemoved, this, [this] { beginResetModel(); });
    connect(&queue_, &TransferQueue::jobsRemoved, this, [this] {
        // Choices of rows that left go with them.
        QHash<QUuid, bool> kept;
        for (const auto& job : queue_.jobs()) {
            if (const auto found = applyToAll_.constFind(job->id()); found != applyToAll_.constEnd())
                kept.insert(job->id(), *found);
        }
        applyToAll_ = std::move(kept);
        endResetModel();
    });
    connect(&queue_, &TransferQueue::jobChanged, this, [this](TransferJob* job) {
        const auto row = queue_.indexOf(*job);
        if (!row)
            return;
        const QModelIndex changed = index(int(*row));
        emit dataChanged(changed, changed);
    });
}

int TransferListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(queue_.jobs().size());
}

TransferJob* TransferListModel::job(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return queue_.jobs()[static_cast<std::size_t>(row)].get();
}

bool TransferListModel::applyToAll(const TransferJob& job) const
{
    return applyToAll_.value(job.id(), false);
}

void TransferListModel::setApplyToAll(const TransferJob& job, bool on)
{
    applyToAll_.insert(job.id(), on);
    if (const auto row = queue_.indexOf(job)) {
        const QModelIndex changed = index(int(*row));
        emit dataChanged(changed, changed, {ApplyToAllRole});
    }
}

QVariant TransferListModel::data(const QModelIndex& index, int role) const
{
    TransferJob* found = job(index.row());
    if (!found)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return found->name();
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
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
    TransferJob* found = job(index.row());
    if (!found || role != ApplyToAllRole)
        return false;
    setApplyToAll(*found, value.toBool());
    return true;
}

} // namespace Kestrova
