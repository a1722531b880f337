/*
 * Keeps the whole configuration as one compact JSON byte array under a single QSettings key.
 * Saving clamps a copy, encodes it and syncs the store; loading checks the stored type, decodes
 * strictly and falls back to the built-in defaults. The fallback covers the value as a whole: one
 * missing or mistyped required member discards every other stored setting too.
 */
#include "KestrovaCore/Store/AppSettings.h"

#include <algorithm>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include "KestrovaCore/Model/JsonValues.h"

namespace Kestrova {

namespace {

// These strings are the stored format, shared by encoded() and decode(). Renaming a required one
// makes values already stored fail to decode, so load() returns defaults; renaming a path key
// makes the stored path read as unset.
const QString downloadFolderPathKey = QStringLiteral("downloadFolderPath");
const QString connectionsPerServerKey = QStringLiteral("connectionsPerServer");
const QString conflictPolicyKey = QStringLiteral("conflictPolicy");
const QString openActionKey = QStringLiteral("openAction");
const QString editorAppPathKey = QStringLiteral("editorAppPath");
const QString timeoutSecondsKey = QStringLiteral("timeoutSeconds");
const QString showHiddenFilesKey = QStringLiteral("showHiddenFiles");
const QString preserveModificationDatesKey = QStringLiteral("preserveModificationDates");
const QString automaticRetriesKey = QStringLiteral("automaticRetries");

// Takes qint64 so that the range check comes before the narrowing. 4294967303 cast to int first
// would become 7 and pass for a valid value in 1..8; clamped first it gives 8.
int clampedInt(qint64 value, int lowest, int highest)
{
    return static_cast<int>(std::clamp<qint64>(value, lowest, highest));
}

} // namespace

std::unique_ptr<QSettings> AppSettings::openStandardUserDefaults()
{
    return std::make_unique<QSettings>(QStringLiteral("KestrovaFTP"), QStringLiteral("KestrovaFTP"));
}

// With 0 connections, a timeout of 1000 and -2 retries the copy holds 1, 300 and 0. Paths, flags
// and enum values pass through unchanged.
AppSettings AppSettings::clamped() const
{
    AppSettings copy = *this;
    copy.connectionsPerServer
        = clampedInt(connectionsPerServer, minimumConnectionsPerServer, maximumConnectionsPerServer);
    copy.timeoutSeconds = clampedInt(timeoutSeconds, minimumTimeoutSeconds, maximumTimeoutSeconds);
    copy.automaticRetries = clampedInt(automaticRetries, minimumAutomaticRetries, maximumAutomaticRetries);
    return copy;
}

QByteArray AppSettings::encoded() const
{
    // Enum values go in by name, so reordering the enumerators does not change the meaning of
    // stored settings.
    QJsonObject object{
        {connectionsPerServerKey, connectionsPerServer},
        {conflictPolicyKey, storedName(conflictPolicy)},
        {openActionKey, storedName(openAction)},
        {timeoutSecondsKey, timeoutSeconds},
        {showHiddenFilesKey, showHiddenFiles},
        {preserveModificationDatesKey, preserveModificationDates},
        {automaticRetriesKey, automaticRetries},
    };
    // Unset paths are left out rather than written as null.
    if (downloadFolderPath)
        object.insert(downloadFolderPathKey, *downloadFolderPath);
    // Presence decides, not content: a path that is set but empty is still written.
    if (editorAppPath)
        object.insert(editorAppPathKey, *editorAppPath);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<AppSettings> AppSettings::decode(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    // An array is valid JSON as well, so a successful parse alone does not prove there are members
    // to look up.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const auto connections = JsonValues::integer(object, connectionsPerServerKey);
    const auto timeout = JsonValues::integer(object, timeoutSecondsKey);
    const auto retries = JsonValues::integer(object, automaticRetriesKey);
    const auto showHidden = JsonValues::boolean(object, showHiddenFilesKey);
    const auto preserveDates = JsonValues::boolean(object, preserveModificationDatesKey);
    const QJsonValue policyValue = object.value(conflictPolicyKey);
    const QJsonValue actionValue = object.value(openActionKey);
    // A member added to this test is missing from every value stored before it, which would turn
    // all of those into defaults. Optional members belong with the paths below.
    if (!connections || !timeout || !retries || !showHidden || !preserveDates || !policyValue.isString()
        || !actionValue.isString())
        return std::nullopt;
    // Matching is exact: "Ask" instead of "ask" rejects the whole value.
    const auto policy = conflictPolicyFromStoredName(policyValue.toString());
    const auto action = openActionFromStoredName(actionValue.toString());
    if (!policy || !action)
        return std::nullopt;

    // Absent and null both mean none; any other non-string makes the whole value unusable.
    const auto downloadFolder = JsonValues::optionalString(object, downloadFolderPathKey);
    const auto editorApp = JsonValues::optionalString(object, editorAppPathKey);
    // Two levels are at work: the outer result says whether the member was readable, the inner one
    // whether a path is set.
    if (!downloadFolder || !editorApp)
        return std::nullopt;
    AppSettings settings;
    settings.downloadFolderPath = *downloadFolder;
    settings.editorAppPath = *editorApp;
    // Clamped here already: a stored 2^40 must not wrap when narrowed to int.
    settings.connectionsPerServer = clampedInt(*connections, minimumConnectionsPerServer, maximumConnectionsPerServer);
    settings.timeoutSeconds = clampedInt(*timeout, minimumTimeoutSeconds, maximumTimeoutSeconds);
    settings.automaticRetries = clampedInt(*retries, minimumAutomaticRetries, maximumAutomaticRetries);
    settings.conflictPolicy = *policy;
    settings.openAction = *action;
    settings.showHiddenFiles = *showHidden;
    settings.preserveModificationDates = *preserveDates;
    return settings;
}

AppSettings AppSettings::load(QSettings& defaults)
{
    const QVariant stored = defaults.value(QLatin1String(storageKey));
    // A missing key gives an invalid QVariant and ends here too. Testing the type first keeps
    // toByteArray() from converting a value of another type, such as a string.
    if (stored.typeId() != QMetaType::QByteArray)
        return AppSettings();
    return decode(stored.toByteArray()).value_or(AppSettings()).clamped();
}

void AppSettings::save(QSettings& defaults) const
{
    // Only the stored copy is clamped; this object keeps its own numbers, so a later load() can
    // differ from it.
    defaults.setValue(QLatin1String(storageKey), clamped().encoded());
    // Written through at once, so a crash right after a change does not lose it.
    defaults.sync();
}

QString AppSettings::downloadFolder() const
{
    // The chosen path is returned as it stands, with no check that the folder exists.
    if (downloadFolderPath)
        return *downloadFolderPath;
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    if (!locations.isEmpty() && !locations.first().isEmpty())
        return locations.first();
    return QDir::homePath() + QStringLiteral("/Downloads");
}

} // namespace Kestrova
