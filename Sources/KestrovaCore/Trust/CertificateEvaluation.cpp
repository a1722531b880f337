#include "KestrovaCore/Trust/CertificateEvaluation.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <arpa/inet.h>

#include <QCryptographicHash>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"

namespace Kestrova {

namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509)* stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct X509StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

const QString unevaluated = QStringLiteral("The system could not evaluate it.");

// The system CA store, built once per process from the default locations (SSL_CERT_FILE and
// SSL_CERT_DIR when set) and shared by every evaluation: an X509_STORE is safe to verify
// against from several threads once it is filled.
X509_STORE* systemStore()
{
    static X509_STORE* const store = [] {
        X509_STORE* made = X509_STORE_new();
        // A missing or unreadable CA file leaves the store empty: nothing is trusted by the
        // system, and every certificate goes to the user's own decision.
        if (made)
            X509_STORE_set_default_paths(made);
        return made;
    }();
    return store;
}

// A certificate decoded from exactly these bytes; trailing bytes are refused, so the
// fingerprint (taken over the element's bytes) always names the certificate that was checked.
Certificate decode(const QByteArray& der)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    Certificate certificate(d2i_X509(nullptr, &cursor, der.size()));
    if (!certificate || cursor != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        return nullptr;
    return certificate;
}

// A certificate's text as the trust prompt and the transcript show it: control characters and
// line breaks become blanks, so a crafted name cannot start a line of its own in the transcript.
QString printable(QString text)
{
    for (QChar& character : text) {
        const char16_t code = character.unicode();
        if (character.category() == QChar::Other_Control || code == 0x2028 || code == 0x2029)
            character = u' ';
    }
    return text.trimmed();
}

// The leaf's common name (the last, most specific one), else its subject on one line.
QString subjectSummary(X509* certificate)
{
    const X509_NAME* subject = X509_get_subject_name(certificate);
    if (!subject)
        return {};
    int index = -1;
    int last = -1;
    while ((index = X509_NAME_get_index_by_NID(subject, NID_commonName, index)) >= 0)
        last = index;
    if (last >= 0) {
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        if (length >= 0) {
            const QString name = printable(QString::fromUtf8(reinterpret_cast<const char*>(utf8), length));
            OPENSSL_free(utf8);
            if (!name.isEmpty())
                return name;
        }
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return {};
    if (X509_NAME_print_ex(bio.get(), subject, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &bytes);
    return printable(QString::fromUtf8(bytes, static_cast<qsizetype>(length)));
}

bool isIPAddress(const QString& text)
{
    const QByteArray latin = text.toLatin1();
    unsigned char address[16];
    return inet_pton(AF_INET, latin.constData(), address) == 1 || inet_pton(AF_INET6, latin.constData(), address) == 1;
}

struct SystemEvaluation {
    bool trusted = false;
    QString verdict;
};

// The chain against the system store with the SSL-server purpose and the host check. libcurl's
// own host check is off for FTPS, so this is the only check of the name.
SystemEvaluation evaluateWithSystem(const std::vector<Certificate>& certificates, const QString& host)
{
    X509_STORE* store = systemStore();
    std::unique_ptr<X509_STORE_CTX, X509StoreContextFree> context(X509_STORE_CTX_new());
    std::unique_ptr<STACK_OF(X509), X509StackFree> intermediates(sk_X509_new_null());
    if (!store || !context || !intermediates)
        return {false, unevaluated};
    for (size_t index = 1; index < certificates.size(); ++index) {
        if (X509_up_ref(certificates[index].get()) != 1)
            return {false, unevaluated};
        if (sk_X509_push(intermediates.get(), certificates[index].get()) <= 0) {
            X509_free(certificates[index].get());
            return {false, unevaluated};
        }
    }
    if (X509_STORE_CTX_init(context.get(), store, certificates.front().get(), intermediates.get()) != 1)
        return {false, unevaluated};
    if (X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER) != 1)
        return {false, unevaluated};

    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    // A configured IPv6 address may come in the URL form with brackets.
    QString name = host;
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    bool nameSet = false;
    if (isIPAddress(name)) {
        nameSet = X509_VERIFY_PARAM_set1_ip_asc(parameters, name.toLatin1().constData()) == 1;
    } else if (!name.isEmpty() && !name.contains(QChar(0))) {
        X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // Certificates name hosts in their ASCII form: "bücher.example" is "xn--bcher-kva.example"
        // there (IDNA). A name that has none stays unset and is a mismatch.
        const bool isAscii = std::all_of(name.cbegin(), name.cend(), [](QChar character) { return character.unicode() < 0x80; });
        const QByteArray encoded = isAscii ? name.toLatin1() : QUrl::toAce(name);
        if (!encoded.isEmpty())
            nameSet = X509_VERIFY_PARAM_set1_host(parameters, encoded.constData(), static_cast<size_t>(encoded.size())) == 1;
    }
    // With no name set OpenSSL would skip the name check altogether: a host it cannot take is a
    // mismatch, not a pass.
    if (!nameSet)
        return {false, QString::fromUtf8(X509_verify_cert_error_string(X509_V_ERR_HOSTNAME_MISMATCH))};

    if (X509_verify_cert(context.get()) == 1)
        return {true, {}};
    const int error = X509_STORE_CTX_get_error(context.get());
    if (error == X509_V_OK)
        return {false, unevaluated};
    return {false, QString::fromUtf8(X509_verify_cert_error_string(error))};
}

} // namespace

QString certificateFingerprint(const QByteArray& der)
{
    const QByteArray digest = QCryptographicHash::hash(der, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest.toHex(':').toUpper());
}

CertificateEvaluator::CertificateEvaluator(
    QString host, QString endpoint, std::shared_ptr<TrustStore> trustStore, std::shared_ptr<Transcript> transcript)
    : host_(std::move(host))
    , endpoint_(std::move(endpoint))
    , trustStore_(std::move(trustStore))
    , transcript_(std::move(transcript))
{
}

void CertificateEvaluator::refuse(RemoteError reason)
{
    rejection_.store(std::move(reason));
}

void CertificateEvaluator::note(const QString& line) const
{
    if (transcript_)
        transcript_->append(Transcript::Direction::info, line);
}

bool CertificateEvaluator::evaluate(const QList<QByteArray>& chain)
{
    if (chain.isEmpty()) {
        refuse(RemoteError::connectionFailed(QStringLiteral("The server sent no certificate.")));
        return false;
    }
    std::vector<Certificate> certificates;
    certificates.reserve(static_cast<size_t>(chain.size()));
    for (const QByteArray& der : chain) {
        Certificate certificate = decode(der);
        if (!certificate) {
            refuse(RemoteError::connectionFailed(QStringLiteral("The server's certificate couldn't be read.")));
            return false;
        }
        certificates.push_back(std::move(certificate));
    }

    const SystemEvaluation system = evaluateWithSystem(certificates, host_);
    if (system.trusted) {
        note(QStringLiteral("Certificate trusted by the system."));
        return true;
    }

    QString subject = subjectSummary(certificates.front().get());
    if (subject.isEmpty())
        subject = QStringLiteral("(no name)");
    const QString fingerprint = certificateFingerprint(chain.front());
    const CertificateInfo presented{subject, fingerprint, system.verdict};

    std::optional<TrustStore::Record> stored;
    if (trustStore_)
        stored = trustStore_->record(endpoint_, TrustStore::Record::Kind::tlsCertificate);
    const TrustStore::Verdict verdict = TrustStore::verdictFor(stored, fingerprint);
    switch (verdict.kind) {
    case TrustStore::Verdict::Kind::trusted:
        note(QStringLiteral("Certificate “") + subject + QStringLiteral("” not trusted by the system but accepted by you earlier (")
            + fingerprint + QStringLiteral(")."));
        return true;
    case TrustStore::Verdict::Kind::unknown:
        refuse(RemoteError::certificateUntrusted(presented));
        break;
    case TrustStore::Verdict::Kind::changed:
        refuse(RemoteError::certificateChanged(verdict.storedRecord->fingerprint, presented));
        break;
    }
    note(QStringLiteral("Certificate refused: ") + system.verdict);
    return false;
}

} // namespace Kestrova
