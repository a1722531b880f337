#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "KestrovaCore/Store/ShortcutStore.h"
#include "Support/QtPrinters.h"
#include "Support/TestFiles.h"

namespace Kestrova {

void PrintTo(const ServerConfig& server, std::ostream* stream)
{
    *stream << server.name.toStdString();
}

namespace {

using Contents = ShortcutStore::Contents;
using LoadError = ShortcutStore::LoadError;

ServerConfig server(const char* name, ServerProtocol serverProtocol = ServerProtocol::sftp)
{
    return ServerConfig::make(QUuid::createUuid(), QString::fromUtf8(name), serverProtocol,
        QStringLiteral("%1.example.net").arg(QString::fromUtf8(name)), std::nullopt, QStringLiteral("ana"),
        AuthMethod::password, std::nullopt, QStringLiteral("/srv"), true, {}, {});
}

using KestrovaTest::readFile;
using KestrovaTest::writeFile;

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class ShortcutStoreTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    QString path() const { return folder_.filePath("shortcuts.json"); }
    ShortcutStore store() const { return ShortcutStore(path()); }
    QStringList entries() const { return QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot); }

    QTemporaryDir folder_;
};

TEST_F(ShortcutStoreTest, MissingFileLoadsEmptyAndCreatesNothing)
{
    const auto loaded = store().load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, Contents::make({}, {}));
    EXPECT_EQ(loaded->version, 1);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(ShortcutStoreTest, SavedContentsLoadBackInOrder)
{
    ServerConfig withKey = server("keyed");
    withKey.authMethod = AuthMethod::keyFile;
    withKey.privateKeyPath = QStringLiteral("/home/ana/.ssh/id_ed25519");
    const Contents contents
        = Contents::make({server("alpha", ServerProtocol::ftpsImplicit), withKey, server("gamma", ServerProtocol::ftp)},
            {server("recent"), withKey});

    ASSERT_TRUE(store().save(contents));
    const auto loaded = store().load();
    ASSERT_TRUE(loaded) << loaded.error().errorDescription().toStdString();
    EXPECT_EQ(*loaded, contents);
}

TEST_F(ShortcutStoreTest, SavedFileIsPrivateSortedPrettyJsonWithNoTemporaryLeft)
{
    // Even with a permissive umask the file must never be readable by others.
    const mode_t savedMask = ::umask(0);
    const auto first = store().save(Contents::make({server("one")}, {}));
    const auto second = store().save(Contents::make({server("two")}, {server("three")}));
    ::umask(savedMask);
    ASSERT_TRUE(first) << first.error().toStdString();
    ASSERT_TRUE(second) << second.error().toStdString();

    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(entries(), QStringList{"shortcuts.json"});

    const QString text = QString::fromUtf8(readFile(path()));
    const auto recents = text.indexOf("\"recents\""), shortcuts = text.indexOf("\"shortcuts\""),
               version = text.indexOf("\"version\"");
    EXPECT_TRUE(recents >= 0 && recents < shortcuts && shortcuts < version) << text.toStdString();
    EXPECT_TRUE(text.contains("\n    \"version\": 1")) << text.toStdString();
    EXPECT_TRUE(text.contains("two.example.net") && !text.contains("one.example.net"));
}

TEST_F(ShortcutStoreTest, OtherVersionNumbersLoadAsTheyAre)
{
    writeFile(path(), R"({"version": 7, "shortcuts": [], "recents": [], "sortOrder": "name"})");
    const auto loaded = store().load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->version, 7);
    EXPECT_EQ(readFile(path()), QByteArray(R"({"version": 7, "shortcuts": [], "recents": [], "sortOrder": "name"})"));
}

struct UnreadableCase {
    const char* label;
    QByteArray content;
};

class ShortcutStoreUnreadableTest : public ShortcutStoreTest, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(ShortcutStoreUnreadableTest, IsMovedAsideOnceAndReported)
{
    writeFile(path(), GetParam().content);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const auto loaded = store().load();
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    ASSERT_FALSE(loaded);
    const LoadError error = loaded.error();
    EXPECT_EQ(error.kind, LoadError::Kind::unreadable);
    EXPECT_FALSE(error.underlying.isEmpty());

    const QRegularExpressionMatch match
        = QRegularExpression("^shortcuts\\.unreadable-(\\d+)\\.json$").match(QFileInfo(error.backup).fileName());
    ASSERT_TRUE(match.hasMatch()) << error.backup.toStdString();
    const qint64 seconds = match.captured(1).toLongLong();
    EXPECT_TRUE(seconds >= before && seconds <= after);
    EXPECT_EQ(QFileInfo(error.backup).absolutePath(), QFileInfo(folder_.path()).absoluteFilePath());
    EXPECT_EQ(readFile(error.backup), GetParam().content);
    EXPECT_FALSE(QFileInfo::exists(path()));

    EXPECT_EQ(error.errorDescription(),
        QStringLiteral("Your saved shortcuts couldn't be read (") + error.underlying + QStringLiteral("). The file was kept as “")
            + QFileInfo(error.backup).fileName() + QStringLiteral("” in the KestrovaFTP folder in the data folder."));

    // The next start finds no file and begins empty; the moved file stays.
    const auto again = store().load();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, Contents::make({}, {}));
    EXPECT_TRUE(QFileInfo::exists(error.backup));
}

INSTANTIATE_TEST_SUITE_P(Files, ShortcutStoreUnreadableTest,
    testing::Values(UnreadableCase{"notJson", "this is not json"},
        UnreadableCase{"noRecents", R"({"version": 1, "shortcuts": []})"},
        UnreadableCase{"arrayAtTop", "[]"},
        UnreadableCase{"versionAsText", R"({"version": "1", "shortcuts": [], "recents": []})"},
        UnreadableCase{"fractionalVersion", R"({"version": 1.5, "shortcuts": [], "recents": []})"},
        UnreadableCase{"shortcutsNotAList", R"({"version": 1, "shortcuts": {}, "recents": []})"},
        UnreadableCase{"serverWithoutHost",
            R"({"version": 1, "recents": [], "shortcuts": [{"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
            R"( "name": "x", "serverProtocol": "sftp", "port": 22, "username": "", "authMethod": "password",)"
            R"( "initialPath": "", "passiveMode": true, "webRootPath": "", "webBaseURL": ""}]})"},
        UnreadableCase{"empty", ""}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.label); });

// When the unreadable file cannot be moved aside it may be the user's only copy: it stays
// under its own name, the failure is reported, and no save replaces it.
TEST_F(ShortcutStoreTest, UnreadableFileThatCannotBeMovedAsideIsKeptAndNeverOverwritten)
{
    const QByteArray damaged = R"({"version": 1, "shortcuts": [{"name": "half a server")";
    writeFile(path(), damaged);
    // Every name the file could be moved to is taken by a non-empty folder, so the rename fails
    // (this holds for root too, unlike permission bits).
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (qint64 seconds = now - 1; seconds <= now + 60; ++seconds) {
        const QString blocker = folder_.filePath(QStringLiteral("shortcuts.unreadable-%1.json").arg(seconds));
        ASSERT_TRUE(QDir().mkpath(blocker + "/inside"));
    }

    const auto loaded = store().load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, LoadError::Kind::unreadableKept);
    EXPECT_EQ(loaded.error().backup, path());
    EXPECT_FALSE(loaded.error().moveFailure.isEmpty());
    const QString description = loaded.error().errorDescription();
    EXPECT_TRUE(description.startsWith("Your saved shortcuts couldn't be read (")) << description.toStdString();
    EXPECT_TRUE(description.contains("“shortcuts.json”")) << description.toStdString();
    EXPECT_TRUE(description.endsWith('.'));

    const auto saved = store().save(Contents::make({server("new")}, {}));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().contains("shortcuts.json")) << saved.error().toStdString();
    EXPECT_EQ(readFile(path()), damaged);

    // Once the user has moved it away, saving works again.
    ASSERT_TRUE(QFile::rename(path(), folder_.filePath("inspected.json")));
    EXPECT_TRUE(store().save(Contents::make({server("new")}, {})));
}

TEST_F(ShortcutStoreTest, SaveIntoAMissingFolderFailsWithTheFileSystemError)
{
    const ShortcutStore elsewhere(folder_.filePath("absent/shortcuts.json"));
    const auto saved = elsewhere.save(Contents::make({server("one")}, {}));
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().isEmpty());
}

TEST(ShortcutStoreDefaultURL, IsInAPrivateApplicationFolderOfTheDataFolder)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    const auto restore = [&] {
        if (savedDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome);
    };

    // A data folder that does not exist yet is created together with the application's folder.
    qputenv("XDG_DATA_HOME", scratch.filePath("data/share").toUtf8());
    const auto url = ShortcutStore::defaultURL();
    const auto again = ShortcutStore::defaultURL();
    // A data folder that cannot be created: its parent is a file.
    writeFile(scratch.filePath("plain-file"), "x");
    qputenv("XDG_DATA_HOME", scratch.filePath("plain-file/share").toUtf8());
    const auto failed = ShortcutStore::defaultURL();
    restore();

    ASSERT_TRUE(url) << url.error().toStdString();
    EXPECT_EQ(*url, scratch.filePath("data/share/KestrovaFTP/shortcuts.json"));
    EXPECT_EQ(again, url);
    EXPECT_EQ(modeOf(scratch.filePath("data/share/KestrovaFTP")), 0700u);
    EXPECT_FALSE(QFileInfo::exists(*url));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().isEmpty());
}

struct RecentCase {
    const char* label;
    QList<int> before; // indices into the fixture's servers
    int noted;
    QList<int> after;
};

class ShortcutStoreRecentTest : public testing::TestWithParam<RecentCase> {};

TEST_P(ShortcutStoreRecentTest, NoteRecentKeepsNewestFirstUniqueAndBounded)
{
    QList<ServerConfig> servers;
    for (int index = 0; index < 12; ++index)
        servers.append(server(QStringLiteral("s%1").arg(index).toUtf8().constData()));
    const auto pick = [&](const QList<int>& indices) {
        QList<ServerConfig> list;
        for (const int index : indices)
            list.append(servers.at(index));
        return list;
    };

    QList<ServerConfig> recents = pick(GetParam().before);
    ShortcutStore::noteRecent(servers.at(GetParam().noted), recents);
    EXPECT_EQ(recents, pick(GetParam().after));
}

INSTANTIATE_TEST_SUITE_P(Lists, ShortcutStoreRecentTest,
    testing::Values(RecentCase{"intoEmpty", {}, 3, {3}},
        RecentCase{"existingMovesToFront", {0, 1, 2}, 1, {1, 0, 2}},
        RecentCase{"newIntoFullDropsOldest", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, {10, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        RecentCase{"everyDuplicateRemoved", {0, 1, 0, 2, 1}, 1, {1, 0, 0, 2}},
        RecentCase{"overlongListIsCut", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11, {11, 0, 1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const testing::TestParamInfo<RecentCase>& info) { return std::string(info.param.label); });

TEST(ShortcutStoreRecents, AnEditedServerReplacesItsOlderEntry)
{
    const ServerConfig original = server("original");
    ServerConfig edited = original;
    edited.host = QStringLiteral("renamed.example.net");
    QList<ServerConfig> recents{server("other"), original};
    ShortcutStore::noteRecent(edited, recents);
    ASSERT_EQ(recents.size(), 2);
    EXPECT_EQ(recents.first().host, "renamed.example.net");
}

} // namespace
} // namespace Kestrova
