/*
 * Runs the cache for edited files against real folders in temporary directories: what a sweep
 * removes, which modes new folders and copies get, which existing folders are refused, and where
 * the cache goes without a user cache. Each test builds a state on disk, makes the call and then
 * reads names, modes and contents back. The helpers for modes and dates look at a link itself, not
 * at what it leads to. Some tests override XDG variables through a scoped object; the environment
 * belongs to the whole process, so such tests must not run side by side in one process.
 */
#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "KestrovaCore/Model/AppIdentifier.h"
#include "KestrovaCore/Transfers/EditCache.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray sticky bit
// would also fail a comparison with 0700. lstat reports on a link itself instead of its target.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(encoded(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// The time is split into whole seconds and a remainder, so it must not lie before 1970, where the
// remainder could turn negative. One nanosecond more than a week before 1'800'000'000 becomes
// 1'799'395'199 seconds and 999'999'999 nanoseconds.
void setModified(const QString& path, EditCache::Clock::time_point when)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    const timespec time{sinceEpoch.count() / 1'000'000'000, sinceEpoch.count() % 1'000'000'000};
    const timespec times[2] = {time, time};
    // Without AT_SYMLINK_NOFOLLOW, dating a link would date its target and leave the link looking
    // new. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

void writeFile(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("copy");
}

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnvironment {
public:
    // The name is kept as a bare pointer and must outlive the object, as a string literal does. An
    // empty optional as the value unsets the variable for that time.
    ScopedEnvironment(const char* name, std::optional<QString> value) : name_(name)
    {
        // A variable that was not set leaves old_ empty, so the destructor can unset it again
        // rather than leave it behind as an empty string.
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

} // namespace

TEST(EditCache, SweepRemovesOnlyEntriesOlderThanTheLimitThatNoSessionUses)
{
    QTemporaryDir scratch;
    const QString root = scratch.filePath(QStringLiteral("Edit"));
    ASSERT_TRUE(QDir().mkpath(root));
    // A fixed moment is handed to the sweep as the present, so the ages below are exact and don't
    // depend on how long the test takes.
    const auto now = EditCache::Clock::time_point(std::chrono::seconds(1'800'000'000));
    const auto week = std::chrono::seconds(604800);
    const auto path = [&](const char* name) { return root + QLatin1Char('/') + QString::fromUtf8(name); };

    struct Entry {
        const char* name;
        bool folder;
        EditCache::Clock::duration age;
        bool kept;
    };
    // The limit itself is still kept: 604800 seconds stays, and a single nanosecond more goes, so
    // a sweep that rounded ages to seconds would fail here. The hundred-week entry stays only
    // because the callback below claims it.
    const Entry entries[] = {
        {"exactly-a-week", true, week, true},
        {"a-second-more", true, week + std::chrono::seconds(1), false},
        {"a-nanosecond-more", true, week + std::chrono::nanoseconds(1), false},
        {"fresh", true, std::chrono::seconds(10), true},
        {"old-file", false, week + std::chrono::seconds(1), false},
        {".hidden-old", true, week * 2, false},
        {"in-use-and-ancient", true, week * 100, true},
    };
    for (const auto& entry : entries) {
        if (entry.folder) {
            ASSERT_TRUE(QDir().mkpath(path(entry.name)));
            writeFile(path(entry.name) + QStringLiteral("/inside.txt"));
        } else {
            writeFile(path(entry.name));
        }
    }
    // An old link in the cache goes, and what it leads to stays.
    const QString elsewhere = scratch.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    writeFile(elsewhere + QStringLiteral("/precious"));
    ASSERT_TRUE(QFile::link(elsewhere, path("old-link")));
    // Dates last: filling a folder changes its date. Its own date counts, not its contents'.
    for (const auto& entry : entries)
        setModified(path(entry.name), now - std::chrono::duration_cast<std::chrono::nanoseconds>(entry.age));
    // A ten-second-old folder with a three-week-old file inside: a sweep that went by contents
    // would remove it. Changing the date of a file inside leaves the folder's own date alone, so
    // this can safely follow the loop above.
    setModified(path("fresh") + QStringLiteral("/inside.txt"), now - week * 3);
    setModified(path("exactly-a-week") + QStringLiteral("/inside.txt"), now);
    setModified(path("old-link"), now - week * 2);

    // The callback compares whole paths, so the sweep has to pass the root, a slash and the name,
    // not the bare name.
    EditCache::removeStaleEntries(root, 604800, now, [&](const QString& entryPath) {
        return entryPath == path("in-use-and-ancient");
    });

    for (const auto& entry : entries)
        EXPECT_EQ(QFileInfo::exists(path(entry.name)), entry.kept) << entry.name;
    // isSymLink asks about the link itself. exists() follows it, and would call a link gone that
    // was merely left dangling after its target had been deleted.
    EXPECT_FALSE(QFileInfo(path("old-link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/precious")));
    EXPECT_TRUE(QFileInfo::exists(path("in-use-and-ancient") + QStringLiteral("/inside.txt")));

    // A cache that was never made is nothing to sweep, and is not made by the sweep.
    const QString missing = scratch.filePath(QStringLiteral("never-made"));
    EditCache::removeStaleEntries(missing, 604800, now, {});
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(EditCache, FoldersAndCopiesAreTheUsersAlone)
{
    QTemporaryDir home;
    ScopedEnvironment cacheHome("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")));
    const auto root = EditCache::defaultRoot();
    ASSERT_TRUE(root.has_value()) << root.error();
    EXPECT_EQ(*root, home.filePath(QStringLiteral("cache/")) + QLatin1String(AppIdentifier) + QStringLiteral("/Edit"));
    EXPECT_FALSE(QFileInfo::exists(*root)) << "the root is made with the first session";

    // Even a permissive umask makes nothing others can read.
    const mode_t oldMask = ::umask(0);
    // With a umask of 0 no permission bits are taken away, so folders made with a loose mode would
    // show it below. The old mask is put back before an assertion can leave the test.
    const auto folder = EditCache::makeSessionFolder(*root);
    ::umask(oldMask);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(QFileInfo(*folder).path(), *root);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(QFileInfo(*folder).fileName()).hasMatch()) << folder->toStdString();
    EXPECT_EQ(modeOf(*folder), 0700u);
    EXPECT_EQ(modeOf(*root), 0700u);
    // The folder above the root must be private too, since whoever can write there could swap the
    // root for another.
    EXPECT_EQ(modeOf(QFileInfo(*root).path()), 0700u);

    const QString copyPath = *folder + QStringLiteral("/notes.txt");
    const mode_t maskAgain = ::umask(0);
    // Success hands back an open file descriptor, which the caller has to close.
    const auto copy = EditCache::createLocalCopy(copyPath);
    ::umask(maskAgain);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    ::close(*copy);
    EXPECT_EQ(modeOf(copyPath), 0600u);
    // Never into something that is already there, a link least of all.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), *folder + QStringLiteral("/link.txt")));
    // One name is taken by the copy made above, the other by a link. Both must fail with the same
    // error, and the link must not be followed to the file behind it.
    for (const QString& taken : {copyPath, *folder + QStringLiteral("/link.txt")}) {
        const auto again = EditCache::createLocalCopy(taken);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), RemoteError::localFile(QStringLiteral("Can't create the file to edit.")));
    }

    // The root exists by now with mode 0700, so this also shows that a proper existing root is
    // accepted and that session names don't repeat.
    const auto second = EditCache::makeSessionFolder(*root);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_NE(*second, *folder);
}

TEST(EditCache, ACacheFolderThatIsNotTheUsersOwnIsRefused)
{
    struct Case {
        const char* description;
        const char* folderOfOurs; // made badly before the first session: "app" or "app/Edit"
        std::function<void(const QString& path, const QString& scratch)> spoil;
        QString reason;
    };
    // The chmod is needed because mkpath is subject to the umask: under 022, a wanted 0777 would
    // come out as 0755. It touches only the last folder of the path.
    const auto makeFolder = [](const QString& path, mode_t mode) {
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_EQ(::chmod(encoded(path).constData(), mode), 0);
    };
    const Case cases[] = {
        {"world-writable", "app", [&](const QString& path, const QString&) { makeFolder(path, 0777); },
            " can be changed by other users."},
        {"group-writable", "app/Edit", [&](const QString& path, const QString&) { makeFolder(path, 0770); },
            " can be changed by other users."},
        {"sticky and world-writable, as the shared temporary folder", "app",
            [&](const QString& path, const QString&) { makeFolder(path, 01777); }, " can be changed by other users."},
        {"a link to a private folder", "app",
            [&](const QString& path, const QString& scratch) {
                // The target is private, so the link is the only thing wrong in this case.
                makeFolder(scratch + QStringLiteral("/planted"), 0700);
                ASSERT_TRUE(QFile::link(scratch + QStringLiteral("/planted"), path));
            },
            " is a link, not a folder of your own."},
        {"another user's", "app/Edit",
            [&](const QString& path, const QString&) {
                makeFolder(path, 0700);
                // Giving a folder to another user takes root's rights, so this case can't pass for
                // an ordinary user.
                ASSERT_EQ(::chown(encoded(path).constData(), 65534, 65534), 0) << "the tests run as root";
            },
            " belongs to another user."},
        {"a file", "app/Edit", [&](const QString& path, const QString&) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
                writeFile(path);
            },
            " is not a folder."},
    };
    for (const auto& [description, folderOfOurs, spoil, reason] : cases) {
        SCOPED_TRACE(description);
        QTemporaryDir scratch;
        ScopedEnvironment cacheHome("XDG_CACHE_HOME", scratch.filePath(QStringLiteral("cache")));
        ASSERT_TRUE(QDir().mkpath(scratch.filePath(QStringLiteral("cache"))));
        const QString appFolder = scratch.filePath(QStringLiteral("cache/")) + QLatin1String(AppIdentifier);
        const QString root = appFolder + QStringLiteral("/Edit");
        const QString spoiled = QString::fromUtf8(folderOfOurs) == QStringLiteral("app") ? appFolder : root;
        spoil(spoiled, scratch.path());

        const auto folder = EditCache::makeSessionFolder(root);
        ASSERT_FALSE(folder.has_value());
        // The message must name the level that was spoiled. In the "app" cases that is the parent
        // folder, although the call was given the root below it.
        EXPECT_EQ(folder.error(), RemoteError::localFile(QStringLiteral("Can't create a folder for editing: “")
            + spoiled + QStringLiteral("”") + reason));
        // The root may be missing, a plain file or reached through a link, so its emptiness is
        // checked only where it is a real folder.
        if (QFileInfo(root).isDir() && !QFileInfo(root).isSymLink()) {
            EXPECT_TRUE(QDir(root).isEmpty()) << "nothing is put into a refused folder";
        }
        // Only the link case makes this folder. In the other cases it is missing, which counts as
        // empty.
        EXPECT_TRUE(QDir(scratch.filePath(QStringLiteral("planted"))).isEmpty());
    }
}

TEST(EditCache, WithoutAUserCacheTheCacheGoesToAPrivateFolderNeverAFixedSharedName)
{
    QTemporaryDir runtime;
    {
        ScopedEnvironment runtimeFolder("XDG_RUNTIME_DIR", runtime.path());
        const auto root = EditCache::fallbackRoot();
        ASSERT_TRUE(root.has_value()) << root.error();
        EXPECT_EQ(*root, runtime.filePath(QStringLiteral("KestrovaFTP-Edit")));
    }
    ScopedEnvironment noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
    const auto first = EditCache::fallbackRoot();
    const auto second = EditCache::fallbackRoot();
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Each call gives another folder, so a caller has to keep the first answer to find its files
    // again.
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(QFileInfo(*first).fileName().startsWith(QStringLiteral("KestrovaFTP-Edit-")));
    // This root already exists when the call returns, unlike the default root, which is first made
    // with a session.
    EXPECT_EQ(modeOf(*first), 0700u);
    const auto session = EditCache::makeSessionFolder(*first);
    EXPECT_TRUE(session.has_value()) << session.error();
    // Nothing else in the test owns these two folders, so they are removed by hand.
    QDir(*first).removeRecursively();
    QDir(*second).removeRecursively();
}
