#include "KestrovaCore/Model/SystemCalls.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Kestrova::SystemCalls {

QString errorText(int error)
{
    // The GNU strerror_r: gives a pointer to the text (maybe not `buffer`); std::strerror may
    // share one buffer between threads.
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

int writeAll(int descriptor, const char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

void startWritingBack(int descriptor)
{
    (void)::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

ssize_t readRetrying(int descriptor, char* buffer, std::size_t count)
{
    ssize_t got;
    do {
        got = ::read(descriptor, buffer, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

} // namespace Kestrova::SystemCalls
