#pragma once

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <QString>

#include "KestrovaCore/Model/SystemCalls.h"

namespace Kestrova {

// An operation's own duplicate of a caller's open file (F_DUPFD_CLOEXEC), closed when the
// operation ends. Taken before the operation's first wait: a task that is dropped runs on, and
// the caller may meanwhile close its number and open another file under it, which must never
// receive a dropped download's bytes or feed an upload. The copy shares the file position.
class FileDescriptorCopy {
public:
    explicit FileDescriptorCopy(int original)
        : handle_(original >= 0 ? ::fcntl(original, F_DUPFD_CLOEXEC, 0) : -1)
        , error_(handle_ < 0 ? (original >= 0 ? errno : EBADF) : 0)
    {
    }
    ~FileDescriptorCopy()
    {
        if (handle_ >= 0)
            ::close(handle_);
    }
    FileDescriptorCopy(const FileDescriptorCopy&) = delete;
    FileDescriptorCopy& operator=(const FileDescriptorCopy&) = delete;

    bool isValid() const { return handle_ >= 0; }
    int handle() const { return handle_; }
    // Why the copy could not be made.
    QString errorText() const { return SystemCalls::errorText(error_); }

private:
    int handle_;
    int error_;
};

} // namespace Kestrova
