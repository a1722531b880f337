/*
 * Turns blocking secret store calls into futures by queuing each as a task on a pool held to a
 * single thread. Tasks own copies of their arguments and a share of the store, so callers may drop
 * theirs at once. Store errors travel inside the future's result.
 */
#include "KestrovaFTP/Models/KeyringWorker.h"

#include <algorithm>
#include <climits>

#include <QtConcurrent/QtConcurrentRun>

namespace Kestrova {

KeyringWorker::KeyringWorker(std::shared_ptr<SecretStore> store)
    : store_(std::move(store))
{
    thread_.setMaxThreadCount(1);
    thread_.setObjectName(QStringLiteral("keyring"));
}

KeyringWorker::~KeyringWorker()
{
    thread_.waitForDone();
}

QFuture<StoredSecrets> KeyringWorker::read(const QUuid& server)
{
    return QtConcurrent::run(&thread_, [store = store_, server] {
        return StoredSecrets{store->read(SecretStore::Secret::password, server),
            store->read(SecretStore::Secret::passphrase, server)};
    });
}

QFuture<std::expected<void, KeychainError>> KeyringWorker::write(
    const QString& text, SecretStore::Secret secret, const QUuid& server)
{
    return QtConcurrent::run(&thread_, [store = store_, text, secret, server] { return store->write(text, secret, server); });
}

QFuture<std::expected<void, KeychainError>> KeyringWorker::remove(SecretStore::Secret secret, const QUuid& server)
{
    return QtConcurrent::run(&thread_, [store = store_, secret, server] { return store->remove(secret, server); });
}

QFuture<std::expected<void, KeychainError>> KeyringWorker::reach()
{
    return QtConcurrent::run(&thread_, [store = store_] { return store->reach(); });
}

bool KeyringWorker::waitForPendingWork(QDeadlineTimer deadline)
{
    // A deadline that never expires reports -1 remaining, which passes through the minimum and
    // means an unlimited wait to the pool; longer finite times are capped at INT_MAX milliseconds.
    return thread_.waitForDone(static_cast<int>(std::min<qint64>(deadline.remainingTime(), INT_MAX)));
}

} // namespace Kestrova
