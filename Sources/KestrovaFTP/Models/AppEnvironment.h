#pragma once

#include <expected>
#include <functional>
#include <memory>

#include <QString>

#include "KestrovaFTP/Models/Connector.h"

class QSettings;

namespace Kestrova {

class FileLauncher;
class SecretStore;

// What the root model takes from the machine: the keyring, the user-defaults store, the data
// and cache folders, the way connections are opened and the desktop's file openers. The
// application uses `standard()`; tests put temporary folders and in-memory stores in place.
struct AppEnvironment {
    std::shared_ptr<SecretStore> secrets;
    // Opened once at start-up; the settings are read from it and every change written to it.
    std::function<std::unique_ptr<QSettings>()> openUserDefaults;
    // The known-hosts file and the shortcuts file; a failure means the data folder cannot be
    // found or made, and carries why.
    std::function<std::expected<QString, QString>()> knownHostsFile;
    std::function<std::expected<QString, QString>()> shortcutsFile;
    // The folder of the edit sessions' copies; on failure the root model falls back to a
    // folder of the user's own (EditCache::fallbackRoot()).
    std::function<std::expected<QString, QString>()> editCacheRoot;
    // The folder that receives one sub-folder per quick-look copy.
    std::function<std::expected<QString, QString>()> previewCacheRoot;
    Connector connector;
    std::shared_ptr<FileLauncher> launcher;

    // The keyring, QSettings "KestrovaFTP", the data folder, the user cache folder, the real
    // protocol clients and the desktop's openers.
    static AppEnvironment standard();
};

} // namespace Kestrova
