#pragma once

// The SSH side of the bridge: one call per login method of the SFTP client, so that the client
// never hands libssh2 a callback of its own.

#include <libssh2.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new session with libssh2's default allocators and no abstract pointer; null on failure.
// The caller owns it and frees it with libssh2_session_free.
LIBSSH2_SESSION* kv_ssh_session_new(void);

// libssh2_session_handshake on `socket`, keeping the first bytes the server sent (its version
// line and its offer of algorithms) in `kept`, at most `kept_size`; `*kept_length` says how
// many. A handshake that fails for want of a common algorithm can then say what the server
// offers, which libssh2 does not tell. libssh2's code; 0: done.
int kv_ssh_handshake(LIBSSH2_SESSION* session, int socket, unsigned char* kept, size_t kept_size, size_t* kept_length);

// Password login with a keyboard-interactive fallback answered with the same password (servers
// that log in through PAM often offer only the latter). 0: logged in, also when the server let
// the user in with the "none" method without asking for the password. -33
// (LIBSSH2_ERROR_METHOD_NOT_SUPPORTED): the server offers neither method. Otherwise libssh2's code.
int kv_ssh_auth_password(LIBSSH2_SESSION* session, const char* username, const char* password);

// Public-key login with a private key file (no public key file: libssh2 derives it) and an
// optional passphrase (null: none). libssh2's code; 0: logged in.
int kv_ssh_auth_keyfile(LIBSSH2_SESSION* session, const char* username, const char* private_key_path,
    const char* passphrase);

// Login through the SSH agent that SSH_AUTH_SOCK names, trying each of its identities in turn.
// 0: logged in; -42 (LIBSSH2_ERROR_AGENT_PROTOCOL): no agent object; -18
// (LIBSSH2_ERROR_AUTHENTICATION_FAILED): no identity was accepted; otherwise the code of the
// failed agent connect or identity listing.
int kv_ssh_auth_agent(LIBSSH2_SESSION* session, const char* username);

// The server's comma-separated list of login methods for the user (owned by libssh2), or null.
const char* kv_ssh_auth_methods(LIBSSH2_SESSION* session, const char* username);

// The session's last error message, never null ("" when there is none); its code is written to
// `code` when that is not null.
const char* kv_ssh_last_error(LIBSSH2_SESSION* session, int* code);

// 1 when a libssh2 code says the connection broke or stopped answering (time-outs included),
// rather than that the server said no.
int kv_ssh_is_transport_failure(int code);

// libssh2's keyboard-interactive responder used by kv_ssh_auth_password: answers every prompt
// with the password kept in the session's abstract pointer.
void kv_kbdint(const char* name, int name_len, const char* instruction, int instruction_len, int num_prompts,
    const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);

#ifdef __cplusplus
}
#endif
