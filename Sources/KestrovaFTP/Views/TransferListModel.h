#pragma once

#include <memory>

#include <QAbstractListModel>
#include <QHash>
#include <QUuid>

namespace Kestrova {

class TransferJob;
class TransferQueue;

// The rows of the transfers window: one per job of the queue, in queue order. It follows the
// queue's own insert, remove and change signals, so a queue of 200,000 jobs costs one
// connection and a change repaints one row. It also keeps each row's "Apply to all" choice,
// which lasts as long as its job stays in the list.
class TransferListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferListModel)

public:
    enum Role {
        JobRole = Qt::UserRole + 1,
        ApplyToAllRole,
    };

    explicit TransferListModel(TransferQueue& queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    TransferQueue& queue() const { return queue_; }
    TransferJob* job(int row) const;
    bool applyToAll(const TransferJob& job) const;
    void setApplyToAll(const TransferJob& job, bool on);

private:
    TransferQueue& queue_;
    QHash<QUuid, bool> applyToAll_;
};

} // namespace Kestrova
