#include "KestrovaCore/Trust/KeychainStore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include <QStringDecoder>

#include "KestrovaCore/Trust/KeychainSchema.h"

namespace Kestrova {

namespace {

using namespace std::chrono_literals;

// Reaching the service (bus connection, service properties, session) takes milliseconds when
// a daemon runs; a bus whose secret service is activatable but never comes up would keep a
// synchronous call waiting for D-Bus's own 25 s, or for ever, so it is cut short.
constexpr auto reachLimit = 3s;
// The operation itself may have to wait for the user to unlock the collection at a prompt.
constexpr auto operationLimit = 25s;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

using ServicePointer = std::unique_ptr<SecretService, GObjectUnref>;
using ErrorPointer = std::unique_ptr<GError, GErrorFree>;
using ValuePointer = std::unique_ptr<SecretValue, SecretValueUnref>;

// A GCancellable that cancels itself when the time limit passes. libsecret's synchronous calls
// run their own private main loop and honour the cancellable, so cancelling from this timer
// thread ends a call that is stuck waiting for the service.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new())
        , timer_([this, limit](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wakeUp;
            std::unique_lock lock(mutex);
            wakeUp.wait_for(lock, stop, limit, [] { return false; });
            if (!stop.stop_requested()) {
                expired_ = true;
                g_cancellable_cancel(cancellable_.get());
            }
        })
    {
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }

    // The error a call ended with; a cancellation caused by the timer is a time-out.
    KeychainError error(const GError* error) const
    {
        if (expired_ && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return KeychainError::timedOut();
        if (error == nullptr)
            return KeychainError{};
        return KeychainError{error->code, QString::fromUtf8(error->message)};
    }

private:
    std::unique_ptr<GCancellable, GObjectUnref> cancellable_;
    std::atomic<bool> expired_ = false;
    // Last: it is stopped and joined before the cancellable goes.
    std::jthread timer_;
};

// The attributes name borrowed bytes; they must outlive the table.
struct ItemAttributes {
    QByteArray service;
    QByteArray account;
    std::unique_ptr<GHashTable, HashTableUnref> table;

    ItemAttributes(const QString& serviceText, const QString& accountText)
        : service(serviceText.toUtf8())
        , account(accountText.toUtf8())
        , table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table.get(), const_cast<char*>("service"), service.data());
        g_hash_table_insert(table.get(), const_cast<char*>("account"), account.data());
    }
};

// Connects to the Secret Service (and opens a session for transferring secrets). Without a
// session bus this fails at once; with a bus but no answering service it fails at the limit.
std::expected<ServicePointer, KeychainError> reachService()
{
    const Deadline deadline(reachLimit);
    GError* rawError = nullptr;
    ServicePointer service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &rawError));
    const ErrorPointer error(rawError);
    if (!service) {
        const KeychainError failure = deadline.error(error.get());
        if (failure == KeychainError::timedOut())
            return std::unexpected(failure);
        // The library's own words ("Cannot autolaunch D-Bus without X11 $DISPLAY") mean
        // little to a user without saying which service was wanted.
        return std::unexpected(KeychainError::unreachable(failure.status, failure.systemMessage));
    }
    return service;
}

} // namespace

KeychainStore::KeychainStore(QString service)
    : service_(std::move(service))
{
}

QString KeychainStore::rawValue(Secret secret)
{
    switch (secret) {
    case Secret::password: return QStringLiteral("password");
    case Secret::passphrase: return QStringLiteral("passphrase");
    }
    return {};
}

QString KeychainStore::label(Secret secret)
{
    switch (secret) {
    case Secret::password: return QStringLiteral("KestrovaFTP password");
    case Secret::passphrase: return QStringLiteral("KestrovaFTP key passphrase");
    }
    return {};
}

QString KeychainStore::account(Secret secret, const QUuid& server)
{
    return server.toString(QUuid::WithoutBraces).toUpper() + u'.' + rawValue(secret);
}

std::expected<void, KeychainError> KeychainStore::reach() const
{
    auto service = reachService();
    if (!service)
        return std::unexpected(service.error());
    return {};
}

std::expected<std::optional<QString>, KeychainError> KeychainStore::read(Secret secret, const QUuid& server) const
{
    auto service = reachService();
    if (!service)
        return std::unexpected(service.error());
    const ItemAttributes attributes(service_, account(secret, server));
    const Deadline deadline(operationLimit);
    GError* rawError = nullptr;
    const ValuePointer value(secret_service_lookup_sync(
        service->get(), keychainSchema(), attributes.table.get(), deadline.cancellable(), &rawError));
    const ErrorPointer error(rawError);
    if (error)
        return std::unexpected(deadline.error(error.get()));
    if (!value)
        return std::optional<QString>();

    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Strict: a stored value that is not UTF-8 is no usable password. A leading byte-order
    // mark is kept, as it was part of the text that was written.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(length)));
    if (decoder.hasError())
        return std::optional<QString>();
    return std::optional<QString>(text);
}

std::expected<void, KeychainError> KeychainStore::write(const QString& text, Secret secret, const QUuid& server) const
{
    if (text.isEmpty())
        return deleteSecret(secret, server);
    auto service = reachService();
    if (!service)
        return std::unexpected(service.error());
    const ItemAttributes attributes(service_, account(secret, server));
    const QByteArray bytes = text.toUtf8();
    const ValuePointer value(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    const Deadline deadline(operationLimit);
    GError* rawError = nullptr;
    // Replaces the value of an existing item with the same attributes, else creates one.
    const bool stored = secret_service_store_sync(service->get(), keychainSchema(), attributes.table.get(),
        SECRET_COLLECTION_DEFAULT, label(secret).toUtf8().constData(), value.get(), deadline.cancellable(), &rawError);
    const ErrorPointer error(rawError);
    if (!stored)
        return std::unexpected(deadline.error(error.get()));
    return {};
}

std::expected<void, KeychainError> KeychainStore::deleteSecret(Secret secret, const QUuid& server) const
{
    auto service = reachService();
    if (!service)
        return std::unexpected(service.error());
    const ItemAttributes attributes(service_, account(secret, server));
    const Deadline deadline(operationLimit);
    GError* rawError = nullptr;
    // Answers false without an error when nothing matched: a missing item is no failure.
    secret_service_clear_sync(service->get(), keychainSchema(), attributes.table.get(), deadline.cancellable(), &rawError);
    const ErrorPointer error(rawError);
    if (error)
        return std::unexpected(deadline.error(error.get()));
    return {};
}

std::expected<void, KeychainError> KeychainStore::deleteAll(const QUuid& server) const
{
    if (auto deleted = deleteSecret(Secret::password, server); !deleted)
        return deleted;
    return deleteSecret(Secret::passphrase, server);
}

} // namespace Kestrova
