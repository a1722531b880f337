/*
 * Checks on a real temporary tree that cache folders come out with mode 0700, parents included,
 * that two unique folders under one root differ, and that a symbolic link or another user's folder
 * is refused. The steps share one tree and build on each other: the root made first is later
 * loosened and must be tightened again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "KestrovaFTP/Models/CacheFolders.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

int modeOf(const QString& path)
{
    // lstat describes a link itself, not its target. If the call fails, the zeroed struct gives 0,
    // which matches no mode expected here.
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return static_cast<int>(status.st_mode & 07777);
}

TEST(CacheFolders, PreviewFoldersArePrivateAndForeignOnesAreRefused)
{
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("cache/app/Preview"));
    const auto made = CacheFolders::makeUniqueFolder(root);
    ASSERT_TRUE(made) << made.error().toStdString();
    EXPECT_EQ(modeOf(*made), 0700);
    EXPECT_EQ(modeOf(root), 0700);
    EXPECT_EQ(modeOf(folder.filePath(QStringLiteral("cache"))), 0700);
    EXPECT_NE(*CacheFolders::makeUniqueFolder(root), *made);

    // A folder of ours that others could write is made private again.
    ::chmod(QFile::encodeName(root).constData(), 0777);
    EXPECT_TRUE(CacheFolders::ensurePrivateFolder(root));
    EXPECT_EQ(modeOf(root), 0700);

    // A link put in its place is not followed.
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    const QString linked = folder.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    EXPECT_FALSE(CacheFolders::ensurePrivateFolder(linked));
    EXPECT_FALSE(CacheFolders::makeUniqueFolder(linked));

    // Giving a folder to another owner needs root, so ordinary users skip this case.
    if (::geteuid() == 0) {
        const QString foreign = folder.filePath(QStringLiteral("foreign"));
        QDir().mkpath(foreign);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        const auto refused = CacheFolders::ensurePrivateFolder(foreign);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().contains(QStringLiteral("another user")));
    }
}

} // namespace
