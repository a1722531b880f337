/*
 * Pins down the decisions made around an edited file: whether a save may be sent, when the local
 * copy counts as changed, and which items can't be edited. The save check and the refusal work on
 * items built in memory, so they need no server. The signature test writes a real file and sets
 * its times to the nanosecond.
 */
#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "KestrovaCore/Transfers/EditRules.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;
using namespace Kestrova::EditRules;

namespace {

QDateTime at(int seconds)
{
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC);
}

// An empty optional stands for a server that didn't report the value. The kind keeps its default,
// which the last test expects to be editable.
RemoteItem serverFile(std::optional<QDateTime> modified, std::optional<std::uint64_t> size)
{
    RemoteItem item;
    item.name = QStringLiteral("notes.txt");
    item.path = QStringLiteral("/home/notes.txt");
    item.modified = modified;
    item.size = size;
    return item;
}

} // namespace

TEST(EditRules, ASaveIsSentUnlessTheServersCopyChangedSinceTheBaseline)
{
    struct Case {
        const char* description;
        std::optional<RemoteItem> server;
        std::optional<QDateTime> baselineModified;
        std::optional<std::uint64_t> baselineSize;
        SaveCheck expected;
    };
    // The baseline decides what is compared. Without a baseline date the save goes through even
    // though the sizes are 99 and 10, and without a baseline size 11 is not held against it. A
    // value the baseline has and the server lacks is a conflict. Dates compare as moments, so an
    // offset of 3600 seconds changes nothing while one millisecond does.
    const Case cases[] = {
        {"unchanged", serverFile(at(0), 10), at(0), 10, SaveCheck::upload},
        {"deleted on the server", std::nullopt, at(0), 10, SaveCheck::upload},
        {"no baseline date", serverFile(at(50), 99), std::nullopt, 10, SaveCheck::upload},
        {"another date", serverFile(at(1), 10), at(0), 10, SaveCheck::conflict},
        {"a date only a millisecond off", serverFile(at(0).addMSecs(1), 10), at(0), 10, SaveCheck::conflict},
        {"no server date against a baseline date", serverFile(std::nullopt, 10), at(0), 10, SaveCheck::conflict},
        {"another size", serverFile(at(0), 11), at(0), 10, SaveCheck::conflict},
        {"no server size against a baseline size", serverFile(at(0), std::nullopt), at(0), 10, SaveCheck::conflict},
        {"no baseline size", serverFile(at(0), 11), at(0), std::nullopt, SaveCheck::upload},
        {"the same moment in another time zone", serverFile(at(0).toOffsetFromUtc(3600), 10), at(0), 10, SaveCheck::upload},
    };
    for (const auto& [description, server, baselineModified, baselineSize, expected] : cases)
        EXPECT_EQ(checkSave(server, baselineModified, baselineSize), expected) << description;
}

TEST(EditRules, TheLocalSignatureIsTheNanosecondTimeAndSize)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("copy.txt"));
    EXPECT_EQ(localSignature(path), LocalSignature{}) << "a missing file has neither";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    // The first entry is the access time, the second the modification time. Only the second has a
    // fraction, so a signature that read the wrong one would fail.
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    const LocalSignature first = localSignature(path);
    EXPECT_EQ(first.size, 5u);
    EXPECT_EQ(first.modified, std::chrono::nanoseconds(1'700'000'000'123'456'789));

    // A save within the same millisecond, of the same size, is still a change.
    const timespec later[2] = {{1'700'000'000, 0}, {1'700'000'000, 123'456'790}};
    // Only the last digit moves, from 789 to 790 nanoseconds; in milliseconds both times read 123.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
    EXPECT_NE(localSignature(path), first);
}

TEST(EditRules, OnlyLinksAreRefusedForEditing)
{
    RemoteItem link = serverFile(at(0), 4096);
    link.kind = RemoteItem::Kind::symlink;
    const auto refusal = refusalToEdit(link);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->errorDescription(), "“notes.txt” is a link. Open the file it leads to for editing instead.");
    EXPECT_FALSE(refusalToEdit(serverFile(at(0), 10)).has_value());
}
