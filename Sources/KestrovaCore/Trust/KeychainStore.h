#pragma once

#include <expected>
#include <optional>

#include <QString>
#include <QUuid>

#include "KestrovaCore/Model/AppIdentifier.h"
#include "KestrovaCore/Trust/KeychainError.h"

namespace Kestrova {

// The two secrets a saved server can have, one keyring item per server and kind, in the
// user's default collection (locked with the user's session). Nothing is kept in memory or
// on disk here. Each operation runs on the caller's thread and is bounded in time: a keyring
// that cannot be reached fails with a KeychainError instead of blocking the caller.
class KeychainStore {
public:
    enum class Secret { password, passphrase };

    explicit KeychainStore(QString service = QString::fromLatin1(AppIdentifier));

    const QString& service() const { return service_; }

    // Connects to the service without touching an item: tells whether secrets can be stored.
    std::expected<void, KeychainError> reach() const;
    // The secret's text; none when there is no item or its bytes are not valid UTF-8.
    std::expected<std::optional<QString>, KeychainError> read(Secret secret, const QUuid& server) const;
    // Creates or replaces the item; an empty text deletes it instead.
    std::expected<void, KeychainError> write(const QString& text, Secret secret, const QUuid& server) const;
    // Deleting a missing item succeeds.
    std::expected<void, KeychainError> deleteSecret(Secret secret, const QUuid& server) const;
    // The password, then the passphrase; the first failure stops it.
    std::expected<void, KeychainError> deleteAll(const QUuid& server) const;

    // The item's account attribute: the upper-case hyphenated UUID, "." and the kind's raw value.
    static QString account(Secret secret, const QUuid& server);
    // "password" or "passphrase".
    static QString rawValue(Secret secret);
    // The label shown by keyring managers.
    static QString label(Secret secret);

private:
    QString service_;
};

} // namespace Kestrova
