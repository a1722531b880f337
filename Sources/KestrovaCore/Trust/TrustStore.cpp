#include "KestrovaCore/Trust/TrustStore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>

#include "KestrovaCore/Model/JsonValues.h"
#include "KestrovaCore/Store/AtomicFile.h"

namespace Kestrova {

namespace {

const QString fileName = QStringLiteral("known-hosts.json");

QDateTime wholeSecondsUTC(const QDateTime& moment)
{
    return QDateTime::fromSecsSinceEpoch(moment.toSecsSinceEpoch(), Qt::UTC);
}

QString isoDate(const QDateTime& moment)
{
    return wholeSecondsUTC(moment).toString(Qt::ISODate);
}

QJsonObject encode(const TrustStore::File& file)
{
    QJsonObject records;
    for (const auto& [key, record] : file.records) {
        records.insert(key,
            QJsonObject{
                {QStringLiteral("accepted"), isoDate(record.accepted)},
                {QStringLiteral("fingerprint"), record.fingerprint},
                {QStringLiteral("kind"), storedName(record.kind)},
                {QStringLiteral("label"), record.label},
            });
    }
    return QJsonObject{{QStringLiteral("records"), records}, {QStringLiteral("version"), static_cast<qint64>(file.version)}};
}

bool isDigits(QStringView text)
{
    for (const QChar character : text) {
        if (character < u'0' || character > u'9')
            return false;
    }
    return true;
}

// The internet date-time form the file is written in (RFC 3339 to the whole second):
// "2025-01-31T09:15:00Z", or the same with a "+hh:mm" / "-hh:mm" offset. Qt's ISO reader on
// its own would also take a date without a time, a time without a zone (read as local time,
// which shifts the record by the machine's offset) or fractions of a second; such a file is
// not one this store wrote, and it is treated like any other unreadable file. So is a date whose
// UTC form the store could not write back in this form.
QDateTime internetDateTime(const QString& text)
{
    const QStringView view(text);
    const bool zulu = view.size() == 20 && view[19] == u'Z';
    const bool offset = view.size() == 25 && (view[19] == u'+' || view[19] == u'-') && view[22] == u':'
        && isDigits(view.mid(20, 2)) && isDigits(view.mid(23, 2));
    if (!zulu && !offset)
        return {};
    if (!isDigits(view.mid(0, 4)) || view[4] != u'-' || !isDigits(view.mid(5, 2)) || view[7] != u'-'
        || !isDigits(view.mid(8, 2)) || view[10] != u'T' || !isDigits(view.mid(11, 2)) || view[13] != u':'
        || !isDigits(view.mid(14, 2)) || view[16] != u':' || !isDigits(view.mid(17, 2)))
        return {};
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    // The file is written back in UTC, which has room for years 1 to 9999 only: an offset can
    // carry 9999-12-31 into the year 10000, or 0001-01-01 back before the year 1, and such a
    // date would be written in a form that the next start could not read, losing every record.
    const int utcYear = moment.toUTC().date().year();
    if (!moment.isValid() || utcYear < 1 || utcYear > 9999)
        return {};
    return moment;
}

std::optional<TrustStore::Record> decodeRecord(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto accepted = JsonValues::string(object, QStringLiteral("accepted"));
    const auto fingerprint = JsonValues::string(object, QStringLiteral("fingerprint"));
    const auto kindName = JsonValues::string(object, QStringLiteral("kind"));
    const auto label = JsonValues::string(object, QStringLiteral("label"));
    if (!accepted || !fingerprint || !kindName || !label)
        return std::nullopt;
    const auto kind = trustRecordKindFromStoredName(*kindName);
    if (!kind)
        return std::nullopt;
    const QDateTime date = internetDateTime(*accepted);
    if (!date.isValid())
        return std::nullopt;
    return TrustStore::Record{*kind, *label, *fingerprint, date.toUTC()};
}

std::optional<TrustStore::File> decode(const QByteArray& bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();

    // Any whole number is kept and written back as it was read.
    const std::optional<qint64> version = JsonValues::integer(root, QStringLiteral("version"));
    if (!version)
        return std::nullopt;

    const QJsonValue records = root.value(QStringLiteral("records"));
    if (!records.isObject())
        return std::nullopt;
    TrustStore::File file;
    file.version = *version;
    const QJsonObject recordObjects = records.toObject();
    for (auto it = recordObjects.begin(); it != recordObjects.end(); ++it) {
        auto record = decodeRecord(it.value());
        if (!record)
            return std::nullopt;
        file.records.emplace(it.key(), std::move(*record));
    }
    return file;
}

} // namespace

QString displayName(TrustStore::Record::Kind kind)
{
    switch (kind) {
    case TrustStore::Record::Kind::sshHostKey: return QStringLiteral("SSH host key");
    case TrustStore::Record::Kind::tlsCertificate: return QStringLiteral("TLS certificate");
    }
    return {};
}

QString storedName(TrustStore::Record::Kind kind)
{
    switch (kind) {
    case TrustStore::Record::Kind::sshHostKey: return QStringLiteral("sshHostKey");
    case TrustStore::Record::Kind::tlsCertificate: return QStringLiteral("tlsCertificate");
    }
    return {};
}

std::optional<TrustStore::Record::Kind> trustRecordKindFromStoredName(const QString& name)
{
    if (name == QLatin1String("sshHostKey"))
        return TrustStore::Record::Kind::sshHostKey;
    if (name == QLatin1String("tlsCertificate"))
        return TrustStore::Record::Kind::tlsCertificate;
    return std::nullopt;
}

TrustStore::TrustStore() = default;

TrustStore::TrustStore(std::optional<QString> url) : url_(std::move(url))
{
    if (!url_)
        return;
    const QFileInfo info(*url_);
    if (!info.exists() && !info.isSymLink())
        return;

    QFile file(*url_);
    if (file.open(QIODevice::ReadOnly)) {
        if (auto loaded = decode(file.readAll())) {
            state_.store(std::move(*loaded));
            return;
        }
    }
    file.close();

    // Every server asks again; the old file is kept beside the new one for the user.
    const auto moved = AtomicFile::moveAside(*url_, QDateTime::currentDateTimeUtc());
    if (!moved) {
        // Writing now would replace records the user might still recover, so this run keeps
        // its trust decisions in memory and says why.
        loadProblem_ = QStringLiteral("The known hosts file couldn't be read or moved aside (") + moved.error()
            + QStringLiteral("). Keys and certificates you accept are remembered only until you quit.");
    }
}

std::expected<QString, QString> TrustStore::defaultURL()
{
    const auto folder = AtomicFile::applicationDataFolder();
    if (!folder)
        return std::unexpected(folder.error());
    return *folder + u'/' + fileName;
}

QString TrustStore::recordKey(const QString& endpoint, Record::Kind kind)
{
    return storedName(kind) + u'|' + endpoint.toLower();
}

std::optional<TrustStore::Record> TrustStore::record(const QString& endpoint, Record::Kind kind) const
{
    const QString key = recordKey(endpoint, kind);
    return state_.withLock([&](const File& file) -> std::optional<Record> {
        const auto found = file.records.find(key);
        if (found == file.records.end())
            return std::nullopt;
        return found->second;
    });
}

TrustStore::Verdict TrustStore::verdictFor(const std::optional<Record>& stored, const QString& presentedFingerprint)
{
    if (!stored)
        return Verdict::unknown();
    if (stored->fingerprint == presentedFingerprint)
        return Verdict::trusted();
    return Verdict::changed(*stored);
}

TrustStore::Verdict TrustStore::verdict(const QString& endpoint, Record::Kind kind, const QString& fingerprint) const
{
    return verdictFor(record(endpoint, kind), fingerprint);
}

std::expected<void, QString> TrustStore::trust(
    const QString& endpoint, Record::Kind kind, const QString& label, const QString& fingerprint)
{
    return change(recordKey(endpoint, kind),
        Record{kind, label, fingerprint, wholeSecondsUTC(QDateTime::currentDateTimeUtc())});
}

std::expected<void, QString> TrustStore::forget(const QString& endpoint, Record::Kind kind)
{
    return change(recordKey(endpoint, kind), std::nullopt);
}

std::expected<void, QString> TrustStore::change(const QString& key, std::optional<Record> record)
{
    std::lock_guard writing(writeMutex_);
    const File copy = state_.withLock([&](File& file) {
        if (record)
            file.records.insert_or_assign(key, std::move(*record));
        else
            file.records.erase(key);
        return file;
    });
    return save(copy);
}

std::expected<void, QString> TrustStore::save(const File& file) const
{
    if (!url_)
        return {};
    if (!loadProblem_.isEmpty())
        return std::unexpected(loadProblem_);
    // AtomicFile writes a temporary file created 0600 and renames it over the old one.
    return AtomicFile::write(*url_, AtomicFile::prettyJson(encode(file)));
}

TrustStore::File TrustStore::contents() const
{
    return state_.read();
}

} // namespace Kestrova
