#include "KestrovaCore/Model/ServerIdentity.h"

#include <QHashFunctions>

namespace Kestrova {

namespace {

std::optional<QString> stringMember(const QJsonObject& object, const char* key)
{
    const auto value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

QJsonObject HostKeyInfo::toJson() const
{
    return QJsonObject{{"algorithm", algorithm}, {"fingerprint", fingerprint}};
}

std::optional<HostKeyInfo> HostKeyInfo::fromJson(const QJsonObject& object)
{
    auto algorithm = stringMember(object, "algorithm");
    auto fingerprint = stringMember(object, "fingerprint");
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
    auto subject = stringMember(object, "subject");
    auto fingerprint = stringMember(object, "fingerprint");
    auto verdict = stringMember(object, "systemVerdict");
    if (!subject || !fingerprint || !verdict)
        return std::nullopt;
    return CertificateInfo{*subject, *fingerprint, *verdict};
}

size_t qHash(const HostKeyInfo& info, size_t seed)
{
    return qHashMulti(seed, info.algorithm, info.fingerprint);
}

size_t qHash(const CertificateInfo& info, size_t seed)
{
    return qHashMulti(seed, info.subject, info.fingerprint, info.systemVerdict);
}

} // namespace Kestrova
