/*
 * Guards one socket descriptor with a mutex, so that shutting it down from another thread cannot
 * meet a close halfway.
 */
#include "KestrovaCore/Protocols/SFTPSocket.h"

#include <unistd.h>

#include "CKestrova/kv_socket.h"

namespace Kestrova {

int SFTPSocket::load() const
{
    std::lock_guard lock(mutex_);
    return descriptor_;
}

void SFTPSocket::store(int descriptor)
{
    std::lock_guard lock(mutex_);
    // Storing the same number again must not close it.
    if (descriptor_ >= 0 && descriptor_ != descriptor)
        ::close(descriptor_);
    descriptor_ = descriptor;
}

void SFTPSocket::shutDown()
{
    std::lock_guard lock(mutex_);
    kv_socket_shutdown(descriptor_);
}

void SFTPSocket::close()
{
    std::lock_guard lock(mutex_);
    if (descriptor_ >= 0)
        ::close(descriptor_);
    // Makes a second close harmless.
    descriptor_ = -1;
}

} // namespace Kestrova
