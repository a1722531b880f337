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
    curl_socket_t made = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    kv_curl_socket_watch* watch = (kv_curl_socket_watch*)data;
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
    code = curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, (void*)watch);
    if (code != CURLE_OK)
        return code;
    return curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, set_socket_options);
}

CURLcode kv_curl_getinfo_off(CURL* handle, int32_t info, int64_t* value)
{
    curl_off_t read = 0;
    CURLcode code = curl_easy_getinfo(handle, (CURLINFO)info, &read);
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
    return version && version->ssl_version && strncmp(version->ssl_version, "OpenSSL", 7) == 0;
}
