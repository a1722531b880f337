#define _GNU_SOURCE
#include "CKestrova/kv_ssh.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

LIBSSH2_SESSION* kv_ssh_session_new(void)
{
    return libssh2_session_init_ex(NULL, NULL, NULL, NULL);
}

// What the recording receive function needs; reached through the session's abstract pointer,
// the one value libssh2 hands its callbacks, for the length of the handshake.
typedef LIBSSH2_RECV_FUNC((*receive_function));

struct kept_bytes {
    receive_function receive;
    unsigned char* data;
    size_t size;
    size_t length;
};

static LIBSSH2_RECV_FUNC(recording_receive)
{
    struct kept_bytes* kept = (struct kept_bytes*)*abstract;
    const ssize_t received = kept->receive(socket, buffer, length, flags, abstract);
    if (received > 0 && kept->length < kept->size) {
        size_t copied = (size_t)received;
        if (copied > kept->size - kept->length)
            copied = kept->size - kept->length;
        memcpy(kept->data + kept->length, buffer, copied);
        kept->length += copied;
    }
    return received;
}

int kv_ssh_handshake(LIBSSH2_SESSION* session, int socket, unsigned char* kept, size_t kept_size, size_t* kept_length)
{
    struct kept_bytes record = {NULL, kept, kept_size, 0};
    void** abstract = libssh2_session_abstract(session);
    void* saved = *abstract;
    *abstract = &record;
    // The library's own receive function comes back from the call that replaces it; the
    // recording one passes every call on to it.
    record.receive = (receive_function)libssh2_session_callback_set(
        session, LIBSSH2_CALLBACK_RECV, (void*)recording_receive);
    const int result = libssh2_session_handshake(session, socket);
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_RECV, (void*)record.receive);
    *abstract = saved;
    if (kept_length)
        *kept_length = record.length;
    return result;
}

// Whether a login call failed because the connection broke or stopped answering rather than
// because the server said no: trying a second method over it is pointless and would only hide
// the real cause behind that method's error.
int kv_ssh_is_transport_failure(int code)
{
    switch (code) {
    case LIBSSH2_ERROR_SOCKET_NONE:
    case LIBSSH2_ERROR_BANNER_RECV:
    case LIBSSH2_ERROR_BANNER_SEND:
    case LIBSSH2_ERROR_INVALID_MAC:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_PROTO:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_ENCRYPT:
    case LIBSSH2_ERROR_BAD_SOCKET:
        return 1;
    default:
        return 0;
    }
}

void kv_kbdint(const char* name, int name_len, const char* instruction, int instruction_len, int num_prompts,
    const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
{
    (void)name;
    (void)name_len;
    (void)instruction;
    (void)instruction_len;
    (void)prompts;
    const char* password = abstract ? (const char*)*abstract : NULL;
    for (int index = 0; index < num_prompts; ++index) {
        // libssh2 frees each response text with free(): strdup is the matching allocator.
        char* copy = password ? strdup(password) : NULL;
        responses[index].text = copy;
        responses[index].length = copy ? (unsigned int)strlen(copy) : 0;
    }
}

int kv_ssh_auth_password(LIBSSH2_SESSION* session, const char* username, const char* password)
{
    const unsigned int username_length = (unsigned int)strlen(username);
    const char* methods = libssh2_userauth_list(session, username, username_length);
    if (!methods)
        return libssh2_userauth_authenticated(session) ? 0 : libssh2_session_last_errno(session);

    int result = LIBSSH2_ERROR_METHOD_NOT_SUPPORTED;
    if (strstr(methods, "password")) {
        result = libssh2_userauth_password_ex(
            session, username, username_length, password, (unsigned int)strlen(password), NULL);
        if (result == 0)
            return 0;
        if (kv_ssh_is_transport_failure(result))
            return result;
    }
    if (!strstr(methods, "keyboard-interactive"))
        return result;

    // The responder finds the password through the session's abstract pointer, the one value
    // libssh2 hands it; the caller's pointer is put back afterwards.
    void** abstract = libssh2_session_abstract(session);
    void* saved = *abstract;
    *abstract = (void*)password;
    result = libssh2_userauth_keyboard_interactive_ex(session, username, username_length, kv_kbdint);
    *abstract = saved;
    return result;
}

int kv_ssh_auth_keyfile(LIBSSH2_SESSION* session, const char* username, const char* private_key_path,
    const char* passphrase)
{
    return libssh2_userauth_publickey_fromfile_ex(
        session, username, (unsigned int)strlen(username), NULL, private_key_path, passphrase);
}

// libssh2 sends on the server's socket with MSG_NOSIGNAL, but on the agent's Unix socket with
// no flags: an agent that dies mid-request would raise SIGPIPE, whose default action ends the
// whole application. Linux has no SO_NOSIGPIPE, so SIGPIPE is blocked on this thread for the
// length of the agent login, and one raised meanwhile is taken off the thread's pending set
// before the old mask comes back (the process's signal handling is left untouched).
struct sigpipe_guard {
    sigset_t previous_mask;
    int was_pending;
};

static void sigpipe_guard_begin(struct sigpipe_guard* guard)
{
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    guard->was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &guard->previous_mask);
}

static void sigpipe_guard_end(const struct sigpipe_guard* guard)
{
    if (!guard->was_pending) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            const struct timespec no_wait = {0, 0};
            while (sigtimedwait(&pipe_only, NULL, &no_wait) < 0 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &guard->previous_mask, NULL);
}

static int agent_login(LIBSSH2_SESSION* session, const char* username);

int kv_ssh_auth_agent(LIBSSH2_SESSION* session, const char* username)
{
    struct sigpipe_guard guard;
    sigpipe_guard_begin(&guard);
    const int result = agent_login(session, username);
    sigpipe_guard_end(&guard);
    return result;
}

static int agent_login(LIBSSH2_SESSION* session, const char* username)
{
    LIBSSH2_AGENT* agent = libssh2_agent_init(session);
    if (!agent)
        return LIBSSH2_ERROR_AGENT_PROTOCOL;
    int result = libssh2_agent_connect(agent);
    if (result == 0)
        result = libssh2_agent_list_identities(agent);
    if (result == 0) {
        result = LIBSSH2_ERROR_AUTHENTICATION_FAILED;
        struct libssh2_agent_publickey* identity = NULL;
        struct libssh2_agent_publickey* previous = NULL;
        while (libssh2_agent_get_identity(agent, &identity, previous) == 0) {
            const int attempt = libssh2_agent_userauth(agent, username, identity);
            if (attempt == 0) {
                result = 0;
                break;
            }
            // The server's connection broke or stopped answering: the other identities cannot be
            // tried either, and the caller must see the transport's code, not a refusal. (A
            // failure of the agent's own socket reaches us as a failed signature instead.)
            if (kv_ssh_is_transport_failure(attempt)) {
                result = attempt;
                break;
            }
            previous = identity;
        }
    }
    libssh2_agent_disconnect(agent);
    libssh2_agent_free(agent);
    return result;
}

const char* kv_ssh_auth_methods(LIBSSH2_SESSION* session, const char* username)
{
    return libssh2_userauth_list(session, username, (unsigned int)strlen(username));
}

const char* kv_ssh_last_error(LIBSSH2_SESSION* session, int* code)
{
    char* message = NULL;
    int length = 0;
    const int last = libssh2_session_last_error(session, &message, &length, 0);
    if (code)
        *code = last;
    return message ? message : "";
}
