#pragma once

// The once-only start of the two network libraries, shared by the FTP and SFTP clients.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Initialises libcurl and then libssh2, once per process, whichever thread calls first; every
// later call gives the first call's result without trying again (neither library can be
// started twice safely, and a failed start is final). 0: both ready; 1: libcurl's global
// initialisation failed (libssh2 was not tried); 2: libssh2's failed.
int32_t kv_global_init(void);

// Frees what the libraries keep for the calling thread (OpenSSL's error queue and random
// state). A worker thread calls it before it ends: Qt's threads are detached, so their own
// thread-exit clean-up can run after the process has begun to exit, too late to free it.
void kv_thread_stop(void);

#ifdef __cplusplus
}
#endif
