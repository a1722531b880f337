/*
 * Checks the rules behind the shortcut list and the server editor as plain functions, with no
 * window involved. Most tests run a table of inputs against expected results; server() builds the
 * configurations they need. The list rules cover the texts, ordering and moves of rows, and the
 * editor rules cover reading a port, choosing the visible rows and wording the problem line. One
 * test works on real files, inside a temporary folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "KestrovaFTP/Views/ServerEditorRules.h"
#include "KestrovaFTP/Views/ShortcutListRules.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

// Starts from defaultNewServer(), so fields not passed here keep the values a new server gets. The
// port is taken as given and not derived from the protocol, which lets a test pair a protocol with
// another one's port. The ordering test relies on each call giving a different id.
ServerConfig server(ServerProtocol serverProtocol, QString host, std::int64_t port, QString username = {},
    QString name = {})
{
    ServerConfig config = ShortcutListRules::defaultNewServer();
    config.serverProtocol = serverProtocol;
    config.host = host;
    config.port = port;
    config.username = username;
    config.name = name;
    return config;
}

} // namespace

// The line is user@host, with the port added only when it differs from the protocol's default: 22
// is left out for SFTP while 2222 is shown. An empty user name on an FTP server reads as
// anonymous.
TEST(ShortcutRow, AddressLineShowsThePortOnlyWhenItIsNotTheProtocolDefault)
{
    const struct {
        ServerConfig config;
        const char* expected;
    } cases[] = {
        {server(ServerProtocol::sftp, "files.example.org", 22, "ann"), "ann@files.example.org"},
        {server(ServerProtocol::sftp, "files.example.org", 2222, "ann"), "ann@files.example.org:2222"},
        {server(ServerProtocol::ftp, "ftp.example.org", 21), "anonymous@ftp.example.org"},
        {server(ServerProtocol::ftpsImplicit, "tls.example.org", 990, "bo"), "bo@tls.example.org"},
        // Port 990 is only the implicit kind's default.
        {server(ServerProtocol::ftpsExplicit, "tls.example.org", 990, "bo"), "bo@tls.example.org:990"},
        {server(ServerProtocol::ftpsExplicit, "tls.example.org", 21, "bo"), "bo@tls.example.org"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(ShortcutListRules::addressLine(item.config), item.expected);
}

// The two FTPS kinds share one pill. Plain FTP alone gets the warning tint and true as the last
// member, and its spoken label and hint say that it is not encrypted.
TEST(ShortcutRow, PillAndAccessibilityTellPlainFtpApart)
{
    using ShortcutListRules::PillTint;
    EXPECT_EQ(ShortcutListRules::pill(ServerProtocol::sftp), (ShortcutListRules::Pill{"SFTP", PillTint::glowCyan, false}));
    EXPECT_EQ(ShortcutListRules::pill(ServerProtocol::ftp), (ShortcutListRules::Pill{"FTP", PillTint::warning, true}));
    EXPECT_EQ(ShortcutListRules::pill(ServerProtocol::ftpsExplicit),
        (ShortcutListRules::Pill{"FTPS", PillTint::nebulaViolet, false}));
    EXPECT_EQ(ShortcutListRules::pill(ServerProtocol::ftpsImplicit),
        (ShortcutListRules::Pill{"FTPS", PillTint::nebulaViolet, false}));

    // Without a name the host serves as the title, so the label speaks it twice.
    const ServerConfig anonymous = server(ServerProtocol::ftp, "ftp.example.org", 21);
    EXPECT_EQ(ShortcutListRules::accessibilityLabel(anonymous),
        "ftp.example.org, FTP (unencrypted), anonymous at ftp.example.org");
    EXPECT_EQ(ShortcutListRules::accessibilityHint(anonymous), "Not encrypted. Double-click to connect.");
    // The spaces around the name are dropped before it is spoken.
    const ServerConfig named = server(ServerProtocol::sftp, "h", 22, "ann", "  Web  ");
    EXPECT_EQ(ShortcutListRules::accessibilityLabel(named), "Web, SFTP (SSH), ann at h");
    EXPECT_EQ(ShortcutListRules::accessibilityHint(named), "Encrypted. Double-click to connect.");
}

// Selection moves by identifier through one flat order, shortcuts first and then the recents that
// are not listed already. Steps stop at the ends and do not wrap.
TEST(ShortcutList, ArrowKeysMoveWithinTheListAndStartFromAnEnd)
{
    const ServerConfig a = server(ServerProtocol::sftp, "a", 22, "u");
    const ServerConfig b = server(ServerProtocol::sftp, "b", 22, "u");
    const ServerConfig recent = server(ServerProtocol::ftp, "r", 21);
    // `b` is also a recent: it is listed once, among the shortcuts.
    const std::vector<QUuid> order = ShortcutListRules::keyboardOrder({a, b}, {b, recent});
    // Asserted, not just expected, because the cases below depend on this order.
    ASSERT_EQ(order, (std::vector<QUuid>{a.id, b.id, recent.id}));

    // An identifier that is not in the order, such as that of a removed server, counts as no
    // selection: +1 enters at the first row and -1 at the last.
    const QUuid gone = QUuid::createUuid();
    const struct {
        std::optional<QUuid> selection;
        int step;
        QUuid expected;
    } cases[] = {
        {std::nullopt, +1, a.id},
        {std::nullopt, -1, recent.id},
        {a.id, -1, a.id},
        {recent.id, +1, recent.id},
        {b.id, +1, recent.id},
        {recent.id, -1, b.id},
        {gone, +1, a.id},
        {gone, -1, recent.id},
    };
    for (const auto& item : cases)
        EXPECT_EQ(ShortcutListRules::moveSelection(order, item.selection, item.step), item.expected);
    // An empty list has no row to enter, even when something is still selected.
    EXPECT_EQ(ShortcutListRules::moveSelection({}, a.id, +1), std::nullopt);
}

// A move up gives index - 1 and a move down gives index + 2. The second fits an insertion position
// counted while the row is still in its old place: in a list of three, row 0 moves down to 2, just
// before the old row 2, and row 1 moves to 3, the end.
TEST(ShortcutList, MoveUpAndDownDestinationsAndTheirEnds)
{
    const struct {
        int index;
        int count;
        // No value means that the row is already at that end; a list of one row has neither move.
        std::optional<int> up;
        std::optional<int> down;
    } cases[] = {
        {0, 1, std::nullopt, std::nullopt},
        {0, 3, std::nullopt, 2},
        {1, 3, 0, 3},
        {2, 3, 1, std::nullopt},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(ShortcutListRules::moveUpDestination(item.index, item.count), item.up) << item.index;
        EXPECT_EQ(ShortcutListRules::moveDownDestination(item.index, item.count), item.down) << item.index;
    }
}

TEST(ShortcutList, DuplicateFooterAndDeleteTitleUseTheDisplayName)
{
    const ServerConfig unnamed = server(ServerProtocol::sftp, "h.example", 22, "ann");
    const ServerConfig copy = ShortcutListRules::duplicate(unnamed);
    // The list tells servers apart by id, so a copy that kept the old one would count as the same
    // entry.
    EXPECT_NE(copy.id, unnamed.id);
    EXPECT_EQ(copy.name, "ann@h.example copy");
    EXPECT_EQ(copy.host, unnamed.host);
    EXPECT_EQ(ShortcutListRules::duplicate(server(ServerProtocol::sftp, "h", 22, "u", " Site ")).name, "Site copy");
    EXPECT_EQ(ShortcutListRules::deleteConfirmationTitle(unnamed), "Delete the shortcut \u201Cann@h.example\u201D?");

    using ShortcutListRules::FooterAction;
    // With nothing selected, the last flag decides whether a new shortcut is offered. With a
    // selection, the middle flag chooses between editing and saving.
    EXPECT_EQ(ShortcutListRules::footerAction(std::nullopt, false, false), FooterAction::none);
    EXPECT_EQ(ShortcutListRules::footerAction(std::nullopt, false, true), FooterAction::newShortcut);
    EXPECT_EQ(ShortcutListRules::footerAction(unnamed, true, true), FooterAction::editAndConnect);
    EXPECT_EQ(ShortcutListRules::footerAction(unnamed, false, true), FooterAction::saveAndConnect);

    const ServerConfig fresh = ShortcutListRules::defaultNewServer();
    EXPECT_EQ(fresh.serverProtocol, ServerProtocol::sftp);
    EXPECT_EQ(fresh.port, 22);
    EXPECT_EQ(fresh.authMethod, AuthMethod::password);
    EXPECT_TRUE(fresh.passiveMode);
    EXPECT_FALSE(fresh.id.isNull());
}

// The text may have one leading sign and leading zeros, but no spaces. The result is not limited
// to valid ports: -1 is read as -1, and problemLine() is what turns it down later.
TEST(ServerEditorRules, PortTextReadsSignedWholeNumbersOnly)
{
    // The last four rows probe the 64-bit limits. Both extremes are read exactly, and one above
    // the maximum gives no value instead of wrapping round.
    const struct {
        const char* text;
        std::optional<std::int64_t> port;
    } cases[] = {
        {"22", 22},
        {"+21", 21},
        {"-1", -1},
        {"0990", 990},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"abc", std::nullopt},
        {" 22", std::nullopt},
        {"22 ", std::nullopt},
        {"2 2", std::nullopt},
        {"++2", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& item : cases)
        EXPECT_EQ(ServerEditorRules::parsePort(QString::fromUtf8(item.text)), item.port) << item.text;
}

// A port moves only when it is the default of the protocol being left, so one the user chose
// survives. From SFTP to FTP, 22 becomes 21 but 2222 stays. 990 also stays when leaving plain FTP,
// since it is the default of another kind.
TEST(ServerEditorRules, ProtocolChangeMovesOnlyADefaultPort)
{
    using P = ServerProtocol;
    const struct {
        P from;
        P to;
        std::int64_t port;
        std::int64_t expected;
    } cases[] = {
        {P::sftp, P::ftp, 22, 21},
        {P::ftp, P::ftpsExplicit, 21, 21},
        {P::ftpsExplicit, P::ftpsImplicit, 21, 990},
        {P::ftpsImplicit, P::sftp, 990, 22},
        {P::sftp, P::ftp, 2222, 2222},
        {P::ftp, P::sftp, 990, 990},
    };
    for (const auto& item : cases)
        EXPECT_EQ(ServerEditorRules::portAfterProtocolChange(item.from, item.to, item.port), item.expected);
}

TEST(ServerEditorRules, KeyMenuListsPrivateKeysOfTheSshFolderInNameOrder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString ssh = home.filePath(".ssh");
    EXPECT_TRUE(ServerEditorRules::sshKeyCandidates(ssh).isEmpty()) << "a missing folder gives no keys";

    // Creates the .ssh folder and, inside it, a folder whose name looks like a key.
    ASSERT_TRUE(QDir().mkpath(ssh + "/id_folder"));
    // The files stay empty, so the name alone decides. It must start with id_, which rules out
    // my_id_rsa, and must not end in .pub. The folder id_folder passes the same test and is listed
    // between the two keys.
    for (const char* name : {"id_rsa", "id_rsa.pub", "id_ed25519", "known_hosts", "config", "my_id_rsa"}) {
        QFile file(ssh + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(ServerEditorRules::sshKeyCandidates(ssh),
        (QStringList{ssh + "/id_ed25519", ssh + "/id_folder", ssh + "/id_rsa"}));

    // A folder the user may not read behaves as an empty one.
    QFile::setPermissions(ssh, QFileDevice::WriteOwner);
    // Root reads folders whatever their permissions say, so the check would not hold for that
    // user.
    if (::geteuid() != 0)
        EXPECT_TRUE(ServerEditorRules::sshKeyCandidates(ssh).isEmpty());
    // Gives access back, so that the temporary folder can be emptied and removed when home goes
    // out of scope.
    QFile::setPermissions(ssh, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// One request is reused with a flag changed at a time. Quick connect is decided first: with both
// flags set the title is "Quick Connect", not "New Shortcut".
TEST(ServerEditorRules, ModeDecidesTitleButtonsAndLookup)
{
    using Mode = ServerEditorRules::Mode;
    ServerEditorRequest request;
    request.isNew = true;
    request.isQuickConnect = true;
    EXPECT_EQ(ServerEditorRules::mode(request), (Mode{"Quick Connect", false, true, false, false}));
    request.isQuickConnect = false;
    EXPECT_EQ(ServerEditorRules::mode(request), (Mode{"New Shortcut", true, false, false, true}));
    request.isNew = false;
    EXPECT_EQ(ServerEditorRules::mode(request), (Mode{"Edit Shortcut", true, false, true, true}));
}

// The two flags are passed as opposites here: true, false shows the name and web fields, while
// false, true hides those and shows the save-as-shortcut row.
TEST(ServerEditorRules, RowsFollowProtocolMethodAndSaving)
{
    ServerConfig config = ShortcutListRules::defaultNewServer();
    auto rows = ServerEditorRules::rows(config, true, false);
    EXPECT_TRUE(rows.name && rows.webFields && rows.authMethod && rows.password);
    EXPECT_FALSE(rows.plainFtpWarning || rows.passiveMode || rows.privateKey || rows.agentNote || rows.saveAsShortcut);

    // The same config is carried on from step to step, so only the method changes here. A key file
    // swaps the password row for the key and its passphrase.
    config.authMethod = AuthMethod::keyFile;
    rows = ServerEditorRules::rows(config, false, true);
    EXPECT_TRUE(rows.privateKey && rows.keyPassphrase && rows.saveAsShortcut);
    EXPECT_FALSE(rows.password || rows.name || rows.webFields);

    config.authMethod = AuthMethod::agent;
    rows = ServerEditorRules::rows(config, true, false);
    EXPECT_TRUE(rows.agentNote);
    EXPECT_FALSE(rows.password || rows.privateKey);

    // The FTP kinds always ask for a password, whatever method was left behind.
    config.serverProtocol = ServerProtocol::ftp;
    // The method is still agent at this point, yet the password row shows and the agent note does
    // not: the protocol is considered before the method.
    rows = ServerEditorRules::rows(config, true, false);
    EXPECT_TRUE(rows.plainFtpWarning && rows.passiveMode && rows.password);
    EXPECT_FALSE(rows.authMethod || rows.agentNote);
    EXPECT_EQ(ServerEditorRules::subtitle(ServerProtocol::ftp), "Unencrypted connection");
    EXPECT_EQ(ServerEditorRules::subtitle(ServerProtocol::ftpsExplicit), "Encrypted connection");
    EXPECT_EQ(ServerEditorRules::userNamePlaceholder(ServerProtocol::ftpsImplicit), "Leave empty for anonymous");
    // SFTP needs a user name, where the FTP kinds can fall back to anonymous.
    EXPECT_EQ(ServerEditorRules::userNamePlaceholder(ServerProtocol::sftp), "Required");
}

TEST(ServerEditorRules, ProblemLineWaitsForAHostButKeepsACommitError)
{
    ServerConfig config = ShortcutListRules::defaultNewServer();
    // A field left empty draws no complaint, so an editor that has just opened looks calm. Spaces
    // count as input, and since trimming leaves nothing of them, the message appears.
    EXPECT_EQ(ServerEditorRules::problemLine(std::nullopt, config), std::nullopt) << "empty Server field";
    config.host = "  ";
    // The user name is missing as well, but only one problem is shown and the address comes first.
    EXPECT_EQ(ServerEditorRules::problemLine(std::nullopt, config), "Enter the server address.");
    config.host = "h.example";
    EXPECT_EQ(ServerEditorRules::problemLine(std::nullopt, config), "Enter a user name.");
    config.username = "ann";
    EXPECT_EQ(ServerEditorRules::problemLine(std::nullopt, config), std::nullopt);
    config.port = -1;
    EXPECT_EQ(ServerEditorRules::problemLine(std::nullopt, config), "The port must be between 1 and 65535.");
    // The port is still -1, so this shows that the commit error takes the place of the validation
    // message.
    EXPECT_EQ(ServerEditorRules::problemLine(QString("Keyring: locked"), config), "Keyring: locked");
    EXPECT_EQ(ServerEditorRules::trimmedHost(" \th.example\t "), "h.example");
}
