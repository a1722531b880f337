#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <QtGlobal>

namespace Kestrova {

class TransferJob;

// Jobs of the transfer queue's list in list order (their `listIndex_`), for the queue's index of
// queued file jobs. A sorted array with room kept at its front: the thousands of file jobs of an
// expanded folder go in with one insertion (they are neighbours in the list) at a pointer each,
// and the job started next, at or near the front, leaves in constant time. Renumbering the list
// keeps the relative order, so the array stays sorted.
class JobsInListOrder {
public:
    std::size_t size() const { return jobs_.size() - head_; }
    bool empty() const { return size() == 0; }
    TransferJob* at(std::size_t position) const { return jobs_[head_ + position]; }

    void insert(TransferJob* job);
    // Neighbours in the list in list order, none of them held yet (an expanded folder's jobs).
    void insertNeighbours(std::vector<std::shared_ptr<TransferJob>>::const_iterator first,
        std::vector<std::shared_ptr<TransferJob>>::const_iterator last);
    // Nothing happens when the job is not held.
    void erase(TransferJob* job);
    // Makes room for `count` more jobs and touches it, so that putting them in later costs no
    // fresh memory.
    void makeRoom(std::size_t count);

private:
    // The place in `jobs_` of the first job not before `listIndex`.
    std::size_t firstNotBefore(qsizetype listIndex) const;

    std::vector<TransferJob*> jobs_;
    // Places at the front of `jobs_` left by jobs that were taken out there.
    std::size_t head_ = 0;
};

} // namespace Kestrova
