#pragma once

#include <cstddef>

#include <sys/types.h>

#include <QString>

// The few loops around POSIX calls that every local file operation needs, written once.
namespace Kestrova::SystemCalls {

// The system's description of an errno value ("No such file or directory"); safe on any thread.
QString errorText(int error);

// Writes all `count` bytes, going on after a signal or a short write. 0 when all were written,
// else the errno of the failed write.
int writeAll(int descriptor, const char* bytes, std::size_t count);

// Starts writing the file's changed pages to the disk and returns without waiting for them
// (sync_file_range(2) with SYNC_FILE_RANGE_WRITE). A download calls it after each write, so
// that the disk works while the network does and the wait for the data before the file is
// put in place is short. Best effort: file systems without it are simply not asked.
void startWritingBack(int descriptor);

// read(2), tried again when a signal interrupts it before anything was read.
ssize_t readRetrying(int descriptor, char* buffer, std::size_t count);

} // namespace Kestrova::SystemCalls
