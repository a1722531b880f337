/*
 * Pins down the sentences users see for each RemoteError, how errors compare, which ones count as
 * connection-level, and the JSON form of the host key and certificate records they carry. The
 * tests build errors through the factory functions and compare them with literal expectations,
 * mostly from tables. The records declared at the top serve as payloads throughout, and their
 * values reappear inside the expected sentences, so changing one means changing those sentences
 * too.
 */
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QString>

#include "KestrovaCore/Model/RemoteError.h"
#include "KestrovaCore/Model/Text.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

// The tail of the sentence, which is why it opens with a closing quote. Tests put the opening
// quote and the shown name in front: for ".." the text starts “..” can't be used as a name.
const QString invalidNameRules = QStringLiteral(
    "\u201D can't be used as a name. Names can't be empty, \u201C.\u201D or \u201C..\u201D, contain \u201C/\u201D "
    "or line breaks, or be longer than 255 bytes.");

// The two keys differ in both fields, so a message that swapped the trusted and the presented key
// would not match.
const HostKeyInfo trustedKey{"ssh-ed25519", "SHA256:old"};
const HostKeyInfo presentedKey{"ecdsa-sha2-nistp256", "SHA256:new"};
// The last field is the system's reason, the part that the certificate sentences quote.
const CertificateInfo certificate{"CN=files.example.com", "SHA256:AA:BB", "certificate has expired"};

} // namespace

TEST(RemoteError, DescriptionsAreTheFinishedSentences)
{
    struct DescriptionCase {
        RemoteError error;
        QString description;
    };
    // The first four errors show their text unchanged. A rejected login falls back to the standard
    // sentence when its text is absent or empty, but a single space is not empty and is kept. An
    // untrusted certificate shows only its verdict "X", not "s" or "f".
    const DescriptionCase cases[] = {
        {RemoteError::invalidConfiguration("Enter the server address."), "Enter the server address."},
        {RemoteError::connectionFailed("No route."), "No route."},
        {RemoteError::serverRefused("550 No."), "550 No."},
        {RemoteError::localFile("Disk full."), "Disk full."},
        {RemoteError::authenticationFailed(), "The server rejected the user name or password."},
        {RemoteError::authenticationFailed(""), "The server rejected the user name or password."},
        {RemoteError::authenticationFailed(" "), " "},
        {RemoteError::hostKeyUnknown({"ssh-ed25519", "SHA256:abc"}),
            "This is the first connection to this server. Its ssh-ed25519 key fingerprint is SHA256:abc."},
        {RemoteError::hostKeyChanged(trustedKey, presentedKey),
            "WARNING: the server's identity has changed. It was trusted with ssh-ed25519 SHA256:old but now "
            "presents ecdsa-sha2-nistp256 SHA256:new. Someone could be intercepting the connection. KestrovaFTP "
            "did not send your password."},
        {RemoteError::certificateUntrusted({"s", "f", "X"}), "The server's certificate is not trusted: X"},
        {RemoteError::certificateChanged("SHA256:OLD", certificate),
            "WARNING: the server's certificate has changed since you accepted it, and the system doesn't trust "
            "the new one (certificate has expired)."},
        {RemoteError::notFound("/a b"), "\u201C/a b\u201D doesn't exist on the server."},
        {RemoteError::permissionDenied("/etc"), "You don't have permission to do that with \u201C/etc\u201D."},
        {RemoteError::alreadyExists("x"), "\u201Cx\u201D already exists."},
        {RemoteError::invalidName(".."), "\u201C.." + invalidNameRules},
        {RemoteError::timedOut(), "The server stopped responding."},
        {RemoteError::disconnected(), "The connection to the server was lost."},
        {RemoteError::cancelled(), "Cancelled."},
    };
    // All the cases fail on this one line, so the kind is printed to tell them apart.
    for (const auto& [error, description] : cases)
        EXPECT_EQ(error.errorDescription(), description) << caseName(error.kind());
}

TEST(RemoteError, InvalidNameShowsAtMostSixtyUserPerceivedCharacters)
{
    // Three emoji held together by two zero-width joiners: 4 + 3 + 4 + 3 + 4 = 18 UTF-8 bytes and
    // 8 UTF-16 units, yet one character to the reader. A cut after 60 units would fall inside the
    // eighth family.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    // A letter and a combining accent: two UTF-16 units, one character.
    const QString accented = QStringLiteral("e\u0301");
    struct ShownCase {
        QString name;
        QString shown;
    };
    // Sixty characters are shown whole; the sixty-first is replaced by an ellipsis. The CR LF name
    // has 61 units but 59 + 1 = 60 characters, so it gets none.
    const ShownCase cases[] = {
        {QString(60, 'a'), QString(60, 'a')},
        {QString(61, 'a'), QString(60, 'a') + QChar(0x2026)},
        {family.repeated(60), family.repeated(60)},                      // 1,080 bytes, 60 characters
        {family.repeated(61), family.repeated(60) + QChar(0x2026)},
        {accented.repeated(61), accented.repeated(60) + QChar(0x2026)},  // marks stay with their letter
        {QString(59, 'a') + "\r\n", QString(59, 'a') + "\r\n"},          // CR LF is one character
        {"", ""},
    };
    for (const auto& [name, shown] : cases) {
        const RemoteError error = RemoteError::invalidName(name);
        // The size printed on failure is in UTF-16 units, so 61 families appear as 488.
        EXPECT_EQ(error.errorDescription(), "\u201C" + shown + invalidNameRules) << name.size();
        EXPECT_EQ(error.text(), name); // the payload itself is never cut
    }
}

TEST(RemoteError, EqualityComparesCaseAndEveryPayloadField)
{
    EXPECT_EQ(RemoteError::notFound("/a"), RemoteError::notFound("/a"));
    EXPECT_NE(RemoteError::notFound("/a"), RemoteError::permissionDenied("/a"));
    // Paths compare case-sensitively.
    EXPECT_NE(RemoteError::notFound("/a"), RemoteError::notFound("/A"));
    EXPECT_EQ(RemoteError::timedOut(), RemoteError::timedOut());
    EXPECT_NE(RemoteError::timedOut(), RemoteError::disconnected());
    // An empty text doesn't make an error equal to one of another kind.
    EXPECT_NE(RemoteError::cancelled(), RemoteError::serverRefused(""));
    EXPECT_EQ(RemoteError::hostKeyChanged(trustedKey, presentedKey), RemoteError::hostKeyChanged(trustedKey, presentedKey));
    // Only the fingerprint of the second key differs, which shows that the comparison reaches into
    // both records.
    EXPECT_NE(RemoteError::hostKeyChanged(trustedKey, presentedKey),
        RemoteError::hostKeyChanged(trustedKey, {presentedKey.algorithm, "SHA256:other"}));
    EXPECT_NE(RemoteError::certificateChanged("SHA256:A", certificate), RemoteError::certificateChanged("SHA256:B", certificate));
    // The same key throughout, so the kind has to make the difference.
    EXPECT_NE(RemoteError::hostKeyUnknown(trustedKey), RemoteError::hostKeyChanged(trustedKey, trustedKey));
}

TEST(RemoteError, OnlyConnectionFailedTimedOutAndDisconnectedAreConnectionLevel)
{
    const RemoteError connectionLevel[] = {
        RemoteError::connectionFailed("x"), RemoteError::timedOut(), RemoteError::disconnected()};
    for (const auto& error : connectionLevel)
        EXPECT_TRUE(error.isConnectionLevel()) << error;
    // serverRefused and localFile carry the same "x" as connectionFailed above: the kind decides,
    // not the text.
    const RemoteError others[] = {
        RemoteError::cancelled(), RemoteError::authenticationFailed(), RemoteError::serverRefused("x"),
        RemoteError::invalidConfiguration("x"), RemoteError::hostKeyUnknown(trustedKey),
        RemoteError::localFile("x"), RemoteError::notFound("x")};
    for (const auto& error : others)
        EXPECT_FALSE(error.isConnectionLevel()) << error;
}

TEST(ServerIdentity, RecordsEncodeUnderTheirFieldNamesAndDecodeBack)
{
    const QJsonObject key = trustedKey.toJson();
    // Compares the whole object, so an extra or renamed field fails too.
    EXPECT_EQ(key, (QJsonObject{{"algorithm", "ssh-ed25519"}, {"fingerprint", "SHA256:old"}}));
    EXPECT_EQ(HostKeyInfo::fromJson(key), trustedKey);
    // A missing field gives no record at all, not one with an empty fingerprint.
    EXPECT_EQ(HostKeyInfo::fromJson(QJsonObject{{"algorithm", "ssh-ed25519"}}), std::nullopt);

    const QJsonObject cert = certificate.toJson();
    // QJsonObject returns its keys sorted, hence "fingerprint" before "subject".
    EXPECT_EQ(cert.keys(), (QStringList{"fingerprint", "subject", "systemVerdict"}));
    EXPECT_EQ(CertificateInfo::fromJson(cert), certificate);
    // The fingerprint is a number here; it is refused, not turned into text.
    EXPECT_EQ(CertificateInfo::fromJson(QJsonObject{{"subject", "s"}, {"fingerprint", 1}, {"systemVerdict", "v"}}),
        std::nullopt);
    // Unequal keys may share a hash in general. This only checks that these two don't.
    EXPECT_NE(qHash(trustedKey), qHash(presentedKey));
}
