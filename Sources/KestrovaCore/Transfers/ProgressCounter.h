#pragma once

#include <cstdint>

#include "KestrovaCore/Model/LockedValue.h"

namespace Kestrova {

// A transfer's live byte count: the protocol clients' progress callbacks store into it from
// their worker threads, the queue's refresh loop reads it on the UI thread. Writers always
// store the absolute count of the file's bytes done (the start offset, then the offset plus
// the bytes moved); there is deliberately no increment, so a late report from an earlier
// attempt can never add up to more than the file holds.
class ProgressCounter {
public:
    void store(std::uint64_t count) { value_.store(count); }
    std::uint64_t read() const { return value_.read(); }

private:
    LockedValue<std::uint64_t> value_{0};
};

} // namespace Kestrova
