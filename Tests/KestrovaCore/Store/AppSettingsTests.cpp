#include <memory>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "KestrovaCore/Store/AppSettings.h"
#include "Support/QtPrinters.h"

namespace Kestrova {

void PrintTo(const AppSettings& settings, std::ostream* stream)
{
    *stream << settings.encoded().toStdString();
}

namespace {

const QString key = QString::fromLatin1(AppSettings::storageKey);

// A user-defaults store of the test's own, in a temporary folder.
class AppSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        defaults_ = std::make_unique<QSettings>(folder_.filePath("defaults.conf"), QSettings::IniFormat);
    }

    QSettings& defaults() { return *defaults_; }

    // What another run of the application would read from the same file.
    QVariant reopenedValue()
    {
        QSettings reopened(folder_.filePath("defaults.conf"), QSettings::IniFormat);
        return reopened.value(key);
    }

    void store(const char* json) { defaults().setValue(key, QByteArray(json)); }

private:
    QTemporaryDir folder_;
    std::unique_ptr<QSettings> defaults_;
};

TEST_F(AppSettingsTest, NothingStoredGivesTheDefaults)
{
    const AppSettings loaded = AppSettings::load(defaults());
    EXPECT_EQ(loaded, AppSettings());
    EXPECT_EQ(loaded.connectionsPerServer, 3);
    EXPECT_EQ(loaded.conflictPolicy, ConflictPolicy::ask);
    EXPECT_EQ(loaded.openAction, OpenAction::download);
    EXPECT_EQ(loaded.timeoutSeconds, 30);
    EXPECT_FALSE(loaded.showHiddenFiles);
    EXPECT_TRUE(loaded.preserveModificationDates);
    EXPECT_EQ(loaded.automaticRetries, 3);
    EXPECT_FALSE(loaded.downloadFolderPath);
    EXPECT_FALSE(loaded.editorAppPath);
}

struct ClampCase {
    const char* json;
    int connections;
    int timeout;
    int retries;
};

class AppSettingsClampTest : public AppSettingsTest, public testing::WithParamInterface<ClampCase> {};

TEST_P(AppSettingsClampTest, LoadBringsIntegersIntoRange)
{
    store(GetParam().json);
    const AppSettings loaded = AppSettings::load(defaults());
    EXPECT_EQ(loaded.connectionsPerServer, GetParam().connections);
    EXPECT_EQ(loaded.timeoutSeconds, GetParam().timeout);
    EXPECT_EQ(loaded.automaticRetries, GetParam().retries);
    // The rest of the value is used, not replaced by defaults.
    EXPECT_EQ(loaded.conflictPolicy, ConflictPolicy::skip);
    EXPECT_TRUE(loaded.showHiddenFiles);
}

INSTANTIATE_TEST_SUITE_P(Ranges, AppSettingsClampTest,
    testing::Values(
        ClampCase{R"({"connectionsPerServer":0,"timeoutSeconds":1,"automaticRetries":99,"conflictPolicy":"skip",)"
                  R"("openAction":"edit","showHiddenFiles":true,"preserveModificationDates":false})",
            1, 5, 10},
        ClampCase{R"({"connectionsPerServer":12,"timeoutSeconds":1000,"automaticRetries":-1,"conflictPolicy":"skip",)"
                  R"("openAction":"edit","showHiddenFiles":true,"preserveModificationDates":false})",
            8, 300, 0},
        // Far outside int: must clamp, not wrap when narrowed.
        ClampCase{R"({"connectionsPerServer":4294967297,"timeoutSeconds":-4294967296,"automaticRetries":1e15,)"
                  R"("conflictPolicy":"skip","openAction":"edit","showHiddenFiles":true,"preserveModificationDates":false})",
            8, 5, 10},
        ClampCase{R"({"connectionsPerServer":5,"timeoutSeconds":60,"automaticRetries":0,"conflictPolicy":"skip",)"
                  R"("openAction":"edit","showHiddenFiles":true,"preserveModificationDates":false})",
            5, 60, 0}));

class AppSettingsUnusableTest : public AppSettingsTest, public testing::WithParamInterface<const char*> {};

// Any flaw makes the whole stored value unusable: not even its valid paths and flags are kept.
TEST_P(AppSettingsUnusableTest, LoadsAsTheCompleteDefaults)
{
    store(GetParam());
    EXPECT_EQ(AppSettings::load(defaults()), AppSettings());
    // Left untouched until the next save.
    EXPECT_EQ(reopenedValue().toByteArray(), QByteArray(GetParam()));
}

#define KESTROVA_VALID_REST                                                                                         \
    R"("downloadFolderPath":"/srv/in","editorAppPath":"/usr/bin/ed","showHiddenFiles":true,)"                        \
    R"("preserveModificationDates":false,"automaticRetries":5)"

INSTANTIATE_TEST_SUITE_P(Flaws, AppSettingsUnusableTest,
    testing::Values(
        // A policy that is no case name (case names are exact).
        R"({"connectionsPerServer":2,"timeoutSeconds":9,"conflictPolicy":"overwrite","openAction":"edit",)" KESTROVA_VALID_REST "}",
        R"({"connectionsPerServer":2,"timeoutSeconds":9,"conflictPolicy":"Ask","openAction":"edit",)" KESTROVA_VALID_REST "}",
        R"({"connectionsPerServer":2,"timeoutSeconds":9,"conflictPolicy":"skip","openAction":"preview",)" KESTROVA_VALID_REST "}",
        // A required flag missing.
        R"({"connectionsPerServer":2,"timeoutSeconds":9,"conflictPolicy":"skip","openAction":"edit",)"
        R"("downloadFolderPath":"/srv/in","preserveModificationDates":false,"automaticRetries":5})",
        // Wrong JSON types.
        R"({"connectionsPerServer":2,"timeoutSeconds":"9","conflictPolicy":"skip","openAction":"edit",)" KESTROVA_VALID_REST "}",
        R"({"connectionsPerServer":2.5,"timeoutSeconds":9,"conflictPolicy":"skip","openAction":"edit",)" KESTROVA_VALID_REST "}",
        R"({"connectionsPerServer":true,"timeoutSeconds":9,"conflictPolicy":"skip","openAction":"edit",)" KESTROVA_VALID_REST "}",
        R"({"connectionsPerServer":null,"timeoutSeconds":9,"conflictPolicy":"skip","openAction":"edit",)" KESTROVA_VALID_REST "}",
        R"({"connectionsPerServer":2,"timeoutSeconds":9,"conflictPolicy":"skip","openAction":"edit",)"
        R"("downloadFolderPath":42,"showHiddenFiles":true,"preserveModificationDates":false,"automaticRetries":5})",
        R"({"connectionsPerServer":2,"timeoutSeconds":9,"conflictPolicy":"skip","openAction":"edit",)"
        R"("showHiddenFiles":"yes","preserveModificationDates":false,"automaticRetries":5})",
        // Not an object, not JSON, nothing.
        R"([{"connectionsPerServer":2}])", "{\"connectionsPerServer\":2,", ""));

#undef KESTROVA_VALID_REST

TEST_F(AppSettingsTest, StoredTextInsteadOfBytesIsIgnored)
{
    AppSettings changed;
    changed.timeoutSeconds = 99;
    defaults().setValue(key, QString::fromUtf8(changed.encoded()));
    EXPECT_EQ(AppSettings::load(defaults()), AppSettings());
}

TEST_F(AppSettingsTest, AbsentOrNullPathsLoadAsUnsetAndOtherKeysAreIgnored)
{
    store(R"({"connectionsPerServer":4,"timeoutSeconds":45,"conflictPolicy":"keepBoth","openAction":"quickLook",)"
          R"("showHiddenFiles":false,"preserveModificationDates":true,"automaticRetries":2,"futureOption":[1,2]})");
    AppSettings expected;
    expected.connectionsPerServer = 4;
    expected.timeoutSeconds = 45;
    expected.conflictPolicy = ConflictPolicy::keepBoth;
    expected.openAction = OpenAction::quickLook;
    expected.automaticRetries = 2;
    EXPECT_EQ(AppSettings::load(defaults()), expected);

    store(R"({"connectionsPerServer":4,"timeoutSeconds":45,"conflictPolicy":"keepBoth","openAction":"quickLook",)"
          R"("showHiddenFiles":false,"preserveModificationDates":true,"automaticRetries":2,)"
          R"("downloadFolderPath":null,"editorAppPath":null})");
    EXPECT_EQ(AppSettings::load(defaults()), expected);
}

TEST_F(AppSettingsTest, SaveWritesCompactJsonThatLoadsBack)
{
    AppSettings settings;
    settings.downloadFolderPath = QStringLiteral("/home/ana/Fetched “files”");
    settings.editorAppPath = QStringLiteral("/usr/bin/gedit");
    settings.connectionsPerServer = 6;
    settings.conflictPolicy = ConflictPolicy::resume;
    settings.openAction = OpenAction::edit;
    settings.timeoutSeconds = 120;
    settings.showHiddenFiles = true;
    settings.preserveModificationDates = false;
    settings.automaticRetries = 0;
    settings.save(defaults());

    const QVariant stored = reopenedValue();
    ASSERT_EQ(stored.typeId(), QMetaType::QByteArray);
    const QByteArray bytes = stored.toByteArray();
    EXPECT_EQ(bytes, QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Compact)) << "not compact: " << bytes.toStdString();

    QSettings reopened(defaults().fileName(), QSettings::IniFormat);
    EXPECT_EQ(AppSettings::load(reopened), settings);
}

TEST_F(AppSettingsTest, SavingTheDefaultsWritesTheSevenAlwaysPresentMembers)
{
    AppSettings().save(defaults());
    const QJsonObject object = QJsonDocument::fromJson(reopenedValue().toByteArray()).object();
    EXPECT_EQ(object,
        (QJsonObject{{"connectionsPerServer", 3}, {"conflictPolicy", "ask"}, {"openAction", "download"},
            {"timeoutSeconds", 30}, {"showHiddenFiles", false}, {"preserveModificationDates", true},
            {"automaticRetries", 3}}));
}

TEST_F(AppSettingsTest, SaveClampsAndReplacesAStoredValue)
{
    store("not json at all");
    AppSettings settings;
    settings.timeoutSeconds = 2;
    settings.connectionsPerServer = 100;
    settings.automaticRetries = -3;
    settings.save(defaults());

    const QJsonObject object = QJsonDocument::fromJson(reopenedValue().toByteArray()).object();
    EXPECT_EQ(object.value("timeoutSeconds"), 5);
    EXPECT_EQ(object.value("connectionsPerServer"), 8);
    EXPECT_EQ(object.value("automaticRetries"), 0);
}

TEST(AppSettingsEnumerations, CaseNamesRoundTripAndNothingElseIsACase)
{
    for (const auto policy : allConflictPolicies)
        EXPECT_EQ(conflictPolicyFromStoredName(storedName(policy)), policy);
    for (const auto action : allOpenActions)
        EXPECT_EQ(openActionFromStoredName(storedName(action)), action);
    EXPECT_EQ(storedName(ConflictPolicy::keepBoth), "keepBoth");
    EXPECT_EQ(storedName(OpenAction::quickLook), "quickLook");
    EXPECT_FALSE(conflictPolicyFromStoredName("Keep both"));
    EXPECT_FALSE(conflictPolicyFromStoredName("keepboth"));
    EXPECT_FALSE(openActionFromStoredName("Download"));
    EXPECT_FALSE(openActionFromStoredName(""));
}

TEST(AppSettingsDownloadFolder, ChosenPathElseThePlatformsDownloadsFolder)
{
    QTemporaryDir configHome;
    ASSERT_TRUE(configHome.isValid());
    const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    // The platform's Downloads folder is the one the user's folder settings name.
    QFile userDirs(configHome.filePath("user-dirs.dirs"));
    ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Incoming files\"\n");
    userDirs.close();
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());

    AppSettings settings;
    const QString platformFolder = settings.downloadFolder();
    settings.downloadFolderPath = QStringLiteral("/srv/transfers");
    const QString chosenFolder = settings.downloadFolder();

    if (savedConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfigHome);

    EXPECT_EQ(platformFolder, QDir::homePath() + QStringLiteral("/Incoming files"));
    EXPECT_EQ(chosenFolder, QStringLiteral("/srv/transfers"));
}

} // namespace
} // namespace Kestrova
