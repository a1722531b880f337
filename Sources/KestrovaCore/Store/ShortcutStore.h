#pragma once

#include <cstdint>
#include <expected>

#include <QDateTime>
#include <QList>
#include <QString>

#include "KestrovaCore/Model/ServerConfig.h"

namespace Kestrova {

// The user's saved servers (in the user's order) and the recently connected ones, kept in
// "shortcuts.json" in the application's data folder. The store only knows where the file is;
// the root model holds the lists and writes them whole after every change.
class ShortcutStore {
public:
    static constexpr int recentLimit = 10;
    static constexpr std::int64_t currentVersion = 1;

    struct Contents {
        // Not validated on reading: a file of another version loads, the next save writes 1.
        std::int64_t version = currentVersion;
        QList<ServerConfig> shortcuts;
        // Newest first.
        QList<ServerConfig> recents;

        static Contents make(QList<ServerConfig> shortcuts, QList<ServerConfig> recents);
        bool operator==(const Contents&) const = default;
    };

    struct LoadError {
        enum class Kind {
            // Moved aside to `backup`; the next start begins empty.
            unreadable,
            // Could not even be moved aside (`moveFailure` says why): the file stays where it
            // is (`backup` is its own path) and save() refuses to replace it, so the only copy
            // of the user's shortcuts is never lost.
            unreadableKept,
        };
        Kind kind = Kind::unreadable;
        QString backup;
        QString underlying;
        QString moveFailure;

        static LoadError unreadable(QString backup, QString underlying);
        static LoadError unreadableKept(QString path, QString underlying, QString moveFailure);
        QString errorDescription() const;
        bool operator==(const LoadError&) const = default;
    };

    explicit ShortcutStore(QString url);

    const QString& url() const { return url_; }

    // "shortcuts.json" in the "KestrovaFTP" folder of the data folder; creates the folders
    // (the application's own 0700). Fails with the file-system error's text.
    static std::expected<QString, QString> defaultURL();

    // A missing file gives empty lists and creates nothing.
    std::expected<Contents, LoadError> load() const;
    // Writes the whole file atomically, 0600 from its creation. Refuses to replace a file
    // that exists but cannot be read or decoded (one that load() could not move aside).
    std::expected<void, QString> save(const Contents& contents) const;

    // Puts `server` at the front, removing every older entry with its id, and keeps at most
    // recentLimit entries.
    static void noteRecent(const ServerConfig& server, QList<ServerConfig>& recents);

    // The strict reading of the file's bytes, and the bytes save() writes.
    static std::expected<Contents, QString> decode(const QByteArray& data);
    static QByteArray encode(const Contents& contents);

private:
    QString url_;
};

} // namespace Kestrova
