/*
 * Reads and writes the two server lists as one JSON object, and treats a file it cannot understand
 * as something to preserve. load() reads and decodes the file and, on failure, moves it aside or
 * reports that it stayed. save() decodes what is on disk again before replacing it, so the
 * protection holds even if the caller ignored the load error. Both go through decode(), so they
 * agree on what counts as readable.
 */
#include "KestrovaCore/Store/ShortcutStore.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "KestrovaCore/Model/JsonValues.h"
#include "KestrovaCore/Store/AtomicFile.h"

namespace Kestrova {

namespace {

const QString recentsKey = QStringLiteral("recents");
const QString shortcutsKey = QStringLiteral("shortcuts");
const QString versionKey = QStringLiteral("version");

// Something is at the path, even a dangling link: that is a file to read (and fail on),
// not a missing one.
bool somethingExists(const QString& path)
{
    // lstat() looks at the link itself; stat() would follow a dangling link and report nothing
    // there.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

std::expected<QByteArray, QString> readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(file.errorString());
    const QByteArray data = file.readAll();
    // readAll() has no error result of its own, so without this test a failed read would pass for
    // a shorter or empty file.
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(file.errorString());
    return data;
}

// One bad entry rejects the whole list. Skipping it instead would let the next save write the list
// without it and lose that server for good. The index in the message counts from 0, so the third
// entry is reported as entry 2.
std::expected<QList<ServerConfig>, QString> decodeServers(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return std::unexpected(QStringLiteral("the key “%1” is missing").arg(key));
    if (!value.isArray())
        return std::unexpected(QStringLiteral("the value of “%1” is not a list").arg(key));
    QList<ServerConfig> servers;
    const QJsonArray array = value.toArray();
    for (qsizetype index = 0; index < array.size(); ++index) {
        const QJsonValue entry = array.at(index);
        const auto server = entry.isObject() ? ServerConfig::fromJson(entry.toObject()) : std::nullopt;
        if (!server)
            return std::unexpected(QStringLiteral("entry %1 of “%2” is not a valid server").arg(index).arg(key));
        servers.append(*server);
    }
    return servers;
}

QJsonArray encodeServers(const QList<ServerConfig>& servers)
{
    QJsonArray array;
    for (const ServerConfig& server : servers)
        array.append(server.toJson());
    return array;
}

} // namespace

ShortcutStore::Contents ShortcutStore::Contents::make(QList<ServerConfig> shortcuts, QList<ServerConfig> recents)
{
    // Stamps currentVersion, whereas decode() keeps the number found in the file and encode()
    // writes whatever number the contents carry.
    return Contents{currentVersion, std::move(shortcuts), std::move(recents)};
}

ShortcutStore::LoadError ShortcutStore::LoadError::unreadable(QString backup, QString underlying)
{
    return LoadError{Kind::unreadable, std::move(backup), std::move(underlying), {}};
}

ShortcutStore::LoadError ShortcutStore::LoadError::unreadableKept(QString path, QString underlying, QString moveFailure)
{
    // The file's own path goes into the backup field, so errorDescription() can take the file name
    // from the same place for both kinds.
    return LoadError{Kind::unreadableKept, std::move(path), std::move(underlying), std::move(moveFailure)};
}

QString ShortcutStore::LoadError::errorDescription() const
{
    switch (kind) {
    case Kind::unreadable:
        return QStringLiteral("Your saved shortcuts couldn't be read (") + underlying
            + QStringLiteral("). The file was kept as “") + QFileInfo(backup).fileName()
            + QStringLiteral("” in the KestrovaFTP folder in the data folder.");
    case Kind::unreadableKept:
        return QStringLiteral("Your saved shortcuts couldn't be read (") + underlying
            + QStringLiteral("). The file couldn't be moved aside (") + moveFailure
            + QStringLiteral("), so it was kept as “") + QFileInfo(backup).fileName()
            + QStringLiteral("” in the KestrovaFTP folder in the data folder and changes to your shortcuts won't be "
                             "saved until it is moved or removed.");
    }
    return {};
}

ShortcutStore::ShortcutStore(QString url)
    : url_(std::move(url))
{
}

std::expected<QString, QString> ShortcutStore::defaultURL()
{
    // Private: the folder also holds the known-hosts file.
    const auto folder = AtomicFile::applicationDataFolder();
    if (!folder)
        return std::unexpected(folder.error());
    return *folder + QStringLiteral("/shortcuts.json");
}

std::expected<ShortcutStore::Contents, QString> ShortcutStore::decode(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(QStringLiteral("not valid JSON: %1 at offset %2")
                .arg(parseError.errorString())
                .arg(parseError.offset));
    if (!document.isObject())
        return std::unexpected(QStringLiteral("the file does not hold a JSON object"));
    const QJsonObject object = document.object();

    // Tested apart from the type so that a missing version and one that is not a whole number give
    // different messages. The number itself is not compared with currentVersion.
    if (!object.contains(versionKey))
        return std::unexpected(QStringLiteral("the key “version” is missing"));
    const std::optional<qint64> version = JsonValues::integer(object, versionKey);
    if (!version)
        return std::unexpected(QStringLiteral("the version is not a whole number"));

    auto shortcuts = decodeServers(object, shortcutsKey);
    if (!shortcuts)
        return std::unexpected(shortcuts.error());
    auto recents = decodeServers(object, recentsKey);
    if (!recents)
        return std::unexpected(recents.error());
    return Contents{*version, std::move(*shortcuts), std::move(*recents)};
}

QByteArray ShortcutStore::encode(const Contents& contents)
{
    // The cast matters where std::int64_t is long: that type differs from qint64, and its
    // conversion to QJsonValue would be ambiguous.
    return AtomicFile::prettyJson(QJsonObject{
        {recentsKey, encodeServers(contents.recents)},
        {shortcutsKey, encodeServers(contents.shortcuts)},
        {versionKey, static_cast<qint64>(contents.version)},
    });
}

// Although const, this can rename the file on disk. After a successful move the path is free, so a
// second call returns empty contents instead of the error, and save() can write there again.
std::expected<ShortcutStore::Contents, ShortcutStore::LoadError> ShortcutStore::load() const
{
    if (!somethingExists(url_))
        return Contents{};

    const auto data = readWhole(url_);
    // A failed read and a failed decode end in the same error text, so both lead to the move
    // below.
    auto contents = data ? decode(*data) : std::unexpected(data.error());
    if (contents)
        return std::move(*contents);

    const auto moved = AtomicFile::moveAside(url_, QDateTime::currentDateTimeUtc());
    // The two failures stay apart: contents.error() says why the file was unreadable,
    // moved.error() why it is still in place.
    if (!moved)
        return std::unexpected(LoadError::unreadableKept(url_, contents.error(), moved.error()));
    return std::unexpected(LoadError::unreadable(*moved, contents.error()));
}

std::expected<void, QString> ShortcutStore::save(const Contents& contents) const
{
    const QByteArray data = encode(contents);

    // A file that is there but does not load is one that load() could not move aside: it may
    // be the user's only copy of their shortcuts, so it is not replaced behind their back.
    if (somethingExists(url_)) {
        const auto existing = readWhole(url_);
        // Only success or failure matters here; the decoded lists are dropped, not merged with the
        // new contents.
        const auto decoded = existing ? decode(*existing) : std::unexpected(existing.error());
        if (!decoded)
            return std::unexpected(QStringLiteral("Your shortcuts weren't saved: “%1” couldn't be read (%2) and is "
                                                  "kept until it is moved or removed.")
                    .arg(QFileInfo(url_).fileName(), decoded.error()));
    }

    // Created 0600 and renamed into place, so the file is never readable by others, and a
    // failed write leaves the previous file whole.
    if (auto written = AtomicFile::write(url_, data); !written)
        return std::unexpected(written.error());
    return {};
}

void ShortcutStore::noteRecent(const ServerConfig& server, QList<ServerConfig>& recents)
{
    // Removal has to come before the prepend, or the new entry would be removed with the old ones.
    // With ten entries, a known id leaves nine and ends at ten again; a new id makes eleven, and
    // the resize drops the last, which is the oldest.
    recents.removeIf([&](const ServerConfig& entry) { return entry.id == server.id; });
    recents.prepend(server);
    if (recents.size() > recentLimit)
        recents.resize(recentLimit);
}

} // namespace Kestrova
