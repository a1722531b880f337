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

// read(2), tried again when a signal interrupts it before anything was read.
ssize_t readRetrying(int descriptor, char* buffer, std::size_t count);

} // namespace Kestrova::SystemCalls
