#pragma once

#include <expected>
#include <optional>

#include <QString>
#include <QUuid>

#include "KestrovaCore/Trust/KeychainError.h"
#include "KestrovaCore/Trust/KeychainStore.h"

namespace Kestrova {

// Where the root model keeps the passwords and key passphrases the user asked it to remember.
// The application uses the keyring (KeyringSecretStore); the models' tests use one in memory,
// so they never touch the user's keyring. Its calls may block for seconds (a keyring answers
// over D-Bus, or waits for an unlock): the root model makes them only on its keyring worker,
// one at a time.
class SecretStore {
public:
    using Secret = KeychainStore::Secret;

    virtual ~SecretStore() = default;

    // None when nothing is stored.
    virtual std::expected<std::optional<QString>, KeychainError> read(Secret secret, const QUuid& server) const = 0;
    // An empty text removes the secret instead.
    virtual std::expected<void, KeychainError> write(const QString& text, Secret secret, const QUuid& server) = 0;
    // Removing a secret that is not there succeeds.
    virtual std::expected<void, KeychainError> remove(Secret secret, const QUuid& server) = 0;
    // Whether anything given to the store now would outlive this run.
    virtual std::expected<void, KeychainError> reach() const { return {}; }
};

class KeyringSecretStore final : public SecretStore {
public:
    explicit KeyringSecretStore(KeychainStore keychain = KeychainStore()) : keychain_(std::move(keychain)) {}

    std::expected<std::optional<QString>, KeychainError> read(Secret secret, const QUuid& server) const override
    {
        return keychain_.read(secret, server);
    }
    std::expected<void, KeychainError> write(const QString& text, Secret secret, const QUuid& server) override
    {
        return keychain_.write(text, secret, server);
    }
    std::expected<void, KeychainError> remove(Secret secret, const QUuid& server) override
    {
        return keychain_.deleteSecret(secret, server);
    }
    std::expected<void, KeychainError> reach() const override { return keychain_.reach(); }

    const KeychainStore& keychain() const { return keychain_; }

private:
    KeychainStore keychain_;
};

} // namespace Kestrova
