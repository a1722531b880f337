#include "CKestrova/kv_init.h"

#include <pthread.h>

#include <curl/curl.h>
#include <libssh2.h>
#include <openssl/crypto.h>

static pthread_once_t init_once = PTHREAD_ONCE_INIT;
static int32_t init_result = -1;

static void do_init(void)
{
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        init_result = 1;
        return;
    }
    init_result = libssh2_init(0) == 0 ? 0 : 2;
}

int32_t kv_global_init(void)
{
    // pthread_once makes every caller wait for the one run of do_init and see its store.
    pthread_once(&init_once, do_init);
    return init_result;
}

void kv_thread_stop(void)
{
    OPENSSL_thread_stop();
}
