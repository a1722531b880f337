/*
 * Turns the two server identities into JSON objects and back, and hashes them for Qt's hash
 * containers. The keys written by toJson must match those read by fromJson, or saved objects no
 * longer load.
 */
#include "KestrovaCore/Model/ServerIdentity.h"

#include <QHashFunctions>

#include "KestrovaCore/Model/JsonValues.h"

namespace Kestrova {

QJsonObject HostKeyInfo::toJson() const
{
    return QJsonObject{{"algorithm", algorithm}, {"fingerprint", fingerprint}};
}

std::optional<HostKeyInfo> HostKeyInfo::fromJson(const QJsonObject& object)
{
    auto algorithm = JsonValues::string(object, "algorithm");
    auto fingerprint = JsonValues::string(object, "fingerprint");
    // One absent value refuses the whole object, so a caller never gets a half-filled identity.
    if (!algorithm || !fingerprint)
        return std::nullopt;
    return HostKeyInfo{*algorithm, *fingerprint};
}

QJsonObject CertificateInfo::toJson() const
{
    return QJsonObject{{"subject", subject}, {"fingerprint", fingerprint}, {"systemVerdict", systemVerdict}};
}

std::optional<CertificateInfo> CertificateInfo::fromJson(const QJsonObject& object)
{
    auto subject = JsonValues::string(object, "subject");
    auto fingerprint = JsonValues::string(object, "fingerprint");
    auto verdict = JsonValues::string(object, "systemVerdict");
    if (!subject || !fingerprint || !verdict)
        return std::nullopt;
    // Filled by position: the order must follow the declaration, as swapped strings would still
    // compile.
    return CertificateInfo{*subject, *fingerprint, *verdict};
}

size_t qHash(const HostKeyInfo& info, size_t seed)
{
    // Mixes the same fields that operator== compares, so equal values hash alike.
    return qHashMulti(seed, info.algorithm, info.fingerprint);
}

size_t qHash(const CertificateInfo& info, size_t seed)
{
    return qHashMulti(seed, info.subject, info.fingerprint, info.systemVerdict);
}

} // namespace Kestrova
