#include <gtest/gtest.h>

#include <QList>

#include "KestrovaCore/Protocols/SFTPClientHostKey.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

TEST(SFTPHostKey, NamesEveryKeyTypeAndUnknownOnes)
{
    const struct {
        int type;
        const char* name;
    } cases[] = {{1, "ssh-rsa"}, {2, "ssh-dss"}, {3, "ecdsa-sha2-nistp256"}, {4, "ecdsa-sha2-nistp384"},
        {5, "ecdsa-sha2-nistp521"}, {6, "ssh-ed25519"}, {0, "unknown"}, {7, "unknown"}, {-1, "unknown"}};
    for (const auto& keyCase : cases)
        EXPECT_EQ(SFTPHostKey::algorithmName(keyCase.type), QString::fromLatin1(keyCase.name)) << keyCase.type;
}

TEST(SFTPHostKey, FingerprintIsUnpaddedStandardBase64)
{
    EXPECT_EQ(SFTPHostKey::fingerprint(QByteArray(32, '\0')), QStringLiteral("SHA256:") + QString(43, QLatin1Char('A')));
    // 0xFB 0xFF … uses both characters that differ from the URL-safe alphabet.
    const QString text = SFTPHostKey::fingerprint(QByteArray(32, '\xFB'));
    EXPECT_EQ(text.size(), 50);
    EXPECT_TRUE(text.contains(QLatin1Char('+')) || text.contains(QLatin1Char('/')));
    EXPECT_FALSE(text.contains(QLatin1Char('=')));
}

TEST(SFTPHostKey, PrefersTheRecordedAlgorithmAndKeepsTheOthersAfterIt)
{
    const QList<QByteArray> supported{"ecdsa-sha2-nistp256", "ssh-ed25519", "ssh-rsa"};
    EXPECT_EQ(SFTPHostKey::preferenceList(QStringLiteral("ssh-ed25519"), supported),
        QByteArray("ssh-ed25519,ecdsa-sha2-nistp256,ssh-rsa"));
    EXPECT_EQ(SFTPHostKey::preferenceList(QStringLiteral("ecdsa-sha2-nistp256"), supported),
        QByteArray("ecdsa-sha2-nistp256,ssh-ed25519,ssh-rsa"));
    // Nothing the library could use: leave its own order alone.
    EXPECT_TRUE(SFTPHostKey::preferenceList(QStringLiteral("unknown"), supported).isEmpty());
    EXPECT_TRUE(SFTPHostKey::preferenceList(QString(), supported).isEmpty());
    EXPECT_TRUE(SFTPHostKey::preferenceList(QStringLiteral("ssh-ed25519,ssh-rsa"), supported).isEmpty());
}

TEST(SFTPHostKey, CStringStopsAtTheFirstNulAndReplacesBadUtf8)
{
    const char withNul[] = {'a', 'b', '\0', 'c'};
    EXPECT_EQ(SFTPHostKey::cString(withNul, sizeof withNul), QStringLiteral("ab"));
    const char full[] = {'x', 'y'};
    EXPECT_EQ(SFTPHostKey::cString(full, sizeof full), QStringLiteral("xy"));
    const char invalid[] = {'\xff', 'z', '\0'};
    EXPECT_EQ(SFTPHostKey::cString(invalid, sizeof invalid), QStringLiteral("\uFFFDz"));
    EXPECT_EQ(SFTPHostKey::cString(nullptr, 4), QString());
}
