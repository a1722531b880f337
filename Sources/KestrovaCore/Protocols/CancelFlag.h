#pragma once

#include "KestrovaCore/Model/LockedValue.h"

namespace Kestrova {

// Tells a running FTP transfer to stop. Set from the UI thread (the transfer's cancellation,
// or close()), read by libcurl's callbacks on the worker thread. A new flag is made for every
// transfer; it cannot be cleared.
class CancelFlag {
public:
    void set() { flag_.store(true); }
    bool isSet() const { return flag_.read(); }

private:
    LockedValue<bool> flag_{false};
};

} // namespace Kestrova
