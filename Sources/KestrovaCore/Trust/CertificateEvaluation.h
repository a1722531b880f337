#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "KestrovaCore/Model/LockedValue.h"
#include "KestrovaCore/Model/RemoteError.h"

namespace Kestrova {

class TrustStore;
class Transcript;

// Decides whether an FTPS connection may go on with a TLS handshake, in place of the TLS
// library's own check: the system CA store with the server purpose and the configured host
// name comes first; a chain the system does not trust is accepted only when its leaf is the
// certificate the user accepted before for this endpoint (trust on first use). One evaluator
// per FTPS connection; evaluate() runs on the connection's worker thread inside the handshake.
class CertificateEvaluator {
public:
    // `host` as configured (the name or IP address checked against the certificate);
    // `endpoint` as ServerConfig's (lower-cased host, ":", port), the trust store's key.
    CertificateEvaluator(QString host, QString endpoint, std::shared_ptr<TrustStore> trustStore,
        std::shared_ptr<Transcript> transcript);
    CertificateEvaluator(const CertificateEvaluator&) = delete;
    CertificateEvaluator& operator=(const CertificateEvaluator&) = delete;

    // The peer's chain as DER certificates, leaf first. True to accept; on refusal `rejection`
    // says why (connectionFailed, certificateUntrusted or certificateChanged).
    bool evaluate(const QList<QByteArray>& chain);

    // The reason of the last refusal; not cleared by a later acceptance.
    std::optional<RemoteError> rejection() const { return rejection_.read(); }

    const QString& host() const { return host_; }
    const QString& endpoint() const { return endpoint_; }

private:
    void refuse(RemoteError reason);
    void note(const QString& line) const;

    QString host_;
    QString endpoint_;
    std::shared_ptr<TrustStore> trustStore_;
    std::shared_ptr<Transcript> transcript_;
    // Written on the worker thread, read by the client after the blocking call returned.
    LockedValue<std::optional<RemoteError>> rejection_;
};

// "SHA256:" + the SHA-256 of the DER as upper-case hex byte pairs joined by ":".
QString certificateFingerprint(const QByteArray& der);

} // namespace Kestrova
