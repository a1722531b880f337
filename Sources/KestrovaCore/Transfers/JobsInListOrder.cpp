#include "KestrovaCore/Transfers/JobsInListOrder.h"

#include <algorithm>

#include "KestrovaCore/Transfers/TransferJob.h"

namespace Kestrova {

void JobsInListOrder::insert(TransferJob* job)
{
    const auto at = firstNotBefore(job->listIndex_);
    if (at == head_ && head_ > 0) {
        jobs_[--head_] = job;
        return;
    }
    jobs_.insert(jobs_.begin() + static_cast<std::ptrdiff_t>(at), job);
}

void JobsInListOrder::insertNeighbours(std::vector<std::shared_ptr<TransferJob>>::const_iterator first,
    std::vector<std::shared_ptr<TransferJob>>::const_iterator last)
{
    if (first == last)
        return;
    const auto count = static_cast<std::size_t>(last - first);
    const auto pointer = [](const std::shared_ptr<TransferJob>& job) { return job.get(); };
    auto at = firstNotBefore((*first)->listIndex_);
    if (at == head_ && head_ >= count) {
        head_ -= count;
        at = head_;
    } else {
        jobs_.insert(jobs_.begin() + static_cast<std::ptrdiff_t>(at), count, nullptr);
    }
    std::transform(first, last, jobs_.begin() + static_cast<std::ptrdiff_t>(at), pointer);
}

void JobsInListOrder::erase(TransferJob* job)
{
    // Jobs mostly leave from the front (started or cancelled in list order): no search then.
    const auto at = !empty() && jobs_[head_] == job ? head_ : firstNotBefore(job->listIndex_);
    if (at == jobs_.size() || jobs_[at] != job)
        return;
    // The shorter side moves: the jobs before a held one that starts are few.
    const auto begin = jobs_.begin();
    if (at - head_ < jobs_.size() - at) {
        std::move_backward(begin + static_cast<std::ptrdiff_t>(head_), begin + static_cast<std::ptrdiff_t>(at),
            begin + static_cast<std::ptrdiff_t>(at + 1));
        jobs_[head_++] = nullptr;
    } else {
        jobs_.erase(begin + static_cast<std::ptrdiff_t>(at));
    }
    // The room at the front never grows beyond the jobs held, so memory follows what is left.
    if (head_ == jobs_.size()) {
        jobs_.clear();
        head_ = 0;
    } else if (head_ > jobs_.size() / 2) {
        jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void JobsInListOrder::makeRoom(std::size_t count)
{
    // Each page of fresh memory costs a fault when first written; growing the array and
    // shrinking it again keeps the capacity with its pages in place.
    const auto size = jobs_.size();
    jobs_.resize(size + count);
    jobs_.resize(size);
}

std::size_t JobsInListOrder::firstNotBefore(qsizetype listIndex) const
{
    const auto found = std::lower_bound(jobs_.begin() + static_cast<std::ptrdiff_t>(head_), jobs_.end(), listIndex,
        [](const TransferJob* job, qsizetype index) { return job->listIndex_ < index; });
    return static_cast<std::size_t>(found - jobs_.begin());
}

} // namespace Kestrova
