#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

namespace Kestrova {

// An SSH server's host key as the trust prompt shows it.
struct HostKeyInfo {
    QString algorithm;   // the host-key type name, e.g. "ssh-ed25519"
    QString fingerprint; // "SHA256:" + unpadded base64 of the key hash

    bool operator==(const HostKeyInfo&) const = default;
    QJsonObject toJson() const;
    static std::optional<HostKeyInfo> fromJson(const QJsonObject& object);
};

// A TLS server's leaf certificate as the trust prompt shows it.
struct CertificateInfo {
    QString subject;       // the leaf certificate's subject summary
    QString fingerprint;   // "SHA256:" + upper-case hex byte pairs joined by ":"
    QString systemVerdict; // why the system's evaluation refused the chain

    bool operator==(const CertificateInfo&) const = default;
    QJsonObject toJson() const;
    static std::optional<CertificateInfo> fromJson(const QJsonObject& object);
};

size_t qHash(const HostKeyInfo& info, size_t seed = 0);
size_t qHash(const CertificateInfo& info, size_t seed = 0);

} // namespace Kestrova
