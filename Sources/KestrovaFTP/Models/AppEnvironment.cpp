/*
 * Wires the root model's dependencies to the real machine. The secret store, connector and
 * launcher are put in place at once, while settings and folders are callables, so their lookup,
 * and any failure of it, happens when the model calls them.
 */
#include "KestrovaFTP/Models/AppEnvironment.h"

#include <QSettings>

#include "KestrovaCore/Store/AppSettings.h"
#include "KestrovaCore/Store/ShortcutStore.h"
#include "KestrovaCore/Transfers/ExternalEditor.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "KestrovaFTP/Models/CacheFolders.h"
#include "KestrovaFTP/Models/FileLauncher.h"
#include "KestrovaFTP/Models/SecretStore.h"

namespace Kestrova {

AppEnvironment AppEnvironment::standard()
{
    AppEnvironment environment;
    environment.secrets = std::make_shared<KeyringSecretStore>();
    environment.openUserDefaults = [] { return AppSettings::openStandardUserDefaults(); };
    environment.knownHostsFile = [] { return TrustStore::defaultURL(); };
    environment.shortcutsFile = [] { return ShortcutStore::defaultURL(); };
    // The error is flattened to its description, because the field carries plain text; the
    // spelled-out return type lets both returns convert to one type.
    environment.editCacheRoot = []() -> std::expected<QString, QString> {
        auto root = ExternalEditor::defaultCacheRoot();
        if (!root)
            return std::unexpected(root.error().errorDescription());
        return *root;
    };
    environment.previewCacheRoot = [] { return CacheFolders::previewRoot(); };
    environment.connector = standardConnector();
    environment.launcher = std::make_shared<DesktopFileLauncher>();
    return environment;
}

} // namespace Kestrova
