#pragma once

#include <iosfwd>
#include <optional>

#include <QString>

namespace Kestrova {

// The secrets that go with a server configuration. Its printed form never shows them.
struct Credentials {
    std::optional<QString> password;
    std::optional<QString> keyPassphrase;

    bool operator==(const Credentials&) const = default;

    // "Credentials(password: •••, passphrase: none)": "•••" for a present secret, even an
    // empty one, "none" for an absent one.
    QString description() const;
};

std::ostream& operator<<(std::ostream& stream, const Credentials& credentials);
// GoogleTest prints values through this, so a failing assertion never shows a secret.
void PrintTo(const Credentials& credentials, std::ostream* stream);

} // namespace Kestrova
