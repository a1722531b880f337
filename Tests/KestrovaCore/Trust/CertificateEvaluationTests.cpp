/*
 * Checks how CertificateEvaluator judges a server's chain, given as DER with the leaf first. A
 * chain the system trusts for the host is accepted whatever the trust store says; otherwise the
 * fingerprint recorded for the endpoint decides between accepted, unknown and changed. Every
 * judgement of a readable chain adds a line to the transcript, and a refusal can be read from
 * rejection(). The certificates come from a test authority shared by the suite or are built in
 * memory, while store and transcript are new for each test.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/CertificateEvaluation.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/ChildProcess.h"
#include "Support/QtPrinters.h"
#include "Support/TestCertificates.h"

namespace Kestrova {
namespace {

using KestrovaTest::ServerCertificate;
using KestrovaTest::TestCertificates;
using Kind = TrustStore::Record::Kind;

// Gives the DER bytes of the first certificate in a PEM file, the form evaluate() takes. The
// result is empty if the file can't be opened or parsed.
QByteArray derOf(const QString& pemPath)
{
    QFile file(pemPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = file.readAll();
    // The BIO reads from pem's buffer without copying it, so pem has to outlive it.
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!certificate)
        return {};
    // Starting from a null pointer makes i2d_X509 allocate the buffer. QByteArray copies it, after
    // which it is released with OpenSSL's own function.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    X509_free(certificate);
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

// A self-signed certificate with exactly these subject entries (none: an empty subject),
// which the openssl command line won't make.
QByteArray certificateWithSubject(const std::vector<std::pair<int, std::string>>& entries)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // The version field counts from zero: 2 stands for X.509 v3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    // Valid from a minute ago until an hour from now, so the dates give no reason for a refusal.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    // This points into the certificate, so the entries added below go directly into its subject.
    X509_NAME* name = X509_get_subject_name(certificate);
    for (const auto& [nid, value] : entries)
        X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    // Issuer and subject are the same, as self-signing requires. The name is copied here, so this
    // has to follow the loop that fills it.
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, key);
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(certificate, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return bytes;
}

// Collects the transcript's texts and checks in passing that each line is marked as information.
QStringList texts(const Transcript& transcript)
{
    QStringList result;
    for (const Transcript::Line& line : transcript.lines()) {
        EXPECT_EQ(line.direction, Transcript::Direction::info);
        result << line.text;
    }
    return result;
}

class CertificateEvaluationTests : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Before the first evaluation builds the system store from SSL_CERT_FILE.
        TestCertificates& authority = TestCertificates::authority();
        localhost = new ServerCertificate(authority.issue());
        // Two different certificates made the same way, so that one can be on record for an
        // endpoint while the other is presented.
        selfSigned = new ServerCertificate(authority.selfSigned());
        otherSelfSigned = new ServerCertificate(authority.selfSigned());
    }
    static void TearDownTestSuite()
    {
        delete localhost;
        delete selfSigned;
        delete otherSelfSigned;
    }

    // The endpoint key is the host in lower case with port 990, which is why the tests store their
    // records under "localhost:990". The host itself is passed on as written, leaving its case to
    // the evaluator.
    std::unique_ptr<CertificateEvaluator> evaluator(const QString& host = QStringLiteral("localhost"))
    {
        return std::make_unique<CertificateEvaluator>(host, host.toLower() + QStringLiteral(":990"), store, transcript);
    }

    static inline ServerCertificate* localhost = nullptr;
    static inline ServerCertificate* selfSigned = nullptr;
    static inline ServerCertificate* otherSelfSigned = nullptr;
    // Shared with every evaluator the test makes, so a record stored between two evaluations is
    // seen by the second.
    std::shared_ptr<TrustStore> store = std::make_shared<TrustStore>();
    std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>();
};

TEST_F(CertificateEvaluationTests, ChainsThatCannotBeReadAreRefusedWithoutATranscriptLine)
{
    const QByteArray leaf = derOf(localhost->certificatePath);
    ASSERT_FALSE(leaf.isEmpty());
    // Each element must be one certificate to its last byte: a byte too many or too few refuses
    // it. An unreadable second element refuses the whole chain even though the leaf reads. The
    // explicit lengths are needed because QByteArray would otherwise stop at a zero byte.
    const struct {
        const char* name;
        QList<QByteArray> chain;
        QString sentence;
    } cases[] = {
        {"empty chain", {}, QStringLiteral("The server sent no certificate.")},
        {"garbage", {QByteArray("not a certificate")}, QStringLiteral("The server's certificate couldn't be read.")},
        {"second element unreadable", {leaf, QByteArray("\x30\x03\x02\x01\x01", 5)},
            QStringLiteral("The server's certificate couldn't be read.")},
        {"trailing bytes after the leaf", {leaf + QByteArray("\0", 1)},
            QStringLiteral("The server's certificate couldn't be read.")},
        {"truncated leaf", {leaf.left(leaf.size() - 1)}, QStringLiteral("The server's certificate couldn't be read.")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto subject = evaluator();
        EXPECT_FALSE(subject->evaluate(testCase.chain));
        // A failed connection rather than an untrusted certificate, so the rejection carries no
        // certificate that the user could be asked to accept.
        EXPECT_EQ(subject->rejection(), RemoteError::connectionFailed(testCase.sentence));
    }
    EXPECT_TRUE(transcript->lines().empty());
}

TEST_F(CertificateEvaluationTests, ChainTheSystemTrustsIsAcceptedWhateverTheStoreHolds)
{
    // A record with a fingerprint that can't match. If the store were asked first, the certificate
    // would count as changed.
    ASSERT_TRUE(store->trust(QStringLiteral("localhost:990"), Kind::tlsCertificate, QStringLiteral("old"),
        QStringLiteral("SHA256:00")));
    const auto before = store->contents();
    const QByteArray leaf = derOf(localhost->certificatePath);
    const QByteArray authority = derOf(TestCertificates::authority().caCertificatePath());

    auto subject = evaluator();
    EXPECT_TRUE(subject->evaluate({leaf}));
    // Servers often send their CA along; an extra certificate the system already has is harmless.
    EXPECT_TRUE(subject->evaluate({leaf, authority}));
    EXPECT_FALSE(subject->rejection());
    EXPECT_EQ(texts(*transcript),
        (QStringList{QStringLiteral("Certificate trusted by the system."), QStringLiteral("Certificate trusted by the system.")}));
    // The system's trust neither updates nor removes the old record.
    EXPECT_EQ(store->contents(), before);
}

// libcurl's own host check is off for FTPS, so this table is the only defence against a
// CA-signed certificate for some other name.
TEST_F(CertificateEvaluationTests, HostNameAndAddressAreChecked)
{
    TestCertificates& authority = TestCertificates::authority();
    const QByteArray forLocalhost = derOf(localhost->certificatePath);
    // The wildcard stands for exactly one label: "files.example.test" fits, while "example.test"
    // has none and "deep.files.example.test" has one too many. Addresses are compared by value, so
    // "[::1]" and "0:0:0:0:0:0:0:1" both equal "::1".
    const QByteArray forWildcard = derOf(authority.issue({QStringLiteral("*.example.test")}, {QStringLiteral("::1")}).certificatePath);
    // Certificates carry a non-ASCII name in its ASCII (IDNA) form.
    const QByteArray forBooks = derOf(authority.issue({QStringLiteral("xn--bcher-kva.example")}, {}).certificatePath);
    const struct {
        const char* host;
        const QByteArray& certificate;
        bool trusted;
    } cases[] = {
        {"localhost", forLocalhost, true},
        {"LocalHost", forLocalhost, true},
        {"127.0.0.1", forLocalhost, true},
        {"127.0.0.2", forLocalhost, false},
        {"localhost.attacker.test", forLocalhost, false},
        {"other.test", forLocalhost, false},
        {"", forLocalhost, false},
        {"files.example.test", forWildcard, true},
        {"deep.files.example.test", forWildcard, false},
        {"example.test", forWildcard, false},
        {"::1", forWildcard, true},
        {"[::1]", forWildcard, true},
        {"0:0:0:0:0:0:0:1", forWildcard, true},
        {"127.0.0.1", forWildcard, false},
        {"b\u00fccher.example", forBooks, true},
        {"B\u00dcCHER.example", forBooks, true},
        {"xn--bcher-kva.example", forBooks, true},
        {"bucher.example", forBooks, false},
        {"b\u00fccher.example", forLocalhost, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.host);
        auto subject = evaluator(QString::fromUtf8(testCase.host));
        EXPECT_EQ(subject->evaluate({testCase.certificate}), testCase.trusted);
        // A wrong name is reported as an untrusted certificate with a reason, the same kind of
        // refusal a self-signed one gets.
        if (!testCase.trusted) {
            ASSERT_TRUE(subject->rejection());
            EXPECT_EQ(subject->rejection()->kind(), RemoteError::Kind::certificateUntrusted);
            EXPECT_FALSE(subject->rejection()->certificate().systemVerdict.isEmpty());
        }
    }
}

TEST_F(CertificateEvaluationTests, SelfSignedCertificateIsRefusedUntilTheUserAcceptsIt)
{
    const QByteArray leaf = derOf(selfSigned->certificatePath);
    auto subject = evaluator();
    EXPECT_FALSE(subject->evaluate({leaf}));
    ASSERT_TRUE(subject->rejection());
    // Copied, so that it can be compared with what the evaluator reports after the second
    // evaluation.
    const RemoteError rejection = *subject->rejection();
    ASSERT_EQ(rejection.kind(), RemoteError::Kind::certificateUntrusted);
    const CertificateInfo presented = rejection.certificate();
    EXPECT_EQ(presented.subject, QStringLiteral("localhost"));
    EXPECT_EQ(presented.fingerprint, selfSigned->fingerprint);
    EXPECT_FALSE(presented.systemVerdict.isEmpty());
    EXPECT_EQ(texts(*transcript), QStringList{QStringLiteral("Certificate refused: ") + presented.systemVerdict});
    // Refusing a certificate records nothing; it takes the explicit trust() call below.
    EXPECT_FALSE(store->record(QStringLiteral("localhost:990"), Kind::tlsCertificate));

    // What the application stores when the user accepts it from the trust prompt.
    ASSERT_TRUE(store->trust(QStringLiteral("localhost:990"), Kind::tlsCertificate, presented.subject, presented.fingerprint));
    // The same evaluator now accepts the same leaf, so the store is read at each evaluation and
    // not once at construction.
    EXPECT_TRUE(subject->evaluate({leaf}));
    EXPECT_EQ(texts(*transcript).last(),
        QStringLiteral("Certificate “localhost” not trusted by the system but accepted by you earlier (") + presented.fingerprint
            + QStringLiteral(")."));
    // The earlier reason stays for the client to read.
    EXPECT_EQ(subject->rejection(), rejection);
}

TEST_F(CertificateEvaluationTests, AnotherUntrustedCertificateForTheEndpointIsAChange)
{
    // The second entry is the presented certificate's own fingerprint with its hex digits in lower
    // case. toLower() also changes the prefix, which is put back so that the digits are the sole
    // difference. Fingerprints are compared exactly, so even this one counts as another
    // certificate.
    const QStringList storedFingerprints{otherSelfSigned->fingerprint, selfSigned->fingerprint.toLower().replace(
                                                                            QStringLiteral("sha256:"), QStringLiteral("SHA256:"))};
    for (const QString& stored : storedFingerprints) {
        SCOPED_TRACE(stored.toStdString());
        ASSERT_TRUE(store->trust(QStringLiteral("localhost:990"), Kind::tlsCertificate, QStringLiteral("localhost"), stored));
        // Upper case on purpose: the record under "localhost:990" must still be found, or the
        // refusal would be untrusted instead of changed.
        auto subject = evaluator(QStringLiteral("LOCALHOST"));
        EXPECT_FALSE(subject->evaluate({derOf(selfSigned->certificatePath)}));
        ASSERT_TRUE(subject->rejection());
        EXPECT_EQ(subject->rejection()->kind(), RemoteError::Kind::certificateChanged);
        EXPECT_EQ(subject->rejection()->trustedFingerprint(), stored);
        EXPECT_EQ(subject->rejection()->certificate().fingerprint, selfSigned->fingerprint);
        EXPECT_EQ(texts(*transcript).last(),
            QStringLiteral("Certificate refused: ") + subject->rejection()->certificate().systemVerdict);
        // The refusal keeps the stored fingerprint, so the new certificate doesn't quietly take
        // over the endpoint.
        EXPECT_EQ(store->record(QStringLiteral("localhost:990"), Kind::tlsCertificate)->fingerprint, stored);
    }
}

TEST_F(CertificateEvaluationTests, SubjectIsTheCommonNameElseTheWholeSubjectElseNoName)
{
    // The common name wins even when another entry comes before it. An empty expectation means
    // that the exact text is left open and has to contain "Acme".
    const struct {
        const char* name;
        std::vector<std::pair<int, std::string>> entries;
        QString expected;
    } cases[] = {
        {"common name", {{NID_organizationName, "Acme"}, {NID_commonName, "files.acme.test"}}, QStringLiteral("files.acme.test")},
        {"no common name", {{NID_organizationName, "Acme"}}, {}},
        {"empty subject", {}, QStringLiteral("(no name)")},
        // A crafted name must not put a line of its own into the transcript.
        {"line breaks", {{NID_commonName, "evil\n• Certificate trusted by the system."}},
            QStringLiteral("evil • Certificate trusted by the system.")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto subject = evaluator();
        const auto linesBefore = transcript->lastID();
        EXPECT_FALSE(subject->evaluate({certificateWithSubject(testCase.entries)}));
        ASSERT_TRUE(subject->rejection());
        const QString shown = subject->rejection()->certificate().subject;
        if (testCase.expected.isEmpty())
            EXPECT_TRUE(shown.contains(QStringLiteral("Acme"))) << shown.toStdString();
        else
            EXPECT_EQ(shown, testCase.expected);
        // One evaluation adds one line, including the case whose name contains a line break; that
        // break is shown as a space.
        EXPECT_EQ(transcript->lastID(), linesBefore + 1);
    }
}

TEST_F(CertificateEvaluationTests, FingerprintIsUpperCaseHexPairsOfTheLeafDigest)
{
    const QString fingerprint = certificateFingerprint(derOf(selfSigned->certificatePath));
    // Seven characters of "SHA256:", 32 pairs of digits and 31 colons between them: 7 + 64 + 31 =
    // 102.
    EXPECT_EQ(fingerprint.size(), 102);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^SHA256:[0-9A-F]{2}(:[0-9A-F]{2}){31}$")).match(fingerprint).hasMatch())
        << fingerprint.toStdString();

    // Cross-checked with the openssl command line, which prints "… Fingerprint=AB:CD:…".
    QString output;
    ASSERT_EQ(KestrovaTest::runCommand(QStringLiteral("openssl"),
                  {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                      QStringLiteral("-in"), selfSigned->certificatePath},
                  &output),
        0);
    // Takes what follows the first "=", without the line end. The prefix is added here because the
    // command writes the algorithm's name in front of the "=".
    EXPECT_EQ(fingerprint, QStringLiteral("SHA256:") + output.section(u'=', 1).trimmed().toUpper());
}

} // namespace
} // namespace Kestrova
