/*
 * Checks that a callback supplied by the program decides whether a server certificate is accepted.
 * The fixture tests call kv_verify_chain directly on an OpenSSL context built by hand, and the
 * last test goes through a real FTPS handshake in curl. In both, recordChain is the callback: it
 * notes what it was shown in a Verifier and returns the answer stored there. The Verifier has to
 * outlive the token that leads to it, and the token is freed only after the curl handle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QFile>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "CKestrova/kv_curl.h"
#include "CKestrova/kv_init.h"
#include "CKestrova/kv_tls.h"
#include "Support/ProftpdServer.h"
#include "Support/TestCertificates.h"

namespace {

using Der = std::vector<unsigned char>;

// What the program's verification function was shown, and what it answers.
struct Verifier {
    // 1 accepts the chain, 0 refuses it.
    int32_t answer = 1;
    int calls = 0;
    std::vector<Der> chain;
};

int32_t recordChain(void* context, const unsigned char* const* certificates, const int64_t* lengths, int32_t count)
{
    auto* verifier = static_cast<Verifier*>(context);
    ++verifier->calls;
    // `chain` holds the latest call only, while `calls` keeps adding up. The DER bytes are copied,
    // so tests can compare them after the callback has returned.
    verifier->chain.clear();
    for (int32_t index = 0; index < count; ++index)
        verifier->chain.emplace_back(certificates[index], certificates[index] + lengths[index]);
    return verifier->answer;
}

// The caller owns the result and must X509_free it. A file that can't be opened or parsed gives
// null.
X509* loadCertificate(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = file.readAll();
    // The BIO reads straight from `pem` without copying it, so `pem` has to live until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

Der derOf(X509* certificate)
{
    // Starting from null makes i2d_X509 allocate the buffer, which is why OPENSSL_free releases
    // it. On failure the length is negative; it is raised to 0 and the result is empty.
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    Der der(bytes, bytes + std::max(length, 0));
    OPENSSL_free(bytes);
    return der;
}

class KvVerifyChain : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kv_global_init(), 0);
        auto& authority = KestrovaTest::TestCertificates::authority();
        leaf = loadCertificate(authority.issue().certificatePath);
        issuer = loadCertificate(authority.caCertificatePath());
        ASSERT_NE(leaf, nullptr);
        ASSERT_NE(issuer, nullptr);
        handle = curl_easy_init();
        // The token leads back to `verifier`, a fixture member that is still alive when TearDown
        // frees the token.
        token = kv_curl_install_cert_verifier(handle, recordChain, &verifier);
        ASSERT_NE(token, nullptr);
        // Left empty: no authority is trusted, so an accepted chain owes nothing to OpenSSL's own
        // trust.
        store = X509_STORE_new();
        context = X509_STORE_CTX_new();
        sent = sk_X509_new_null();
    }
    void TearDown() override
    {
        // Frees the stack but not the certificates in it. A leaf pushed twice is therefore still
        // freed just once, below.
        sk_X509_free(sent);
        X509_STORE_CTX_free(context);
        X509_STORE_free(store);
        // The handle goes first because its options may still refer to the token.
        curl_easy_cleanup(handle);
        kv_cert_verifier_free(token);
        X509_free(leaf);
        X509_free(issuer);
    }

    // The chain as OpenSSL sets it up for a handshake: the leaf, and what the server sent
    // (OpenSSL puts the leaf at the front of that too).
    int verify()
    {
        EXPECT_EQ(X509_STORE_CTX_init(context, store, leaf, sent), 1);
        return kv_verify_chain(context, token);
    }

    Verifier verifier;
    X509* leaf = nullptr;
    X509* issuer = nullptr;
    CURL* handle = nullptr;
    kv_cert_verifier* token = nullptr;
    X509_STORE* store = nullptr;
    X509_STORE_CTX* context = nullptr;
    STACK_OF(X509)* sent = nullptr;
};

} // namespace

TEST_F(KvVerifyChain, HandsOverTheLeafOnceThenTheRestInTheServersOrder)
{
    sk_X509_push(sent, leaf);
    sk_X509_push(sent, issuer);
    sk_X509_push(sent, leaf); // a server that repeats its own certificate
    EXPECT_EQ(verify(), 1);
    ASSERT_EQ(verifier.calls, 1);
    // Three certificates were sent and two arrive: the leaf leads, and neither of its copies in
    // the server's list is handed over again.
    ASSERT_EQ(verifier.chain.size(), 2u);
    EXPECT_EQ(verifier.chain[0], derOf(leaf));
    EXPECT_EQ(verifier.chain[1], derOf(issuer));
    EXPECT_EQ(X509_STORE_CTX_get_error(context), X509_V_OK);
}

// `sent` stays empty, so the leaf can only come from the context's own certificate.
TEST_F(KvVerifyChain, ALeafAloneIsAChainOfOne)
{
    EXPECT_EQ(verify(), 1);
    ASSERT_EQ(verifier.chain.size(), 1u);
    EXPECT_EQ(verifier.chain[0], derOf(leaf));
}

TEST_F(KvVerifyChain, ARefusalFailsWithTheApplicationsVerificationError)
{
    verifier.answer = 0;
    sk_X509_push(sent, leaf);
    EXPECT_EQ(verify(), 0);
    EXPECT_EQ(verifier.calls, 1);
    // A return of 0 alone wouldn't say why; the context must also carry the reason.
    EXPECT_EQ(X509_STORE_CTX_get_error(context), X509_V_ERR_APPLICATION_VERIFICATION);
}

TEST_F(KvVerifyChain, WithoutATokenNothingIsAccepted)
{
    // Sets the context up by hand because verify() would pass the token. With none there is no
    // callback to ask, and the outcome must be a refusal.
    EXPECT_EQ(X509_STORE_CTX_init(context, store, leaf, sent), 1);
    EXPECT_EQ(kv_verify_chain(context, nullptr), 0);
    EXPECT_EQ(X509_STORE_CTX_get_error(context), X509_V_ERR_APPLICATION_VERIFICATION);
    EXPECT_EQ(verifier.calls, 0);
}

// A real handshake: the program's answer alone decides, also against OpenSSL's own opinion.
class KvCertificateVerifierHandshake : public testing::TestWithParam<int32_t> {};

TEST_P(KvCertificateVerifierHandshake, TheProgramsAnswerAloneDecides)
{
    ASSERT_EQ(kv_global_init(), 0);
    KestrovaTest::TestCertificates::authority();
    // Self-signed: OpenSSL's own chain check would refuse it.
    KestrovaTest::ProftpdServer server({.selfSignedCertificate = true});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();

    Verifier verifier;
    verifier.answer = GetParam();
    CURL* handle = curl_easy_init();
    kv_cert_verifier* token = kv_curl_install_cert_verifier(handle, recordChain, &verifier);
    ASSERT_NE(token, nullptr);
    // Options are cleared by a reset: the token is installed again, as the FTP client does.
    curl_easy_reset(handle);
    ASSERT_EQ(kv_curl_install_cert_verifier_again(handle, token), CURLE_OK);
    const std::string url = "ftps://127.0.0.1:" + std::to_string(server.implicitPort()) + "/";
    kv_curl_setopt_str(handle, CURLOPT_URL, url.c_str());
    kv_curl_setopt_str(handle, CURLOPT_USERNAME, server.username().toUtf8().constData());
    kv_curl_setopt_str(handle, CURLOPT_PASSWORD, server.password().toUtf8().constData());
    // Skips the directory listing, but still connects and logs in.
    kv_curl_setopt_long(handle, CURLOPT_NOBODY, 1);
    // Peer verification stays on while the host name check is off, so a name mismatch can't affect
    // the result.
    kv_curl_setopt_long(handle, CURLOPT_SSL_VERIFYPEER, 1);
    kv_curl_setopt_long(handle, CURLOPT_SSL_VERIFYHOST, 0);
    kv_curl_setopt_long(handle, CURLOPT_CONNECTTIMEOUT, 10);
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    kv_cert_verifier_free(token);

    // A lower bound: the test needs to know that the callback was asked, not how many handshakes
    // curl made.
    EXPECT_GE(verifier.calls, 1);
    ASSERT_FALSE(verifier.chain.empty());
    if (GetParam()) {
        EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
    } else {
        // A refusal may surface as either code, so both count.
        EXPECT_TRUE(code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR) << curl_easy_strerror(code);
    }
}

// Runs the test twice: 1 has to end in CURLE_OK, 0 in a failed connection.
INSTANTIATE_TEST_SUITE_P(Answers, KvCertificateVerifierHandshake, testing::Values(1, 0));
