/*
 * Prints credentials as marks of presence: the stream operator and GoogleTest's printer both go
 * through description(), so none of them puts out a secret's text.
 */
#include "KestrovaCore/Model/Credentials.h"

#include <ostream>

namespace Kestrova {

namespace {

QString masked(const std::optional<QString>& secret)
{
    // The mark has a fixed length, so it doesn't show how long the secret is.
    return secret ? QStringLiteral("\u2022\u2022\u2022") : QStringLiteral("none");
}

} // namespace

QString Credentials::description() const
{
    return QStringLiteral("Credentials(password: ") + masked(password) + QStringLiteral(", passphrase: ")
        + masked(keyPassphrase) + QStringLiteral(")");
}

std::ostream& operator<<(std::ostream& stream, const Credentials& credentials)
{
    return stream << credentials.description().toStdString();
}

void PrintTo(const Credentials& credentials, std::ostream* stream)
{
    *stream << credentials;
}

} // namespace Kestrova
