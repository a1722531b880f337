#pragma once

#include <expected>
#include <memory>
#include <optional>

#include <QDeadlineTimer>
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include "KestrovaCore/Trust/KeychainError.h"
#include "KestrovaFTP/Models/SecretStore.h"

namespace Kestrova {

// Both secrets of a server as the store answered for each.
struct StoredSecrets {
    std::expected<std::optional<QString>, KeychainError> password;
    std::expected<std::optional<QString>, KeychainError> passphrase;
};

// The root model's one thread for keyring calls. A keyring answers over D-Bus and may be
// silent for seconds or wait for an unlock prompt, so no window waits on it: every call runs
// here, one at a time and in the order given (a read given after a write sees that write),
// and its outcome comes back as a future the UI thread awaits. Never Qt's global pool: a
// blocked call would hold one of its threads for a whole time-out.
class KeyringWorker {
public:
    explicit KeyringWorker(std::shared_ptr<SecretStore> store);
    KeyringWorker(const KeyringWorker&) = delete;
    KeyringWorker& operator=(const KeyringWorker&) = delete;
    // Waits for the calls already given: a secret being written is not cut off half-way.
    ~KeyringWorker();

    QFuture<StoredSecrets> read(const QUuid& server);
    QFuture<std::expected<void, KeychainError>> write(const QString& text, SecretStore::Secret secret, const QUuid& server);
    QFuture<std::expected<void, KeychainError>> remove(SecretStore::Secret secret, const QUuid& server);
    QFuture<std::expected<void, KeychainError>> reach();

    // Waits until every call given so far has ended, or the deadline passed; true when none is left.
    bool waitForPendingWork(QDeadlineTimer deadline);

private:
    std::shared_ptr<SecretStore> store_;
    QThreadPool thread_;
};

} // namespace Kestrova
