#pragma once

#include <memory>
#include <optional>

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUuid>

namespace Kestrova {

class EditSession;
class ExternalEditor;
class TransferJob;
class TransferQueue;

// The rows of the transfers window. With files open for editing: an "Editing" header, one
// row per edit session, then a "Transfers" header (only when there are jobs) and the jobs;
// without: the jobs alone, in queue order. It follows the queue's own insert, remove and
// change signals, so a queue of 200,000 jobs costs one connection and a change repaints one
// row. It also keeps each job row's "Apply to all" choice, which lasts as long as its job
// stays in the list.
class TransferListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferListModel)

public:
    enum class RowKind { editingHeader, session, transfersHeader, job };
    enum Role {
        JobRole = Qt::UserRole + 1,
        SessionRole,
        RowKindRole,
        ApplyToAllRole,
    };

    // `editor` may be null: then there are only job rows.
    TransferListModel(TransferQueue& queue, ExternalEditor* editor, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    TransferQueue& queue() const { return queue_; }
    ExternalEditor* editor() const { return editor_; }
    std::size_t sessionCount() const;
    RowKind kind(int row) const;
    TransferJob* job(int row) const;
    EditSession* session(int row) const;
    std::optional<int> rowOf(const TransferJob& job) const;
    bool applyToAll(const TransferJob& job) const;
    void setApplyToAll(const TransferJob& job, bool on);

private:
    // Rows before the first job: the sessions with their header and the jobs' header.
    int jobOffset() const;
    void watchSessions();

    TransferQueue& queue_;
    ExternalEditor* editor_;
    // One connection per listed edit session, made again whenever the sessions change.
    QList<QMetaObject::Connection> sessionConnections_;
    QHash<QUuid, bool> applyToAll_;
    bool resetting_ = false;
};

} // namespace Kestrova
