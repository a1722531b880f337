/*
 * Checks the functions that turn a listing into what a window shows: labels and sort keys of
 * single items, the filtered and sorted view, and web and server addresses. Small builders make
 * the items and configurations in memory, so no connection is involved, and many cases are table
 * rows run through one loop. The ranking tests compute one rank per name for a whole listing, then
 * compare the view sorted by those ranks with one sorted without them, or check the ranks against
 * a collator set up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include <QCollator>
#include <QLocale>
#include <QTimeZone>

#include "KestrovaFTP/Models/ItemAddresses.h"
#include "KestrovaFTP/Models/ItemDisplay.h"
#include "KestrovaFTP/Models/VisibleItems.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

// Builds an item in /f whose path and name agree. The path is composed before the name is moved
// away; the other order would read a moved-from string. Without a size the item stands for one
// whose size is unknown.
RemoteItem item(QString name, RemoteItem::Kind kind = RemoteItem::Kind::file, std::optional<std::uint64_t> size = std::nullopt)
{
    RemoteItem entry;
    entry.path = QStringLiteral("/f/") + name;
    entry.name = std::move(name);
    entry.kind = kind;
    entry.size = size;
    return entry;
}

RemoteItem link(QString name, bool toFolder, std::optional<std::uint64_t> size = 7)
{
    auto entry = item(std::move(name), RemoteItem::Kind::symlink, size);
    entry.linkPointsToDirectory = toFolder;
    return entry;
}

QStringList names(const std::vector<RemoteItem>& items)
{
    QStringList result;
    for (const auto& entry : items)
        result.append(entry.name);
    return result;
}

TEST(ItemDisplay, KindLabelsFollowKindAndExtension)
{
    // The label takes what follows the last dot, in upper case: report.tar.gz gives GZ. A name
    // with no dot, or only a leading one as in .profile, is a Document. Upper-casing may lengthen
    // the text, as ß becomes SS.
    const struct {
        RemoteItem item;
        const char* label;
    } cases[] = {
        {item(QStringLiteral("report.tar.gz")), "GZ file"},
        {item(QStringLiteral("README")), "Document"},
        {item(QStringLiteral(".profile")), "Document"},
        {item(QStringLiteral("straße.ß")), "SS file"},
        {item(QStringLiteral("docs"), RemoteItem::Kind::directory), "Folder"},
        {link(QStringLiteral("up"), true), "Link to folder"},
        {link(QStringLiteral("x"), false), "Link"},
        {item(QStringLiteral("fifo"), RemoteItem::Kind::other), "Other"},
    };
    for (const auto& [entry, label] : cases)
        EXPECT_EQ(ItemDisplay::kindLabel(entry), QString::fromUtf8(label)) << entry.name.toStdString();
}

TEST(ItemDisplay, SortKeysTreatFolderLikeItemsAndMissingValuesAsEmpty)
{
    // Folders and links to folders sort as size 0 even when 4096 was reported, and an unknown size
    // is 0 too, so all of these tie with an empty file.
    EXPECT_EQ(ItemDisplay::sortSize(link(QStringLiteral("up"), true, 4096)), 0u);
    EXPECT_EQ(ItemDisplay::sortSize(item(QStringLiteral("d"), RemoteItem::Kind::directory, 4096)), 0u);
    EXPECT_EQ(ItemDisplay::sortSize(link(QStringLiteral("x"), false, 12)), 12u);
    EXPECT_EQ(ItemDisplay::sortSize(item(QStringLiteral("unknown"))), 0u);

    auto dated = item(QStringLiteral("a"));
    dated.modified = QDateTime(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc());
    // A missing date must come before even the first moment of 1970, so a key of zero seconds
    // since then would tie and fail here.
    EXPECT_LT(ItemDisplay::sortDate(item(QStringLiteral("b"))), ItemDisplay::sortDate(dated));

    auto withMode = item(QStringLiteral("tool"));
    // 04755 is 0755 plus the set-user-ID bit, which shows as s in place of the owner's x: rws,
    // r-x, r-x.
    withMode.permissions = 04755;
    EXPECT_EQ(ItemDisplay::permissionsLabel(withMode), QStringLiteral("rwsr-xr-x"));
    EXPECT_EQ(ItemDisplay::permissionsLabel(item(QStringLiteral("plain"))), QString());
}

TEST(VisibleItems, HiddenNamesFilterAndNaturalOrder)
{
    const std::vector<RemoteItem> listing{item(QStringLiteral("notes")), item(QStringLiteral("Report.txt")),
        item(QStringLiteral(".profile")), item(QStringLiteral("prep.sh")), item(QStringLiteral("file10")),
        item(QStringLiteral("file9")), item(QStringLiteral("File1"))};

    // Numbers compare by value, so file9 comes before file10, and case is ignored, so prep.sh
    // comes before Report.txt.
    EXPECT_EQ(names(visibleItems(listing, false, QString(), defaultSortOrder())),
        (QStringList{"File1", "file9", "file10", "notes", "prep.sh", "Report.txt"}));
    EXPECT_TRUE(names(visibleItems(listing, true, QString(), defaultSortOrder())).contains(".profile"));

    // Spaces and tabs around the filter are dropped and the rest may match anywhere in a name,
    // whatever its case: "  rep " finds prep.sh as well as Report.txt. A filter of blanks alone
    // filters nothing.
    const struct {
        const char* filter;
        QStringList shown;
    } filters[] = {
        {"  rep ", {"prep.sh", "Report.txt"}},
        {"\trEP", {"prep.sh", "Report.txt"}},
        {"   ", {"File1", "file9", "file10", "notes", "prep.sh", "Report.txt"}},
        // Line breaks are not trimmed: no name holds one.
        {"rep\n", {}},
        {"\nrep", {}},
    };
    for (const auto& [filter, shown] : filters)
        EXPECT_EQ(names(visibleItems(listing, false, QString::fromUtf8(filter), defaultSortOrder())), shown) << filter;
}

TEST(VisibleItems, SortsByComparatorsInTurnAndKeepsListingOrderForTies)
{
    std::vector<RemoteItem> listing{item(QStringLiteral("b.txt"), RemoteItem::Kind::file, 5),
        item(QStringLiteral("a.txt"), RemoteItem::Kind::file, 5), item(QStringLiteral("dir"), RemoteItem::Kind::directory),
        item(QStringLiteral("c.log"), RemoteItem::Kind::file, 1), item(QStringLiteral("z.txt"), RemoteItem::Kind::file)};

    // Ties keep the server's order: b.txt before a.txt.
    EXPECT_EQ(names(visibleItems(listing, false, {}, {{SortKey::size, Qt::DescendingOrder}})),
        (QStringList{"b.txt", "a.txt", "c.log", "dir", "z.txt"}));
    // The second comparator decides only where sizes tie: a.txt and b.txt at 5, then dir and
    // z.txt, which both count as 0.
    EXPECT_EQ(names(visibleItems(listing, false, {}, {{SortKey::size, Qt::DescendingOrder}, {SortKey::name, Qt::AscendingOrder}})),
        (QStringList{"a.txt", "b.txt", "c.log", "dir", "z.txt"}));
    // The kinds order as Folder, LOG file, TXT file, and the three text files keep their listing
    // order.
    EXPECT_EQ(names(visibleItems(listing, false, {}, {{SortKey::kind, Qt::AscendingOrder}})),
        (QStringList{"dir", "c.log", "b.txt", "a.txt", "z.txt"}));
    EXPECT_EQ(names(visibleItems(listing, false, {}, {})), (QStringList{"b.txt", "a.txt", "dir", "c.log", "z.txt"}));
}

// A window sorts and filters with the name ranks it keeps for the whole listing; a filtered
// view must come out as if its own names had been compared.
TEST(VisibleItems, KeptNameRanksOrderEveryFilteredView)
{
    const std::vector<RemoteItem> listing{item(QStringLiteral("photo10"), RemoteItem::Kind::file, 3),
        item(QStringLiteral("Report"), RemoteItem::Kind::file, 1), item(QStringLiteral("photo9"), RemoteItem::Kind::file, 3),
        item(QStringLiteral(".hidden")), item(QStringLiteral("report"), RemoteItem::Kind::file, 2),
        item(QStringLiteral("archive"), RemoteItem::Kind::directory), item(QStringLiteral("Photo1"), RemoteItem::Kind::file, 3)};
    // ranks[i] belongs to listing[i], so the ranks fit only this listing in this order. A filtered
    // view has to look them up by an item's place in the whole listing, not in the result.
    const std::vector<std::uint64_t> ranks = naturalNameRanks(listing);
    ASSERT_EQ(ranks.size(), listing.size());
    // Names that differ only in case share a rank, so ties keep the listing's order.
    EXPECT_EQ(ranks[1], ranks[4]);

    const QList<QList<SortComparator>> orders{defaultSortOrder(), {{SortKey::name, Qt::DescendingOrder}},
        {{SortKey::size, Qt::AscendingOrder}, {SortKey::name, Qt::DescendingOrder}}};
    for (const auto& order : orders) {
        for (const QString& filter : {QString(), QStringLiteral("photo"), QStringLiteral("o")}) {
            for (const bool showHidden : {false, true}) {
                EXPECT_EQ(names(visibleItems(listing, showHidden, filter, order, &ranks)),
                    names(visibleItems(listing, showHidden, filter, order)))
                    << filter.toStdString() << " " << order.size() << " " << showHidden;
            }
        }
    }
    // The loop above would pass if both ways were wrong alike, so one result is spelled out.
    // Report and report tie and keep listing order even when descending, then 10, 9 and 1 follow
    // by value.
    EXPECT_EQ(names(visibleItems(listing, false, QStringLiteral("o"), {{SortKey::name, Qt::DescendingOrder}}, &ranks)),
        (QStringList{"Report", "report", "photo10", "photo9", "Photo1"}));
}

// A folder big enough to be collated in parts on several threads ranks its names as one
// collator comparing them would: in natural order, equal names (by case) on one rank.
TEST(VisibleItems, ABigFolderRanksItsNamesAsOneCollatorWould)
{
    std::vector<RemoteItem> listing;
    for (int index = 0; index < 30000; ++index) {
        // Out of order, with numbers of different lengths and names repeated in other cases.
        const int number = (index * 7919) % 12000;
        listing.push_back(item((index % 3 == 0 ? QStringLiteral("File ") : QStringLiteral("file "))
            + QString::number(number) + QStringLiteral(".txt")));
    }
    const std::vector<std::uint64_t> ranks = naturalNameRanks(listing);
    ASSERT_EQ(ranks.size(), listing.size());
    std::vector<std::size_t> order(listing.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // std::sort may leave equal ranks in any order, which does not matter because names on one
    // rank must compare equal below.
    std::sort(order.begin(), order.end(), [&ranks](std::size_t left, std::size_t right) { return ranks[left] < ranks[right]; });
    // The reference has to use the same language, case and number rules as the ranking, or the
    // equality check below would fail.
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    for (std::size_t position = 1; position < order.size(); ++position) {
        const QString& before = listing[order[position - 1]].name;
        const QString& after = listing[order[position]].name;
        const int compared = collator.compare(before, after);
        ASSERT_LE(compared, 0) << before.toStdString() << " before " << after.toStdString();
        // Comparing neighbours is enough, since both orders are transitive. The check works both
        // ways: equal names must share a rank, and different names must not.
        ASSERT_EQ(compared == 0, ranks[order[position - 1]] == ranks[order[position]])
            << before.toStdString() << " and " << after.toStdString();
    }
    EXPECT_EQ(listing[order.front()].name.toLower(), QStringLiteral("file 0.txt"));
    EXPECT_EQ(listing[order.back()].name.toLower(), QStringLiteral("file 11999.txt"));
}

ServerConfig webServer(QString root, QString base)
{
    ServerConfig config;
    config.host = QStringLiteral("files.example.org");
    config.webRootPath = std::move(root);
    config.webBaseURL = std::move(base);
    return config;
}

TEST(ItemAddresses, WebAddressTable)
{
    const struct {
        const char* root;
        const char* base;
        const char* path;
        const char* address; // nullptr: none
    } cases[] = {
        {"/var/www", "https://example.org/site", "/var/www/docs/a b.html", "https://example.org/site/docs/a%20b.html"},
        {"/var/www", "https://example.org/site", "/var/www", "https://example.org/site"},
        {"/var/www", "https://example.org/site", "/var/wwwroot/x", nullptr},
        {"", "https://example.org", "/pub/x.txt", "https://example.org/pub/x.txt"},
        {"/var/www/", "  http://example.org/ \t", "/var/www/a/b", "http://example.org/a/b"},
        {"/var/www", "ftp://example.org", "/var/www/a", nullptr},
        {"/var/www", "example.org", "/var/www/a", nullptr},
        {"/var/www", "", "/var/www/a", nullptr},
        {"/var/www", "https://example.org", "/var/www/50%?#.txt", "https://example.org/50%25%3F%23.txt"},
        // The root is cut from the normalised path: a raw path spelled differently still
        // yields the right address.
        {"/var/www", "https://example.org", "/var//www/./docs/x", "https://example.org/docs/x"},
        {"/var/www", "https://example.org", "/var/www/../www/docs", "https://example.org/docs"},
    };
    for (const auto& [root, base, path, address] : cases) {
        RemoteItem entry;
        entry.path = QString::fromUtf8(path);
        // Where an address is expected, a missing result is compared as an empty string, so the
        // row fails with its path instead of reading an empty optional.
        const auto url = ItemAddresses::webURL(webServer(QString::fromUtf8(root), QString::fromUtf8(base)), entry);
        if (!address)
            EXPECT_FALSE(url) << path << " under " << base;
        else
            EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), QString::fromUtf8(address)) << path;
    }
}

TEST(ItemAddresses, ServerAddressTable)
{
    // The port is written only when it differs from the protocol's default: 22 for sftp, 21 for
    // ftp and explicit FTPS, 990 for implicit FTPS, which therefore shows :21. An @ in the user
    // name becomes %40, so the one left bare separates user and host.
    const struct {
        ServerProtocol serverProtocol;
        std::int64_t port;
        const char* user;
        const char* path;
        const char* address;
    } cases[] = {
        {ServerProtocol::sftp, 22, "u", "/home/u/a.txt", "sftp://u@files.example.org/home/u/a.txt"},
        {ServerProtocol::sftp, 2222, "u", "/a", "sftp://u@files.example.org:2222/a"},
        {ServerProtocol::ftp, 21, "", "/pub/a b", "ftp://files.example.org/pub/a%20b"},
        {ServerProtocol::ftpsExplicit, 21, "u", "/a", "ftp://u@files.example.org/a"},
        {ServerProtocol::ftpsImplicit, 990, "u", "/a", "ftps://u@files.example.org/a"},
        {ServerProtocol::ftpsImplicit, 21, "u", "/a", "ftps://u@files.example.org:21/a"},
        {ServerProtocol::sftp, 22, "me@home", "/a", "sftp://me%40home@files.example.org/a"},
    };
    for (const auto& [serverProtocol, port, user, path, address] : cases) {
        ServerConfig config;
        config.serverProtocol = serverProtocol;
        config.host = QStringLiteral("files.example.org");
        config.port = port;
        config.username = QString::fromUtf8(user);
        RemoteItem entry;
        entry.path = QString::fromUtf8(path);
        EXPECT_EQ(ItemAddresses::serverURL(config, entry), QString::fromUtf8(address));
    }
}

TEST(ItemDisplay, ByteCountOfTheLargestReportedSizeDoesNotOverflow)
{
    // The largest 64-bit unsigned value would turn into -1 if cast to qint64. It must give the
    // same text as qint64's own maximum, so larger counts are capped there.
    EXPECT_FALSE(ItemDisplay::byteCount(std::numeric_limits<std::uint64_t>::max()).isEmpty());
    EXPECT_EQ(ItemDisplay::byteCount(std::numeric_limits<std::uint64_t>::max()),
        ItemDisplay::byteCount(static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())));
}

} // namespace
