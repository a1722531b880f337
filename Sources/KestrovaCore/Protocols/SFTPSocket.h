#pragma once

#include <mutex>

namespace Kestrova {

// The TCP socket of one SFTP connection. The worker uses the descriptor for the library's
// calls; a stop request, close() or the end of the application break it off from other
// threads. The shutdown and the close happen under one lock and only this object closes the
// descriptor, so a shutdown that comes after the close finds nothing to shut down instead of a
// descriptor number the system has meanwhile given to another file or connection.
class SFTPSocket {
public:
    SFTPSocket() = default;
    SFTPSocket(const SFTPSocket&) = delete;
    SFTPSocket& operator=(const SFTPSocket&) = delete;
    ~SFTPSocket() { close(); }

    // The descriptor, -1 when none is open. Valid for the calls of the job that holds the
    // connection: only that job (or the owner once no job can run) closes it.
    int load() const;
    // Takes over a connected descriptor.
    void store(int descriptor);
    // Shuts the socket down in both directions, so a call blocked on it fails at once; the
    // descriptor stays open. Nothing when none is open. Safe from any thread.
    void shutDown();
    // Closes the descriptor; later shutdowns do nothing.
    void close();

private:
    mutable std::mutex mutex_;
    int descriptor_ = -1;
};

} // namespace Kestrova
