/*
 * Pins down the behaviour of ServerConfig, its protocol and authentication enums, and the printed
 * form of Credentials. The tests work on plain values with no server or file involved, and most
 * walk a table of inputs and expected results. The config() helper supplies values that pass
 * validation, so a case spells out just the arguments it is about. The JSON tests write with
 * toJson, read with fromJson and compare whole values with ==, so they rely on the equality that a
 * later test checks.
 */
#include <gtest/gtest.h>

#include <optional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

// Several host cases expect this same text: a blank inside, an @, a slash and a trailing line
// break all get one message that shows what a good host looks like.
const QString hostExampleProblem =
    QStringLiteral("The server address should be a host name or IP address only, like files.example.com.");

// The fixed id makes two separate calls compare equal, which the decoding tests rely on when they
// compare a decoded value with a fresh config(). A port left out is passed on as nullopt, and make
// then fills in the default of the protocol, 22 for sftp.
ServerConfig config(ServerProtocol serverProtocol = ServerProtocol::sftp, QString host = "example.com",
    std::optional<std::int64_t> port = std::nullopt, QString username = "alice",
    AuthMethod authMethod = AuthMethod::password, std::optional<QString> privateKeyPath = std::nullopt)
{
    return ServerConfig::make(QUuid::fromString(QStringLiteral("6f1c3a52-8d0e-4b7a-9c21-0e5d4f3b2a19")), "Work",
        serverProtocol, host, port, username, authMethod, privateKeyPath, "/srv", true, "/var/www",
        "https://example.com/");
}

} // namespace

// The table order is part of the check, because entry i is compared with allServerProtocols[i]. A
// new protocol needs a row here at the same position as in that list.
TEST(ServerProtocol, CasesCarryTheirNamesPortsAndKinds)
{
    struct ProtocolCase {
        ServerProtocol serverProtocol;
        const char* stored;
        const char* display;
        std::int64_t port;
        bool encrypted;
        bool ftp;
    };
    const ProtocolCase cases[] = {
        {ServerProtocol::sftp, "sftp", "SFTP (SSH)", 22, true, false},
        {ServerProtocol::ftp, "ftp", "FTP (unencrypted)", 21, false, true},
        {ServerProtocol::ftpsExplicit, "ftpsExplicit", "FTP with TLS (explicit)", 21, true, true},
        {ServerProtocol::ftpsImplicit, "ftpsImplicit", "FTP with TLS (implicit)", 990, true, true},
    };
    // An ASSERT, because the loop below indexes allServerProtocols by the size of the table and
    // would read past the end of a shorter list.
    ASSERT_EQ(allServerProtocols.size(), std::size(cases));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& expected = cases[index];
        EXPECT_EQ(allServerProtocols[index], expected.serverProtocol);
        EXPECT_EQ(storedName(expected.serverProtocol), expected.stored);
        EXPECT_EQ(displayName(expected.serverProtocol), expected.display);
        EXPECT_EQ(defaultPort(expected.serverProtocol), expected.port);
        EXPECT_EQ(isEncrypted(expected.serverProtocol), expected.encrypted);
        EXPECT_EQ(isFTP(expected.serverProtocol), expected.ftp);
        // Reading the stored name back ties the two directions together: what storedName writes
        // must lead to the same protocol again.
        EXPECT_EQ(serverProtocolFromStoredName(expected.stored), expected.serverProtocol);
        // No port is passed here, so this checks that make itself applies the default, 990 for
        // ftpsImplicit for example.
        EXPECT_EQ(config(expected.serverProtocol).port, expected.port);
    }
    // Stored names match exactly. Another letter case or a shortened name gives nullopt, not the
    // nearest protocol.
    EXPECT_EQ(serverProtocolFromStoredName("SFTP"), std::nullopt);
    EXPECT_EQ(serverProtocolFromStoredName("ftps"), std::nullopt);

    EXPECT_EQ(displayName(AuthMethod::keyFile), "Private key file");
    EXPECT_EQ(displayName(AuthMethod::agent), "SSH agent");
    EXPECT_EQ(authMethodFromStoredName("keyFile"), AuthMethod::keyFile);
    EXPECT_EQ(authMethodFromStoredName("keyfile"), std::nullopt);
}

// make neither trims nor corrects. Only an absent port is replaced by a default, so the explicit 0
// stays 0 and does not become 21.
TEST(ServerConfig, MakeStoresArgumentsAsPassed)
{
    const ServerConfig built = ServerConfig::make(
        QUuid::createUuid(), " Name ", ServerProtocol::ftp, " Host ", 0, " u ", AuthMethod::agent, "", "", false, "", "");
    EXPECT_EQ(built.name, " Name ");
    EXPECT_EQ(built.host, " Host ");
    EXPECT_EQ(built.port, 0);
    EXPECT_EQ(built.username, " u ");
    // The field is an optional, and an absent value would compare unequal to any string, so this
    // also proves that the empty path is kept as present.
    EXPECT_EQ(built.privateKeyPath, QString(""));
}

// The label is the horizontally trimmed name if anything is left of it, otherwise user@host, or
// the host alone when the user name is empty.
TEST(ServerConfig, DisplayNameAndEndpoint)
{
    struct DisplayCase {
        QString name;
        QString username;
        QString host;
        QString expected;
    };
    // Trimming goes beyond ASCII: the tab, the no-break space and the ideographic space around
    // "Work" all go, while the lone line break in a later case counts as a name.
    const DisplayCase cases[] = {
        {"   ", "u", "h", "u@h"},
        {"   ", "", "h", "h"},
        {" x ", "u", "h", "x"},
        {"\t\u00A0Work\u3000", "u", "h", "Work"},
        {"\n", "u", "h", "\n"},       // a line break is not horizontal white space
        {"", " u ", " h ", " u @ h "}, // user name and host are used untrimmed
    };
    for (const auto& [name, username, host, expected] : cases) {
        ServerConfig value = config();
        value.name = name;
        value.username = username;
        value.host = host;
        EXPECT_EQ(value.displayName(), expected);
    }

    // The endpoint lower-cases the host, so the same server typed in different letter case gives
    // one string. The port is written even when it is the default, as in "host:21".
    EXPECT_EQ(config(ServerProtocol::sftp, "Files.EXAMPLE.com", 2222).endpoint(), "files.example.com:2222");
    EXPECT_EQ(config(ServerProtocol::ftp, "HOST").endpoint(), "host:21");
}

// validationProblem returns one message at most. The cases fix the order of host before port and
// port before user name, so moving a check changes which message a user with two mistakes sees.
TEST(ServerConfig, ValidationReportsTheFirstProblemInOrder)
{
    const QString enterHost = "Enter the server address.";
    const QString badPort = "The port must be between 1 and 65535.";
    const QString lineBreak = "The user name contains a line break.";
    const QString enterUser = "Enter a user name.";
    const QString chooseKey = "Choose a private key file.";
    struct ValidationCase {
        ServerConfig value;
        std::optional<QString> problem;
    };
    // Ports 1 and 65535 are the accepted ends of the range. An empty user name is fine for FTP and
    // FTPS but not for SFTP. A CR or LF in the user name would end an FTP USER command early, and
    // a NUL gets the same message. A key path is demanded only for SFTP with keyFile, where absent
    // and empty both fail, but a single blank passes because the path is not trimmed.
    const ValidationCase cases[] = {
        {config(), std::nullopt},
        {config(ServerProtocol::sftp, ""), enterHost},
        {config(ServerProtocol::sftp, " \t\u00A0"), enterHost},
        {config(ServerProtocol::sftp, "", 0), enterHost},                    // only the first problem
        {config(ServerProtocol::sftp, " example.com "), std::nullopt},       // trimmed before checking
        {config(ServerProtocol::sftp, "a b"), hostExampleProblem},
        {config(ServerProtocol::sftp, "user@host"), hostExampleProblem},
        {config(ServerProtocol::sftp, "host/path"), hostExampleProblem},
        {config(ServerProtocol::sftp, "host\n"), hostExampleProblem},       // the trim keeps line breaks
        {config(ServerProtocol::sftp, "host\u2028"), hostExampleProblem},
        {config(ServerProtocol::sftp, "host", 0, ""), badPort},              // port before user name
        {config(ServerProtocol::sftp, "host", 65536), badPort},
        {config(ServerProtocol::sftp, "host", -1), badPort},
        {config(ServerProtocol::sftp, "host", 1), std::nullopt},
        {config(ServerProtocol::sftp, "host", 65535), std::nullopt},
        {config(ServerProtocol::ftp, "host", 21, "a\r\nb"), lineBreak},
        {config(ServerProtocol::ftp, "host", 21, QString(QChar(0))), lineBreak},
        {config(ServerProtocol::ftp, "host", 21, "a\rb"), lineBreak},
        {config(ServerProtocol::ftp, "host", 21, "", AuthMethod::keyFile), std::nullopt},
        {config(ServerProtocol::ftpsImplicit, "host", std::nullopt, ""), std::nullopt},
        {config(ServerProtocol::sftp, "host", 22, ""), enterUser},
        {config(ServerProtocol::sftp, "host", 22, "  "), std::nullopt},      // blanks are a user name
        {config(ServerProtocol::sftp, "host", 22, "u", AuthMethod::keyFile), chooseKey},
        {config(ServerProtocol::sftp, "host", 22, "u", AuthMethod::keyFile, ""), chooseKey},
        {config(ServerProtocol::sftp, "host", 22, "u", AuthMethod::keyFile, " "), std::nullopt},
        {config(ServerProtocol::sftp, "host", 22, "u", AuthMethod::agent), std::nullopt},
    };
    // The rows have no label, so a failure prints the host, port and user name to tell which one
    // it was.
    for (const auto& [value, problem] : cases)
        EXPECT_EQ(value.validationProblem(), problem)
            << value.host.toStdString() << " " << value.port << " " << value.username.toStdString();
}

TEST(ServerConfig, JsonRoundTripKeepsEveryFieldAndOmitsAnAbsentKeyPath)
{
    // Port 2121 and passive mode off differ from what config() would give by itself, 21 and true,
    // so a field lost on the way cannot pass unnoticed.
    ServerConfig value = config(ServerProtocol::ftpsExplicit, "host", 2121, "bob");
    value.passiveMode = false;
    const QJsonObject object = value.toJson();
    // QJsonObject returns its keys sorted, hence the alphabetical list. privateKeyPath is missing
    // because an absent path is left out, not written as null.
    EXPECT_EQ(object.keys(),
        (QStringList{"authMethod", "host", "id", "initialPath", "name", "passiveMode", "port", "serverProtocol",
            "username", "webBaseURL", "webRootPath"}));
    // The id is written in upper case without braces, although config() parsed it from lower case.
    EXPECT_EQ(object["id"].toString(), "6F1C3A52-8D0E-4B7A-9C21-0E5D4F3B2A19");
    EXPECT_EQ(object["serverProtocol"].toString(), "ftpsExplicit");
    EXPECT_EQ(object["port"].toInteger(), 2121);
    EXPECT_EQ(ServerConfig::fromJson(object), value);

    // Through the text form too, as the shortcuts file stores it.
    const QJsonObject reread = QJsonDocument::fromJson(QJsonDocument(object).toJson()).object();
    EXPECT_EQ(ServerConfig::fromJson(reread), value);

    // With a path present the optional key is written too, which the first value could not show.
    ServerConfig withKey = config(ServerProtocol::sftp, "host", 22, "u", AuthMethod::keyFile, "/home/u/.ssh/id");
    const QJsonObject keyObject = withKey.toJson();
    EXPECT_EQ(keyObject["privateKeyPath"].toString(), "/home/u/.ssh/id");
    EXPECT_EQ(ServerConfig::fromJson(keyObject), withKey);

    // Decoding validates nothing: an empty host and port 0 come back as stored.
    ServerConfig unusable = config(ServerProtocol::sftp, "", 0, "");
    EXPECT_EQ(ServerConfig::fromJson(unusable.toJson()), unusable);
}

// Each case changes a single key of a valid object, so nothing else can explain the refusal.
TEST(ServerConfig, DecodingFailsOnAMissingOrMistypedKey)
{
    const QJsonObject valid = config().toJson();
    // If the untouched object did not decode, every nullopt expected below would prove nothing.
    EXPECT_TRUE(ServerConfig::fromJson(valid).has_value());

    // privateKeyPath is not listed because it is the one key that toJson may leave out.
    const char* requiredKeys[] = {"id", "name", "serverProtocol", "host", "port", "username", "authMethod",
        "initialPath", "passiveMode", "webRootPath", "webBaseURL"};
    for (const char* key : requiredKeys) {
        QJsonObject missing = valid;
        missing.remove(key);
        EXPECT_EQ(ServerConfig::fromJson(missing), std::nullopt) << key;
    }

    struct ReplacedCase {
        const char* key;
        QJsonValue value;
    };
    // Nothing is converted to fit. The text "22" is no port, 22.5 is not rounded and 1 is not
    // true. The id in braces is refused even though QUuid::fromString can read that form, and the
    // one after it ends in g, which is no hex digit. A null name fails, whereas a null
    // privateKeyPath is accepted further down.
    const ReplacedCase invalid[] = {
        {"id", "not-a-uuid"},
        {"id", "{6f1c3a52-8d0e-4b7a-9c21-0e5d4f3b2a19}"},
        {"id", "6f1c3a52-8d0e-4b7a-9c21-0e5d4f3b2a1g"},
        {"serverProtocol", "SFTP"},
        {"authMethod", "Password"},
        {"port", "22"},
        {"port", 22.5},
        {"port", 1e300},                 // beyond any integer: refused, not converted
        {"port", -1e300},
        {"passiveMode", 1},
        {"name", QJsonValue::Null},
        {"privateKeyPath", 5},
    };
    for (const auto& [key, value] : invalid) {
        QJsonObject changed = valid;
        changed.insert(key, value);
        EXPECT_EQ(ServerConfig::fromJson(changed), std::nullopt) << key;
    }

    // Unknown keys are ignored, so an object carrying a setting this code does not know still
    // decodes.
    QJsonObject extra = valid;
    extra.insert("futureKey", true);
    extra.insert("id", "6f1c3a52-8d0e-4b7a-9c21-0e5d4f3b2a19"); // lower case reads too
    extra.insert("privateKeyPath", QJsonValue::Null);            // null reads as absent
    EXPECT_EQ(ServerConfig::fromJson(extra), config());

    // QUuid::fromString returns a null id for unreadable text, so a null result alone cannot mean
    // failure. The all-zero id is well formed and has to decode, while "not-a-uuid" must not.
    QJsonObject nilID = valid;
    nilID.insert("id", "00000000-0000-0000-0000-000000000000");
    ASSERT_TRUE(ServerConfig::fromJson(nilID).has_value());
    EXPECT_TRUE(ServerConfig::fromJson(nilID)->id.isNull());
}

TEST(ServerConfig, EqualityAndHashCoverEveryField)
{
    const ServerConfig base = config();
    ServerConfig edited = base;
    EXPECT_EQ(edited, base);
    // Equal values must hash alike, or a QHash or QSet would not find an entry that is there.
    EXPECT_EQ(qHash(edited), qHash(base));
    edited.webBaseURL += "x";
    EXPECT_NE(edited, base);
    edited = base;
    // base has no key path, and this sets a present but empty one. Both equality and the hash have
    // to tell these apart.
    edited.privateKeyPath = QString();
    EXPECT_NE(edited, base); // an empty key path is not an absent one
    EXPECT_NE(qHash(edited), qHash(base));
}

// Printing tells only whether a secret is present. The text is checked by all three routes,
// description(), the stream operator and GoogleTest's own printer, since a failing assertion would
// otherwise put a password in the test log.
TEST(Credentials, NeverPrintTheirSecrets)
{
    struct PrintCase {
        Credentials credentials;
        QString printed;
    };
    // The same three bullets stand for an empty password and for "hunter2", so the output gives
    // away neither the length nor that a stored password is empty.
    const QString dots = QStringLiteral("\u2022\u2022\u2022");
    const PrintCase cases[] = {
        {{}, "Credentials(password: none, passphrase: none)"},
        {{QString(""), std::nullopt}, "Credentials(password: " + dots + ", passphrase: none)"},
        {{QString("hunter2"), QString("open sesame")}, "Credentials(password: " + dots + ", passphrase: " + dots + ")"},
        {{std::nullopt, QString("open sesame")}, "Credentials(password: none, passphrase: " + dots + ")"},
    };
    for (const auto& [credentials, printed] : cases) {
        EXPECT_EQ(credentials.description(), printed);
        std::ostringstream stream;
        stream << credentials;
        EXPECT_EQ(stream.str(), printed.toStdString());
        // What GoogleTest shows in a failing assertion.
        const std::string shown = testing::PrintToString(credentials);
        EXPECT_EQ(shown, printed.toStdString());
        EXPECT_EQ(shown.find("hunter2"), std::string::npos);
        EXPECT_EQ(shown.find("sesame"), std::string::npos);
    }
}
