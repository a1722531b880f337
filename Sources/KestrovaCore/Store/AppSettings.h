#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "KestrovaCore/Store/ConflictPolicy.h"
#include "KestrovaCore/Store/OpenAction.h"

class QSettings;

namespace Kestrova {

// The whole of the user's configuration. The root model loads it once from the user
// defaults, hands copies to the transfer queue and saves it after every change.
struct AppSettings {
    // The one user-defaults key; it holds the compact JSON form as bytes.
    static constexpr char storageKey[] = "KestrovaFTP.settings.v1";

    static constexpr int minimumConnectionsPerServer = 1;
    static constexpr int maximumConnectionsPerServer = 8;
    static constexpr int minimumTimeoutSeconds = 5;
    static constexpr int maximumTimeoutSeconds = 300;
    static constexpr int minimumAutomaticRetries = 0;
    static constexpr int maximumAutomaticRetries = 10;

    // None means the user's Downloads folder (see downloadFolder()).
    std::optional<QString> downloadFolderPath;
    int connectionsPerServer = 3;
    ConflictPolicy conflictPolicy = ConflictPolicy::ask;
    OpenAction openAction = OpenAction::download;
    // None means the system's default application for the file.
    std::optional<QString> editorAppPath;
    int timeoutSeconds = 30;
    bool showHiddenFiles = false;
    bool preserveModificationDates = true;
    int automaticRetries = 3;

    bool operator==(const AppSettings&) const = default;

    // The application's own user-defaults store (QSettings "KestrovaFTP"/"KestrovaFTP").
    static std::unique_ptr<QSettings> openStandardUserDefaults();

    // The stored value clamped, or the defaults when nothing usable is stored; never fails
    // and never reports: a damaged value is left in place until the next save replaces it.
    static AppSettings load(QSettings& defaults);
    // Stores the clamped value under storageKey, replacing what was there.
    void save(QSettings& defaults) const;
    // A copy with the three ranged integers brought into their ranges.
    AppSettings clamped() const;
    // The folder downloads go to: the chosen path, else the platform's Downloads folder,
    // else "Downloads" in the home folder.
    QString downloadFolder() const;

    // The compact JSON form, and its strict reading (nothing unless every required member
    // is present with its type); exposed for the store's own tests.
    QByteArray encoded() const;
    static std::optional<AppSettings> decode(const QByteArray& data);
};

} // namespace Kestrova
