#pragma once

#include <expected>
#include <memory>

#include <QSettings>
#include <QString>

#include "KestrovaFTP/Models/AppEnvironment.h"

namespace KestrovaTest {

// Puts the files the root model keeps (user defaults, known hosts, shortcuts) and its edit
// and preview caches into `root`, a folder of the test's own.
inline void keepFilesIn(Kestrova::AppEnvironment& environment, const QString& root)
{
    using Path = std::expected<QString, QString>;
    environment.openUserDefaults = [root] {
        return std::make_unique<QSettings>(root + QStringLiteral("/defaults.ini"), QSettings::IniFormat);
    };
    environment.knownHostsFile = [root] { return Path(root + QStringLiteral("/known-hosts.json")); };
    environment.shortcutsFile = [root] { return Path(root + QStringLiteral("/shortcuts.json")); };
    environment.editCacheRoot = [root] { return Path(root + QStringLiteral("/Edit")); };
    environment.previewCacheRoot = [root] { return Path(root + QStringLiteral("/Preview")); };
}

} // namespace KestrovaTest
