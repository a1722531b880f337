#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>

#include "KestrovaCore/Sync/MirrorPlanner.h"
#include "KestrovaCore/Sync/MirrorPlannerPrinters.h"
#include "Support/QtPrinters.h"
#include "Support/RunTask.h"
#include "Support/ServerFolder.h"

using namespace Kestrova;
using namespace Kestrova::MirrorPlanner;
using namespace KestrovaTest;

namespace {

// One server of each kind for the whole suite; each test works in a folder of its own name.
class ScanRemote : public testing::TestWithParam<ServerFolderKind> {
protected:
    static void TearDownTestSuite() { servers().clear(); }

    static const ServerFolder& server()
    {
        auto& slot = servers()[GetParam()];
        if (!slot)
            slot = std::make_unique<ServerFolder>(GetParam());
        return *slot;
    }

private:
    static std::map<ServerFolderKind, std::unique_ptr<ServerFolder>>& servers()
    {
        static std::map<ServerFolderKind, std::unique_ptr<ServerFolder>> running;
        return running;
    }
};

void setModified(const QString& path, std::int64_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

std::vector<Entry> sortedByPath(std::vector<Entry> entries)
{
    std::sort(entries.begin(), entries.end(),
        [](const Entry& left, const Entry& right) { return left.relativePath < right.relativePath; });
    return entries;
}

} // namespace

TEST_P(ScanRemote, GivesFilesAndFoldersWithTheListingsSizesAndDatesAndNoLinks)
{
    const auto& server = this->server();
    ASSERT_TRUE(server.problem().isEmpty()) << server.problem().toStdString();
    server.makeFolder(QStringLiteral("tree/docs/nested"));
    server.writeFile(QStringLiteral("tree/docs/a.txt"), "hello");
    server.writeFile(QStringLiteral("tree/.hidden"), "x");
    server.writeFile(QStringLiteral("tree/docs/nested/b.bin"), QByteArray(3000, 'b'));
    server.makeLink(QStringLiteral("tree/link-to-docs"), QStringLiteral("docs"));
    server.makeLink(QStringLiteral("tree/docs/link-to-a"), QStringLiteral("a.txt"));
    const std::int64_t when = 1700000000;
    for (const char* relative : {"tree/docs/a.txt", "tree/.hidden", "tree/docs/nested/b.bin", "tree/docs/nested", "tree/docs"})
        setModified(server.local(QString::fromUtf8(relative)), when);

    auto connection = server.connect();
    ASSERT_TRUE(connection.has_value()) << connection.error();
    const auto scanned = runTask(scanRemote(*connection, server.remote(QStringLiteral("tree"))));
    ASSERT_TRUE(scanned.has_value()) << scanned.error();

    const QDateTime date = QDateTime::fromSecsSinceEpoch(when, Qt::UTC);
    const std::vector<Entry> expected = {
        {".hidden", false, 1, date},
        {"docs", true, std::nullopt, date},
        {"docs/a.txt", false, 5, date},
        {"docs/nested", true, std::nullopt, date},
        {"docs/nested/b.bin", false, 3000, date},
    };
    EXPECT_EQ(sortedByPath(*scanned), expected);

    // The same tree scanned on both sides is in sync, with the tolerance the mirror sheet
    // passes for the protocol.
    const auto local = scanLocal(server.local(QStringLiteral("tree")));
    ASSERT_TRUE(local.has_value()) << local.error();
    const double tolerance = server.config().serverProtocol == ServerProtocol::sftp ? 2 : 60;
    const Plan uploadPlan = plan(*local, *scanned, tolerance);
    EXPECT_TRUE(uploadPlan.isEmpty());
    EXPECT_TRUE(uploadPlan.typeConflicts.empty());
    EXPECT_EQ(uploadPlan.unchanged, 3);

    const auto missing = runTask(scanRemote(*connection, server.remote(QStringLiteral("no-such-folder"))));
    ASSERT_FALSE(missing.has_value());
    // The mirror sheet counts a server folder that does not exist as an empty one.
    EXPECT_EQ(missing.error().kind(), RemoteError::Kind::notFound) << missing.error();
    runTask((*connection)->close());
}

INSTANTIATE_TEST_SUITE_P(Servers, ScanRemote,
    testing::Values(ServerFolderKind::proftpdFtp, ServerFolderKind::openSsh),
    [](const testing::TestParamInfo<ServerFolderKind>& info) { return serverFolderKindName(info.param); });
