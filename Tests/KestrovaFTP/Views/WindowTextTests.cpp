/*
 * Checks the texts that windows show for sizes, dates, durations and applications. The format
 * tests compare fixed inputs with exact strings, and one of them also compares the separate text
 * helpers with each other under several locales. The application test writes desktop entries into
 * temporary folders and checks which ones are listed, in what order and under which name.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>

#include "KestrovaFTP/Models/ItemDisplay.h"
#include "KestrovaFTP/Views/DesktopApplications.h"
#include "KestrovaFTP/Views/FileTableTexts.h"
#include "KestrovaFTP/Views/GetInfoRules.h"
#include "KestrovaFTP/Views/TransferRowText.h"
#include "KestrovaFTP/Views/WindowFormats.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

// Units are steps of 1000, with no decimals for KB, up to one for MB and up to two beyond.
// Rounding can move a value into the next unit: 999,499 stays at 999 KB, while 999,999 would round
// to 1000 KB and becomes 1 MB. The largest 64-bit value reads 9.22 EB, the signed maximum, because
// larger counts are capped there.
TEST(WindowFormats, ByteCountsUseDecimalUnitsAndNeverOverflow)
{
    const struct {
        std::uint64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},
        {1'500'000, "1.5 MB"},
        {2'250'000'000, "2.25 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "9.22 EB"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(WindowFormats::byteCount(item.bytes), item.expected) << item.bytes;
    EXPECT_EQ(WindowFormats::byteCountOrUnknown(std::nullopt), "--");
}

// The same file reads the same in the file table, the transfers window's conflict prompt, Get
// Info and Quick Look, whatever the locale: one byte count, one date, never seconds.
TEST(WindowFormats, EveryWindowWritesAFileSizeAndDateTheSameWay)
{
    // The parts are chosen to be told apart in any format: "05" can only be the minutes and "09"
    // only the seconds, as neither occurs in 2026, 12, 18 or 14.
    const QDateTime modified(QDate(2026, 12, 18), QTime(14, 5, 9), QTimeZone::systemTimeZone());
    // The default locale belongs to the whole process, so it is kept here and put back after the
    // loop for the tests that follow.
    const QLocale saved;
    for (const char* localeName : {"en_US", "en_GB", "de_DE", "fi_FI", "ja_JP", "C"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(localeName)));
        for (const std::uint64_t size : {std::uint64_t(220), std::uint64_t(4200), std::uint64_t(1'500'000)}) {
            SCOPED_TRACE(std::string(localeName) + " " + std::to_string(size));
            RemoteItem item;
            item.path = QStringLiteral("/site/report.pdf");
            item.name = QStringLiteral("report.pdf");
            item.kind = RemoteItem::Kind::file;
            item.size = size;
            item.modified = modified;

            const QString tableSize = FileTableTexts::sizeText(item);
            const QString tableDate = FileTableTexts::dateText(item);
            EXPECT_EQ(tableSize, WindowFormats::byteCount(size));
            EXPECT_EQ(tableSize, ItemDisplay::byteCount(size));
            // Only the beginning is compared, which leaves Get Info free to add more after the
            // common size.
            EXPECT_TRUE(GetInfoRules::sizeText(size).startsWith(tableSize));
            EXPECT_EQ(tableDate, WindowFormats::dateAndTime(modified));

            ConflictInfo conflict;
            conflict.name = item.name;
            conflict.existingSize = size;
            conflict.existingDate = modified;
            conflict.incomingSize = size;
            const QString prompt = TransferRowText::conflictMessage(conflict, TransferJob::Direction::download);
            EXPECT_TRUE(prompt.contains(tableSize + QStringLiteral(", ") + tableDate)) << prompt.toStdString();

            EXPECT_FALSE(tableDate.contains(QStringLiteral("09"))) << tableDate.toStdString();
            EXPECT_TRUE(tableDate.contains(QStringLiteral("05"))) << tableDate.toStdString();
        }
    }
    QLocale::setDefault(saved);
    EXPECT_EQ(WindowFormats::byteCount(4200), "4 KB");
    EXPECT_EQ(WindowFormats::byteCount(220), "220 bytes");
}

// Seconds are cut off, not rounded, so 3599.4 stays at 59m 59s. A zero second unit is dropped (180
// gives 3m), and with hours the seconds go: 3930 is 1h 5m 30s and reads 1h 5m. Hours do not turn
// into days, so 90061 reads 25h 1m.
TEST(WindowFormats, DurationsShowTwoUnitsAtMost)
{
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {0.2, "0s"}, {45, "45s"}, {180, "3m"}, {200, "3m 20s"}, {3599.4, "59m 59s"}, {3600, "1h"}, {3930, "1h 5m"},
        {90061, "25h 1m"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(WindowFormats::shortDuration(item.seconds), item.expected) << item.seconds;
}

TEST(DesktopApplications, ListsLaunchableEntriesAndLetsTheUserFolderWin)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString user = root.filePath("user/applications");
    const QString system = root.filePath("system/applications");
    ASSERT_TRUE(QDir().mkpath(user) && QDir().mkpath(system));
    // A failed open returns from this lambda only, not from the test.
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(system + "/gedit.desktop", "[Desktop Entry]\nType=Application\nName=Text Editor\nName[de]=Texteditor\nExec=gedit %U\n");
    write(user + "/gedit.desktop", "[Desktop Entry]\nType=Application\nName=My Editor\nExec=gedit %U\n");
    write(system + "/hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\nExec=x\nNoDisplay=true\n");
    write(system + "/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
    write(system + "/noexec.desktop", "[Desktop Entry]\nType=Application\nName=Broken\n");
    write(system + "/action.desktop",
        "[Desktop Entry]\nType=Application\nName=aardvark\nExec=a\n[Desktop Action new]\nName=New Window\n");

    // The order of folders decides: both have gedit.desktop, and the user's is kept because its
    // folder comes first. The hidden entry, the link and the one without a command drop out, which
    // leaves two.
    const auto applications = DesktopApplications::installed({user, system});
    ASSERT_EQ(applications.size(), 2u);
    // Sorting ignores case, as a plain comparison would put "My Editor" before "aardvark". The
    // name also shows that a later action group does not replace the one from the main group.
    EXPECT_EQ(applications[0].name, "aardvark");
    EXPECT_EQ(applications[1].name, "My Editor");
    EXPECT_EQ(applications[1].path, user + "/gedit.desktop");

    // The name comes from the file at the given path, even though the user's entry wins in the
    // list. Without a readable entry it falls back to the file name, less the .desktop ending.
    EXPECT_EQ(DesktopApplications::displayName(system + "/gedit.desktop"), "Text Editor");
    EXPECT_EQ(DesktopApplications::displayName("/usr/bin/vim"), "vim");
    EXPECT_EQ(DesktopApplications::displayName("/gone/code.desktop"), "code") << "a stored path is not checked";
}
