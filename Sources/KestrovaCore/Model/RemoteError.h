#pragma once

#include <iosfwd>

#include <QString>

#include "KestrovaCore/Model/ServerIdentity.h"

namespace Kestrova {

// The one error of every remote operation and of the remote and local path checks. Its
// description is the finished sentence shown to the user. It is a plain value: its case and
// payload, nothing else (no underlying error, no numeric code).
class RemoteError {
public:
    // In declaration order.
    enum class Kind {
        invalidConfiguration,
        connectionFailed,
        authenticationFailed,
        hostKeyUnknown,
        hostKeyChanged,
        certificateUntrusted,
        certificateChanged,
        notFound,
        permissionDenied,
        alreadyExists,
        invalidName,
        serverRefused,
        localFile,
        timedOut,
        disconnected,
        cancelled,
    };

    static RemoteError invalidConfiguration(QString sentence);
    static RemoteError connectionFailed(QString sentence);
    // An empty sentence describes itself as "The server rejected the user name or password."
    static RemoteError authenticationFailed(QString sentence = {});
    static RemoteError hostKeyUnknown(HostKeyInfo presented);
    static RemoteError hostKeyChanged(HostKeyInfo trusted, HostKeyInfo presented);
    static RemoteError certificateUntrusted(CertificateInfo presented);
    static RemoteError certificateChanged(QString trustedFingerprint, CertificateInfo presented);
    static RemoteError notFound(QString path);
    static RemoteError permissionDenied(QString path);
    static RemoteError alreadyExists(QString path);
    static RemoteError invalidName(QString name);
    static RemoteError serverRefused(QString sentence);
    static RemoteError localFile(QString sentence);
    static RemoteError timedOut();
    static RemoteError disconnected();
    static RemoteError cancelled();

    Kind kind() const { return kind_; }
    // The text payload of the text cases (a sentence, a path or a name); empty otherwise.
    const QString& text() const { return text_; }
    // hostKeyUnknown: the presented key; hostKeyChanged: the trusted key.
    const HostKeyInfo& hostKey() const { return hostKey_; }
    // hostKeyChanged: the key presented now.
    const HostKeyInfo& presentedHostKey() const { return presentedHostKey_; }
    // certificateUntrusted and certificateChanged: the certificate presented now.
    const CertificateInfo& certificate() const { return certificate_; }
    // certificateChanged: the fingerprint accepted before.
    const QString& trustedFingerprint() const { return trustedFingerprint_; }

    // connectionFailed, timedOut and disconnected: the failures the transfer queue retries.
    bool isConnectionLevel() const;
    bool isTrustError() const;

    QString errorDescription() const;

    bool operator==(const RemoteError&) const = default;

private:
    explicit RemoteError(Kind kind) : kind_(kind) {}

    Kind kind_;
    QString text_;
    HostKeyInfo hostKey_;
    HostKeyInfo presentedHostKey_;
    CertificateInfo certificate_;
    QString trustedFingerprint_;
};

// The case name, e.g. "notFound": for logs of the tests and for debugging.
const char* caseName(RemoteError::Kind kind);

std::ostream& operator<<(std::ostream& stream, const RemoteError& error);

} // namespace Kestrova
