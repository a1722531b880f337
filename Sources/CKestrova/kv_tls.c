#include "CKestrova/kv_tls.h"

#include <stdlib.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

struct kv_cert_verifier {
    kv_cert_verify_fn verify;
    void* context;
};

kv_cert_verifier* kv_curl_install_cert_verifier(CURL* handle, kv_cert_verify_fn verify, void* context)
{
    kv_cert_verifier* token = malloc(sizeof *token);
    if (!token)
        return NULL;
    token->verify = verify;
    token->context = context;
    if (kv_curl_install_cert_verifier_again(handle, token) != CURLE_OK) {
        free(token);
        return NULL;
    }
    return token;
}

CURLcode kv_curl_install_cert_verifier_again(CURL* handle, kv_cert_verifier* token)
{
    CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, kv_sslctx);
    if (code != CURLE_OK)
        return code;
    return curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, (void*)token);
}

void kv_cert_verifier_free(kv_cert_verifier* token)
{
    free(token);
}

CURLcode kv_sslctx(CURL* handle, void* ssl_context, void* token)
{
    (void)handle;
    SSL_CTX_set_cert_verify_callback((SSL_CTX*)ssl_context, kv_verify_chain, token);
    // In verbose mode libcurl traces every TLS record through OpenSSL's message callback, a
    // formatted note per 16 KiB of an FTPS transfer that the program drops anyway (it keeps
    // only libcurl's connection and certificate notes, which do not come from this trace).
    SSL_CTX_set_msg_callback((SSL_CTX*)ssl_context, NULL);
    return CURLE_OK;
}

static int refuse(X509_STORE_CTX* store_context)
{
    X509_STORE_CTX_set_error(store_context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

int kv_verify_chain(X509_STORE_CTX* store_context, void* token)
{
    const kv_cert_verifier* verifier = token;
    if (!verifier || !verifier->verify)
        return refuse(store_context);

    X509* leaf = X509_STORE_CTX_get0_cert(store_context);
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store_context);
    const int sent_count = sent ? sk_X509_num(sent) : 0;

    unsigned char** certificates = calloc((size_t)sent_count + 1, sizeof *certificates);
    int64_t* lengths = calloc((size_t)sent_count + 1, sizeof *lengths);
    if (!leaf || !certificates || !lengths) {
        free(certificates);
        free(lengths);
        return refuse(store_context);
    }

    int length = i2d_X509(leaf, &certificates[0]);
    if (length <= 0) {
        free(certificates);
        free(lengths);
        return refuse(store_context);
    }
    lengths[0] = length;
    int32_t count = 1;

    // OpenSSL puts the leaf first in the stack of what the server sent; it goes to the program
    // only once, in slot 0.
    for (int index = 0; index < sent_count; ++index) {
        X509* certificate = sk_X509_value(sent, index);
        if (!certificate || X509_cmp(certificate, leaf) == 0)
            continue;
        unsigned char* der = NULL;
        length = i2d_X509(certificate, &der);
        if (length <= 0) {
            OPENSSL_free(der);
            continue;
        }
        certificates[count] = der;
        lengths[count] = length;
        ++count;
    }

    const int32_t accepted = verifier->verify(verifier->context, (const unsigned char* const*)certificates, lengths, count);

    for (int32_t index = 0; index < count; ++index)
        OPENSSL_free(certificates[index]);
    free(certificates);
    free(lengths);
    return accepted ? 1 : refuse(store_context);
}
