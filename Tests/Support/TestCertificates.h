#pragma once

#include <QString>
#include <QStringList>

namespace KestrovaTest {

// A key and certificate made for one test server.
struct ServerCertificate {
    QString certificatePath; // PEM
    QString keyPath;         // PEM, unencrypted
    QString fingerprint;     // "SHA256:AB:CD:…" of the certificate's DER
};

// Certificates made with the openssl command line at test time, under a folder of this test
// process that is removed when the process ends.
class TestCertificates {
public:
    // The process's one test CA. The first call makes it and sets SSL_CERT_FILE to its
    // certificate, so the system CA store (built once per process) trusts it: call it before
    // any certificate evaluation runs (e.g. in a test environment's SetUp).
    static TestCertificates& authority();

    QString caCertificatePath() const;

    // A new key and certificate signed by the CA, for these DNS names and IP addresses (SANs).
    ServerCertificate issue(const QStringList& dnsNames = {QStringLiteral("localhost")},
        const QStringList& ipAddresses = {QStringLiteral("127.0.0.1")});

    // A new self-signed key and certificate (not trusted by the CA store).
    ServerCertificate selfSigned(const QStringList& dnsNames = {QStringLiteral("localhost")},
        const QStringList& ipAddresses = {QStringLiteral("127.0.0.1")});

    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
    ~TestCertificates();

private:
    TestCertificates();
    ServerCertificate make(const QStringList& dnsNames, const QStringList& ipAddresses, bool signedByAuthority);

    struct Folder;
    Folder* folder_;
};

} // namespace KestrovaTest
