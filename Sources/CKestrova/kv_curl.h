#pragma once

// Typed setters and getters over libcurl's variadic curl_easy_setopt and curl_easy_getinfo, so
// the FTP client never passes a value of the wrong type through "...". Option and information
// numbers are libcurl's public constants; results are libcurl's CURLcode, unchanged.

#include <stdint.h>

#include <curl/curl.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t (*kv_curl_write_fn)(char* bytes, size_t size, size_t count, void* data);
typedef size_t (*kv_curl_read_fn)(char* buffer, size_t size, size_t count, void* data);
typedef int (*kv_curl_xferinfo_fn)(
    void* data, curl_off_t download_total, curl_off_t download_now, curl_off_t upload_total, curl_off_t upload_now);
typedef int (*kv_curl_debug_fn)(CURL* handle, curl_infotype type, char* bytes, size_t count, void* data);

CURLcode kv_curl_setopt_long(CURL* handle, int32_t option, long value);
// Pointers that libcurl keeps without copying (string lists): the caller keeps them alive for
// the transfer.
CURLcode kv_curl_setopt_ptr(CURL* handle, int32_t option, void* value);
// A NUL-terminated text; libcurl copies it.
CURLcode kv_curl_setopt_str(CURL* handle, int32_t option, const char* value);
CURLcode kv_curl_setopt_off(CURL* handle, int32_t option, int64_t value);

// The callbacks and their data pointers, set together; each stops at the first option that
// fails and gives its code.
CURLcode kv_curl_setopt_write(CURL* handle, kv_curl_write_fn callback, void* data);
CURLcode kv_curl_setopt_read(CURL* handle, kv_curl_read_fn callback, void* data);
// Also turns progress reporting on (CURLOPT_NOPROGRESS 0), without which it is never called.
CURLcode kv_curl_setopt_xferinfo(CURL* handle, kv_curl_xferinfo_fn callback, void* data);
// Also turns verbose mode on (CURLOPT_VERBOSE 1), without which it is never called.
CURLcode kv_curl_setopt_debug(CURL* handle, kv_curl_debug_fn callback, void* data);

// Every socket libcurl opens for the handle is made close-on-exec as it is created (a program
// started later must not inherit a server connection), and so is a data connection accepted in
// active mode, before libcurl uses it. When `watch` is given, its `on_open` hears of every socket
// opened (not of accepted ones), on the thread that runs the transfer.
typedef void (*kv_curl_socket_fn)(void* data, curl_socket_t socket);
typedef struct kv_curl_socket_watch {
    kv_curl_socket_fn on_open;
    void* data;
} kv_curl_socket_watch;
CURLcode kv_curl_setopt_sockets(CURL* handle, kv_curl_socket_watch* watch);

CURLcode kv_curl_getinfo_long(CURL* handle, int32_t info, long* value);
CURLcode kv_curl_getinfo_off(CURL* handle, int32_t info, int64_t* value);
// The socket of the handle's connection (the FTP control connection), CURL_SOCKET_BAD when it has
// none. Only while no transfer runs on the handle.
curl_socket_t kv_curl_control_socket(CURL* handle);
// The text belongs to libcurl and lives until the handle's next transfer or reset.
CURLcode kv_curl_getinfo_str(CURL* handle, int32_t info, const char** value);

// Transfers run on a multi handle of their own rather than curl_easy_perform: libcurl 7.88's easy
// loop waits up to a second for sockets it did not ask to watch, and while an FTP data connection
// connects (and negotiates TLS) it watches only the control connection, so nearly every transfer
// lost a second. The multi handle holds the connection between transfers, as the easy loop did.
CURLM* kv_curl_session_new(void);
// Takes the handle out of the session before its options are reset; harmless when it is not in.
void kv_curl_session_detach(CURLM* session, CURL* handle);
// Runs one transfer to its end. The handle stays in the session afterwards, so that
// curl_easy_getinfo still sees the kept connection (kv_curl_control_socket).
CURLcode kv_curl_session_perform(CURLM* session, CURL* handle);
// Ends the handle and then the session, which says goodbye (QUIT) on the kept connection and may
// wait for the reply. Either may be NULL.
void kv_curl_session_free(CURLM* session, CURL* handle);

// Whether libcurl was built on OpenSSL, the only TLS library whose context kv_sslctx can take
// over (libcurl hands that callback its backend's own context type).
int32_t kv_curl_uses_openssl(void);

#ifdef __cplusplus
}
#endif
