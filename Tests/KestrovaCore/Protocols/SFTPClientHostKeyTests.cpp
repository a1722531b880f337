/*
 * Checks the helpers behind host-key handling and the parser for a server's first bytes, with no
 * network connection involved. The host-key tests pass fixed inputs to SFTPHostKey and compare the
 * exact text that comes back. The offer tests build a greeting with serverGreeting(), run it
 * through SFTPServerOffer::parse() and compare the parsed lists with the fixed client lists in
 * `ours`. Several inputs that must be refused are altered forms of that same greeting.
 */
#include <gtest/gtest.h>

#include <QList>

#include "KestrovaCore/Protocols/SFTPClientHostKey.h"
#include "KestrovaCore/Protocols/SFTPServerOffer.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

TEST(SFTPHostKey, NamesEveryKeyTypeAndUnknownOnes)
{
    // Types 1 to 6 have names; 0, 7 and -1 lie just outside that range and must fall back to
    // "unknown".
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
    // 32 bytes are 256 bits: 42 characters of six bits and a 43rd for the last four. Zero groups
    // encode as A, and the single = that padding would add must be absent.
    EXPECT_EQ(SFTPHostKey::fingerprint(QByteArray(32, '\0')), QStringLiteral("SHA256:") + QString(43, QLatin1Char('A')));
    // 0xFB 0xFF … uses both characters that differ from the URL-safe alphabet.
    const QString text = SFTPHostKey::fingerprint(QByteArray(32, '\xFB'));
    // Seven characters of "SHA256:" and 43 of Base64.
    EXPECT_EQ(text.size(), 50);
    // Three 0xFB bytes split into the values 62, 63, 47 and 59, which read +/v7 here and would
    // read -_v7 in the URL-safe alphabet.
    EXPECT_TRUE(text.contains(QLatin1Char('+')) || text.contains(QLatin1Char('/')));
    EXPECT_FALSE(text.contains(QLatin1Char('=')));
}

TEST(SFTPHostKey, PrefersTheRecordedAlgorithmAndKeepsTheOthersAfterIt)
{
    const QList<QByteArray> supported{"ecdsa-sha2-nistp256", "ssh-ed25519", "ssh-rsa"};
    // The recorded algorithm moves to the front while the rest keep their relative order, so a
    // server that has changed its key type can still be negotiated with.
    EXPECT_EQ(SFTPHostKey::preferenceList(QStringLiteral("ssh-ed25519"), supported),
        QByteArray("ssh-ed25519,ecdsa-sha2-nistp256,ssh-rsa"));
    EXPECT_EQ(SFTPHostKey::preferenceList(QStringLiteral("ecdsa-sha2-nistp256"), supported),
        QByteArray("ecdsa-sha2-nistp256,ssh-ed25519,ssh-rsa"));
    // Nothing the library could use: leave its own order alone.
    EXPECT_TRUE(SFTPHostKey::preferenceList(QStringLiteral("unknown"), supported).isEmpty());
    EXPECT_TRUE(SFTPHostKey::preferenceList(QString(), supported).isEmpty());
    // A comma-joined list is not one algorithm name, so it matches no supported entry.
    EXPECT_TRUE(SFTPHostKey::preferenceList(QStringLiteral("ssh-ed25519,ssh-rsa"), supported).isEmpty());
}

TEST(SFTPHostKey, CStringStopsAtTheFirstNulAndReplacesBadUtf8)
{
    const char withNul[] = {'a', 'b', '\0', 'c'};
    // The NUL ends the text before the length does, so the c is dropped. The next array has no
    // NUL, and there the length alone stops the read.
    EXPECT_EQ(SFTPHostKey::cString(withNul, sizeof withNul), QStringLiteral("ab"));
    const char full[] = {'x', 'y'};
    EXPECT_EQ(SFTPHostKey::cString(full, sizeof full), QStringLiteral("xy"));
    // 0xFF cannot occur in UTF-8: it becomes one replacement character and the z after it
    // survives.
    const char invalid[] = {'\xff', 'z', '\0'};
    EXPECT_EQ(SFTPHostKey::cString(invalid, sizeof invalid), QStringLiteral("\uFFFDz"));
    EXPECT_EQ(SFTPHostKey::cString(nullptr, 4), QString());
}

namespace {

QByteArray nameList(const QByteArray& names)
{
    QByteArray bytes(4, '\0');
    const auto length = static_cast<quint32>(names.size());
    // Writes the length with the highest byte first, as SSH does: the shifts are 24, 16, 8 and 0,
    // so the ten bytes of "aes128-ctr" get the prefix 00 00 00 0A.
    for (int index = 0; index < 4; ++index)
        bytes[index] = static_cast<char>((length >> (8 * (3 - index))) & 0xFF);
    return bytes + names;
}

// What a server sends first: a line of its own, its version line, then its key-exchange offer
// as one unencrypted packet.
QByteArray serverGreeting(const QByteArray& ciphers, std::uint8_t messageType = 20)
{
    QByteArray payload(1, static_cast<char>(messageType));
    payload += QByteArray(16, 'c'); // cookie
    // The order is fixed by SSH: key exchange, host key, then ciphers, MACs, compression and
    // languages, each once per direction. The five zero bytes are a flag and a reserved number.
    payload += nameList("curve25519-sha256,diffie-hellman-group14-sha256") + nameList("ssh-ed25519") + nameList(ciphers)
        + nameList(ciphers) + nameList("hmac-sha2-256") + nameList("hmac-sha2-256") + nameList("none")
        + nameList("none") + nameList("") + nameList("") + QByteArray(5, '\0');
    const QByteArray padding(4, '\0');
    // nameList() serves as packet framing here, because a packet also starts with a four-byte
    // length, which covers the padding count, the payload and the padding.
    QByteArray packet = nameList(QByteArray(1, static_cast<char>(padding.size())) + payload + padding);
    return "Welcome\r\nSSH-2.0-OpenSSH_9.2p1 Debian-2\r\n" + packet;
}

// Shares its key-exchange, host-key and MAC names with serverGreeting(), so the ciphers passed
// there decide whether something is missing.
const SFTPClientAlgorithms ours{{QStringLiteral("curve25519-sha256")}, {QStringLiteral("ssh-ed25519")},
    {QStringLiteral("aes128-ctr"), QStringLiteral("aes256-ctr")}, {QStringLiteral("hmac-sha2-256")}};

} // namespace

TEST(SFTPServerOffer, ReadsTheServersOfferAndNamesTheKindWithNothingInCommon)
{
    const auto offer = SFTPServerOffer::parse(serverGreeting("chacha20-poly1305@openssh.com"));
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->keyExchange,
        QStringList({QStringLiteral("curve25519-sha256"), QStringLiteral("diffie-hellman-group14-sha256")}));
    EXPECT_EQ(offer->hostKey, QStringList{QStringLiteral("ssh-ed25519")});
    EXPECT_EQ(missingCommonAlgorithm(*offer, ours),
        QStringLiteral("no encryption method in common with the server (it offers chacha20-poly1305@openssh.com)"));

    // One shared cipher is enough, even though the server lists it second.
    const auto sharing = SFTPServerOffer::parse(serverGreeting("chacha20-poly1305@openssh.com,aes256-ctr"));
    ASSERT_TRUE(sharing);
    EXPECT_EQ(missingCommonAlgorithm(*sharing, ours), std::nullopt);
}

TEST(SFTPServerOffer, GivesNothingForWhatIsNotACompleteOffer)
{
    const QByteArray greeting = serverGreeting("aes128-ctr");
    const QByteArray overlong = [&] {
        QByteArray bytes = greeting;
        // The cipher list's length, made to reach past the end.
        const qsizetype at = bytes.indexOf("aes128-ctr") - 4;
        // Raises the highest length byte, so 10 (0x0000000A) becomes 0x7F00000A, far more than the
        // packet holds.
        bytes[at] = '\x7F';
        return bytes;
    }();
    // Cutting 40 bytes removes the last 33 and reaches into the second MAC list, so the packet
    // length promises more than is there. Message 21 is a well-formed packet of the wrong type.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"no version line", QByteArray("garbage without a line end")},
        {"version line only", QByteArray("SSH-2.0-OpenSSH_9.2\r\n")},
        {"cut short", greeting.left(greeting.size() - 40)},
        {"another message", serverGreeting("aes128-ctr", 21)},
        {"a list longer than the packet", overlong},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(SFTPServerOffer::parse(bytes), std::nullopt) << name;
}
