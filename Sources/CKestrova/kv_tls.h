#pragma once

// Takes the FTPS certificate check over from OpenSSL: every TLS handshake on a libcurl handle
// hands the server's certificates, DER-encoded and leaf first, to a function of the program,
// whose answer alone decides. OpenSSL's own chain building and checking never run.

#include <stdint.h>

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#ifdef __cplusplus
extern "C" {
#endif

// The program's verdict on a chain: entry 0 is the server's own certificate, the rest of the
// chain follows in the server's order (the leaf never twice); `count` is at least 1. The
// buffers belong to the bridge and are freed when it returns: copy what you keep.
// Non-zero accepts the chain, zero refuses it. Runs on the thread of the libcurl transfer.
typedef int32_t (*kv_cert_verify_fn)(
    void* context, const unsigned char* const* certificates, const int64_t* lengths, int32_t count);

// The function and its context as libcurl and OpenSSL hand them back to the bridge. It must
// outlive every TLS handshake the handle can start: free it only after curl_easy_cleanup.
typedef struct kv_cert_verifier kv_cert_verifier;

// Makes the token and sets libcurl's TLS-context callback (kv_sslctx) with it on the handle.
// Null when memory runs out or libcurl refuses an option (nothing leaks then).
kv_cert_verifier* kv_curl_install_cert_verifier(CURL* handle, kv_cert_verify_fn verify, void* context);

// Sets the TLS-context callback again after curl_easy_reset, which clears it.
CURLcode kv_curl_install_cert_verifier_again(CURL* handle, kv_cert_verifier* token);

void kv_cert_verifier_free(kv_cert_verifier* token);

// libcurl's TLS-context callback (OpenSSL backend only): makes kv_verify_chain the context's
// certificate check. Always succeeds.
CURLcode kv_sslctx(CURL* handle, void* ssl_context, void* token);

// OpenSSL's certificate-verification callback: 1 when the program accepts the chain, 0 (with
// X509_V_ERR_APPLICATION_VERIFICATION on the store context) when it refuses it or the chain
// cannot be handed over.
int kv_verify_chain(X509_STORE_CTX* store_context, void* token);

#ifdef __cplusplus
}
#endif
