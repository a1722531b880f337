#include "CKestrova/kv_curl.h"

#include <string.h>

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
