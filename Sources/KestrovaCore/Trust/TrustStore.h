#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>

#include <QDateTime>
#include <QString>

#include "KestrovaCore/Model/LockedValue.h"

namespace Kestrova {

// The SSH host keys and TLS certificates the user accepted (trust on first use), per server
// endpoint, kept in the known-hosts file. One store is shared by every connection
// (std::shared_ptr<TrustStore>); lookups come from the connections' worker threads.
class TrustStore {
public:
    struct Record {
        // Stored as the case name ("sshHostKey", "tlsCertificate").
        enum class Kind { sshHostKey, tlsCertificate };

        Kind kind = Kind::sshHostKey;
        QString label;       // SSH: the key algorithm name; TLS: the certificate's subject
        QString fingerprint; // in the form of its kind
        QDateTime accepted;  // UTC, whole seconds

        bool operator==(const Record&) const = default;
    };

    // The answer for a presented fingerprint.
    struct Verdict {
        enum class Kind { changed, trusted, unknown };

        Kind kind = Kind::unknown;
        // changed: the record accepted before, whose label and fingerprint the user is shown.
        std::optional<Record> storedRecord;

        static Verdict changed(Record stored) { return {Kind::changed, std::move(stored)}; }
        static Verdict trusted() { return {Kind::trusted, std::nullopt}; }
        static Verdict unknown() { return {Kind::unknown, std::nullopt}; }

        bool operator==(const Verdict&) const = default;
    };

    // The known-hosts file's contents.
    struct File {
        std::int64_t version = 1;
        std::map<QString, Record> records; // by record key

        bool operator==(const File&) const = default;
    };

    // A store in memory only: it never writes.
    TrustStore();
    // A store loaded from the known-hosts file at `url` (none: in memory only). Never fails:
    // an unreadable file is moved aside and the store starts empty.
    explicit TrustStore(std::optional<QString> url);
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // "known-hosts.json" in the application's data folder, which is created 0700 when missing.
    static std::expected<QString, QString> defaultURL();

    // The kind's string, "|", and the endpoint lower-cased.
    static QString recordKey(const QString& endpoint, Record::Kind kind);

    const std::optional<QString>& url() const { return url_; }

    std::optional<Record> record(const QString& endpoint, Record::Kind kind) const;
    Verdict verdict(const QString& endpoint, Record::Kind kind, const QString& fingerprint) const;

    // Stores (or replaces) the record and writes the file. A failed write is returned; the
    // record still answers lookups until the application quits.
    std::expected<void, QString> trust(
        const QString& endpoint, Record::Kind kind, const QString& label, const QString& fingerprint);
    // Removes the record and writes the file; fails like trust.
    std::expected<void, QString> forget(const QString& endpoint, Record::Kind kind);

    // Set when the file at `url` could not be read and could not be moved aside either: the
    // store then never writes over it (it may hold records the user wants back), and this
    // sentence says why, for the application to show. Empty otherwise.
    const QString& loadProblem() const { return loadProblem_; }

    // A copy of the version and records, for tests and diagnostics.
    File contents() const;

    // The rule every caller applies to the record it read.
    static Verdict verdictFor(const std::optional<Record>& stored, const QString& presentedFingerprint);

private:
    std::expected<void, QString> save(const File& file) const;
    std::expected<void, QString> change(const QString& key, std::optional<Record> record);

    std::optional<QString> url_;
    QString loadProblem_;
    LockedValue<File> state_;
    // Held from a change until its file is written, so two writers can't put an older copy
    // on disk after a newer one. Lookups never take it.
    std::mutex writeMutex_;
};

QString displayName(TrustStore::Record::Kind kind);
QString storedName(TrustStore::Record::Kind kind);
std::optional<TrustStore::Record::Kind> trustRecordKindFromStoredName(const QString& name);

} // namespace Kestrova
