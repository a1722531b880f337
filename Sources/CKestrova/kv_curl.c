/*
 * Configures a libcurl easy handle and drives its transfers to the end, blocking the calling
 * thread, on a multi handle that keeps the connection. The setters and getters fix the argument
 * type of libcurl's variadic calls, and the socket callbacks make descriptors close-on-exec. A
 * transfer puts the handle into the session afresh, alternates libcurl's work with short waits,
 * then takes its result from the session's message queue. There are no static variables: state
 * lives in the two handles and the caller's socket watch.
 */
#include "CKestrova/kv_curl.h"

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>

CURLcode kv_curl_setopt_long(CURL* handle, int32_t option, long value)
{
    return curl_easy_setopt(handle, (CURLoption)option, value);
}

CURLcode kv_curl_setopt_ptr(CURL* handle, int32_t option, void* value)
{
    return curl_easy_setopt(handle, (CURLoption)option, value);
}

CURLcode kv_curl_setopt_str(CURL* handle, int32_t option, const char* value)
{
    return curl_easy_setopt(handle, (CURLoption)option, value);
}

// The cast matters because libcurl reads an argument of exactly curl_off_t for these options,
// which is 64 bits wide even where long has 32.
CURLcode kv_curl_setopt_off(CURL* handle, int32_t option, int64_t value)
{
    return curl_easy_setopt(handle, (CURLoption)option, (curl_off_t)value);
}

CURLcode kv_curl_setopt_write(CURL* handle, kv_curl_write_fn callback, void* data)
{
    CURLcode code = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, callback);
    if (code != CURLE_OK)
        return code;
    return curl_easy_setopt(handle, CURLOPT_WRITEDATA, data);
}

CURLcode kv_curl_setopt_read(CURL* handle, kv_curl_read_fn callback, void* data)
{
    CURLcode code = curl_easy_setopt(handle, CURLOPT_READFUNCTION, callback);
    if (code != CURLE_OK)
        return code;
    return curl_easy_setopt(handle, CURLOPT_READDATA, data);
}

CURLcode kv_curl_setopt_xferinfo(CURL* handle, kv_curl_xferinfo_fn callback, void* data)
{
    CURLcode code = curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, callback);
    if (code != CURLE_OK)
        return code;
    code = curl_easy_setopt(handle, CURLOPT_XFERINFODATA, data);
    if (code != CURLE_OK)
        return code;
    // Last, so that reporting is switched on only once both the callback and its data are in
    // place.
    return curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

CURLcode kv_curl_setopt_debug(CURL* handle, kv_curl_debug_fn callback, void* data)
{
    CURLcode code = curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, callback);
    if (code != CURLE_OK)
        return code;
    code = curl_easy_setopt(handle, CURLOPT_DEBUGDATA, data);
    if (code != CURLE_OK)
        return code;
    return curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
}

static curl_socket_t open_socket(void* data, curlsocktype purpose, struct curl_sockaddr* address)
{
    (void)purpose;
    // Setting the flag within socket() leaves no gap in which another thread could fork and start
    // a program that inherits the descriptor.
    curl_socket_t made = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    kv_curl_socket_watch* watch = (kv_curl_socket_watch*)data;
    // A failed socket() is not announced; CURL_SOCKET_BAD goes back to libcurl, which treats it as
    // a failed connection.
    if (made != CURL_SOCKET_BAD && watch && watch->on_open)
        watch->on_open(watch->data, made);
    return made;
}

static int set_socket_options(void* data, curl_socket_t socket, curlsocktype purpose)
{
    (void)data;
    // Sockets made by open_socket are close-on-exec already; an accepted one is not.
    if (purpose == CURLSOCKTYPE_ACCEPT) {
        int flags = fcntl(socket, F_GETFD);
        // The flag is added to those already set. If either call fails, the error code makes
        // libcurl give up the connection.
        if (flags < 0 || fcntl(socket, F_SETFD, flags | FD_CLOEXEC) < 0)
            return CURL_SOCKOPT_ERROR;
    }
    return CURL_SOCKOPT_OK;
}

CURLcode kv_curl_setopt_sockets(CURL* handle, kv_curl_socket_watch* watch)
{
    CURLcode code = curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    if (code != CURLE_OK)
        return code;
    // libcurl keeps this pointer, not a copy, so a non-null watch must outlive every transfer that
    // may open a socket.
    code = curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, (void*)watch);
    if (code != CURLE_OK)
        return code;
    return curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, set_socket_options);
}

CURLcode kv_curl_getinfo_off(CURL* handle, int32_t info, int64_t* value)
{
    curl_off_t read = 0;
    CURLcode code = curl_easy_getinfo(handle, (CURLINFO)info, &read);
    // On failure the caller's value stays untouched.
    if (code == CURLE_OK)
        *value = (int64_t)read;
    return code;
}

curl_socket_t kv_curl_control_socket(CURL* handle)
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
        return CURL_SOCKET_BAD;
    return socket;
}

CURLcode kv_curl_getinfo_long(CURL* handle, int32_t info, long* value)
{
    return curl_easy_getinfo(handle, (CURLINFO)info, value);
}

CURLcode kv_curl_getinfo_str(CURL* handle, int32_t info, const char** value)
{
    return curl_easy_getinfo(handle, (CURLINFO)info, value);
}

int32_t kv_curl_uses_openssl(void)
{
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    // Compares only the first seven characters, so "OpenSSL/" plus a version gives 1 and "GnuTLS/"
    // gives 0. A libcurl without TLS has a null text and also gives 0.
    return version && version->ssl_version && strncmp(version->ssl_version, "OpenSSL", 7) == 0;
}

CURLM* kv_curl_session_new(void)
{
    return curl_multi_init();
}

void kv_curl_session_detach(CURLM* session, CURL* handle)
{
    if (session && handle)
        curl_multi_remove_handle(session, handle);
}

// The longest wait between two looks at the transfer. libcurl leaves a connecting data socket
// (and its TLS handshake) out of the sockets it asks to watch; this bounds that blind wait
// without a measurable cost while it watches the right ones.
#define KV_CURL_LONGEST_WAIT_MS 2

CURLcode kv_curl_session_perform(CURLM* session, CURL* handle)
{
    // The handle is still in the session after an earlier transfer, and adding it twice would
    // fail. Taking it out and adding it again also makes libcurl start it anew.
    curl_multi_remove_handle(session, handle);
    if (curl_multi_add_handle(session, handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    int running = 1;
    CURLMcode state = CURLM_OK;
    for (;;) {
        state = curl_multi_perform(session, &running);
        if (state != CURLM_OK || running == 0)
            break;
        long wait = KV_CURL_LONGEST_WAIT_MS;
        // Shortens the wait when a libcurl timer is due sooner: 0 stays 0 and 1 stays 1, while
        // 500, or -1 for no timer, becomes 2.
        if (curl_multi_timeout(session, &wait) != CURLM_OK || wait < 0 || wait > KV_CURL_LONGEST_WAIT_MS)
            wait = KV_CURL_LONGEST_WAIT_MS;
        // Unlike curl_multi_wait, this sleeps even when there is no socket to watch, so the loop
        // does not spin.
        state = curl_multi_poll(session, NULL, 0, (int)wait, NULL);
        if (state != CURLM_OK)
            break;
    }
    if (state != CURLM_OK)
        return state == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    // Stands if the queue holds no completion message for this handle.
    CURLcode result = CURLE_FAILED_INIT;
    int left = 0;
    CURLMsg* message;
    // No running transfer does not mean success: the transfer's own code comes only in its
    // message. Reading until null also empties the queue.
    while ((message = curl_multi_info_read(session, &left)) != NULL)
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            result = message->data.result;
    return result;
}

void kv_curl_session_free(CURLM* session, CURL* handle)
{
    if (session && handle)
        curl_multi_remove_handle(session, handle);
    // The easy handle goes after it has left the session and before the session itself, the order
    // libcurl asks for.
    if (handle)
        curl_easy_cleanup(handle);
    if (session)
        curl_multi_cleanup(session);
}
