#pragma once

// TCP connection set-up for the SFTP client: a connect with a time-out that can be cancelled,
// and the shutdown that breaks a thread blocked on the socket.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Resolves `host` and connects to each of its addresses in the resolver's order, each within
// `timeout_ms`. Gives a connected, blocking, close-on-exec socket, or -1 with a NUL-terminated
// sentence in `error` (cut to `error_size`). Same as kv_tcp_connect_cancellable without a
// canceller.
int kv_tcp_connect(const char* host, int32_t port, int32_t timeout_ms, char* error, size_t error_size);

// As kv_tcp_connect; when `canceller` (from kv_canceller_new, or -1 for none) is fired, the
// attempt ends at once with -1 and "Connection cancelled.".
int kv_tcp_connect_cancellable(
    const char* host, int32_t port, int32_t timeout_ms, int canceller, char* error, size_t error_size);

// A one-shot cancellation signal that a blocked kv_tcp_connect_cancellable waits on besides its
// socket (an eventfd). Gives the descriptor, or -1 when none could be made.
int kv_canceller_new(void);
// Wakes every wait on the canceller; safe from any thread, also before the wait starts.
void kv_canceller_fire(int canceller);
// Whether the canceller has been fired.
int kv_canceller_is_fired(int canceller);
void kv_canceller_free(int canceller);

// 1 when the peer has closed the connection (or reset it), also when unread bytes come before
// the end; never waits. 0 while it is open, also with unread bytes waiting; negative
// descriptors give 0.
int kv_socket_peer_closed(int fd);

// Shuts the socket down in both directions, so a call blocked on it in another thread fails at
// once. The descriptor stays open (its number cannot be reused meanwhile); negative: nothing.
void kv_socket_shutdown(int fd);

#ifdef __cplusplus
}
#endif
