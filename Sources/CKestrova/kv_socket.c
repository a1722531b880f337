#define _GNU_SOURCE
#include "CKestrova/kv_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int64_t monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int kv_canceller_new(void)
{
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void kv_canceller_fire(int canceller)
{
    if (canceller < 0)
        return;
    const uint64_t one = 1;
    // The counter only grows; a full counter (EAGAIN) is still readable, so fired either way.
    ssize_t written;
    do
        written = write(canceller, &one, sizeof one);
    while (written < 0 && errno == EINTR);
}

int kv_canceller_is_fired(int canceller)
{
    if (canceller < 0)
        return 0;
    struct pollfd entry = {.fd = canceller, .events = POLLIN};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

void kv_canceller_free(int canceller)
{
    if (canceller >= 0)
        close(canceller);
}

int kv_socket_peer_closed(int fd)
{
    if (fd < 0)
        return 0;
    // POLLRDHUP sees the peer's end also behind bytes not read yet: a server ends a session with
    // a goodbye message and then closes, and a peek would only see the message.
    struct pollfd watched = {.fd = fd, .events = POLLIN | POLLRDHUP};
    int ready;
    do
        ready = poll(&watched, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return 0;
    if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
        return 1;
    char byte;
    ssize_t got;
    do
        got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return 1;
    return got < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
}

void kv_socket_shutdown(int fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

enum connect_outcome { connected, failed, cancelled };

// Waits for a non-blocking connect on `fd` to finish, for `canceller` to fire, or for the time-out.
// EINTR (a signal handler ran on this thread) restarts the wait with the time that is left.
static enum connect_outcome finish_connect(int fd, int32_t timeout_ms, int canceller, int* error_number)
{
    const int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        const int64_t remaining = deadline - monotonic_ms();
        if (remaining <= 0) {
            *error_number = ETIMEDOUT;
            return failed;
        }
        struct pollfd entries[2] = {
            {.fd = fd, .events = POLLOUT},
            {.fd = canceller, .events = POLLIN},
        };
        const int result = poll(entries, canceller >= 0 ? 2 : 1, (int)remaining);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            *error_number = errno;
            return failed;
        }
        if (result == 0)
            continue; // the loop's head turns an expired wait into ETIMEDOUT
        if (canceller >= 0 && (entries[1].revents & POLLIN))
            return cancelled;
        if (entries[0].revents) {
            int socket_error = 0;
            socklen_t length = sizeof socket_error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &length) != 0)
                socket_error = errno;
            if (socket_error == 0)
                return connected;
            *error_number = socket_error;
            return failed;
        }
    }
}

static int make_blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int kv_tcp_connect(const char* host, int32_t port, int32_t timeout_ms, char* error, size_t error_size)
{
    return kv_tcp_connect_cancellable(host, port, timeout_ms, -1, error, error_size);
}

int kv_tcp_connect_cancellable(
    const char* host, int32_t port, int32_t timeout_ms, int canceller, char* error, size_t error_size)
{
    char service[16];
    snprintf(service, sizeof service, "%d", (int)port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* addresses = NULL;
    const int resolved = getaddrinfo(host, service, &hints, &addresses);
    if (resolved != 0) {
        if (error && error_size)
            snprintf(error, error_size, "Could not find the server \u201C%s\u201D (%s).", host, gai_strerror(resolved));
        return -1;
    }

    int last_error = ECONNREFUSED;
    for (struct addrinfo* address = addresses; address; address = address->ai_next) {
        if (kv_canceller_is_fired(canceller))
            goto cancelled_attempt;
        // Close-on-exec from the start: a program the application launches (an editor) must
        // not inherit the connection. Non-blocking only while connecting, for the time-out.
        const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
            address->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
#ifdef SO_NOSIGPIPE
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
        enum connect_outcome outcome;
        if (connect(fd, address->ai_addr, address->ai_addrlen) == 0)
            outcome = connected;
        else if (errno == EINPROGRESS)
            outcome = finish_connect(fd, timeout_ms, canceller, &last_error);
        else {
            last_error = errno;
            outcome = failed;
        }
        if (outcome == connected && make_blocking(fd) != 0) {
            last_error = errno;
            outcome = failed;
        }
        if (outcome == connected) {
            // SSH sends each packet whole, and SFTP waits for a reply to each request: held back
            // by Nagle's rule behind an unanswered window adjustment, a request would wait for
            // the server's delayed acknowledgement.
            const int nodelay = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
            freeaddrinfo(addresses);
            return fd;
        }
        close(fd);
        if (outcome == cancelled)
            goto cancelled_attempt;
    }
    freeaddrinfo(addresses);
    if (error && error_size)
    {
        char reason[256];
        // The GNU strerror_r: thread-safe, gives a pointer to the text (maybe not `reason`).
        const char* text = strerror_r(last_error, reason, sizeof reason);
        snprintf(error, error_size, "Could not connect to %s port %d (%s).", host, (int)port, text);
    }
    return -1;

cancelled_attempt:
    freeaddrinfo(addresses);
    if (error && error_size)
        snprintf(error, error_size, "Connection cancelled.");
    return -1;
}
