/*
 * Checks the choices behind the file browser window as plain values, with no widget created: small
 * in-memory RemoteItem and ServerConfig values go into free-standing functions, and the returned
 * texts, flags and item lists are compared with literals. The three helpers build items without a
 * server, and nearly every test runs a table of cases through one decision. One rule recurs across
 * menus, toolbar, icons, delete texts and keys: a link whose target is a folder is treated as a
 * folder, other links mostly as files. Expected strings are the exact wording users see, so
 * changing a text means changing it here too.
 */
#include <gtest/gtest.h>

#include <limits>

#include "KestrovaFTP/Models/ItemDisplay.h"
#include "KestrovaFTP/Views/BrowserMenus.h"
#include "KestrovaFTP/Views/BrowserStatusTexts.h"
#include "KestrovaFTP/Views/FileTableTexts.h"
#include "KestrovaFTP/Views/PromptTexts.h"
#include "KestrovaFTP/Views/TableGestures.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

// Builds a plain file whose name comes from its path, so tests give only the path. The size
// defaults to 10, and std::nullopt stands for a size the server did not report. Permissions and
// date stay unset, which the cell tests rely on for their unknown-value checks.
RemoteItem file(const QString& path, std::optional<std::uint64_t> size = 10)
{
    RemoteItem item;
    item.path = path;
    // Section -1 counts from the end, so "/report.tar.gz" gives "report.tar.gz". A path ending in
    // a slash would give an empty name, so callers pass paths without one.
    item.name = path.section(QLatin1Char('/'), -1);
    item.kind = RemoteItem::Kind::file;
    item.size = size;
    return item;
}

// Carries a real size on purpose: when the size cell shows "--" for a folder, that must come from
// the kind, not from a missing value.
RemoteItem folder(const QString& path)
{
    RemoteItem item = file(path, 4096);
    item.kind = RemoteItem::Kind::directory;
    return item;
}

// Keeps the size of 10 from file(), so a link to a folder that shows no size does so because of
// where it points. Both values of toFolder have the same kind; only linkPointsToDirectory tells
// them apart.
RemoteItem link(const QString& path, bool toFolder)
{
    RemoteItem item = file(path);
    item.kind = RemoteItem::Kind::symlink;
    item.linkPointsToDirectory = toFolder;
    return item;
}

} // namespace

// The hidden count is listed minus visible, and it appears only while no filter is typed. With 5
// visible of 8 listed that gives "3 hidden".
TEST(StatusSummary, CountsVisibleSelectedAndHidden)
{
    struct Case {
        // The order matters because the cases fill these three by position, and all are the same
        // type: swapping visible and listed would still compile.
        std::int64_t visible, listed, selected;
        QString filter;
        QString expected;
    };
    // Parts that would read zero are left out, so nothing selected and nothing hidden leaves just
    // the item count. The singular is for exactly 1, while 0 takes the plural. The last case pins
    // that large counts get no digit grouping.
    const Case cases[] = {
        {0, 0, 0, {}, QStringLiteral("0 items")},
        {1, 1, 0, {}, QStringLiteral("1 item")},
        {5, 8, 2, {}, QStringLiteral("5 items · 2 selected · 3 hidden")},
        // A typed filter hides items too; those are not reported as hidden.
        {5, 8, 2, QStringLiteral("a"), QStringLiteral("5 items · 2 selected")},
        // The filter is tested as typed: blanks count as a filter.
        {5, 8, 0, QStringLiteral(" "), QStringLiteral("5 items")},
        {1, 2, 1, {}, QStringLiteral("1 item · 1 selected · 1 hidden")},
        {100000, 100000, 0, {}, QStringLiteral("100000 items")},
    };
    // The cases have no names, so the expected text is printed to identify a failing one.
    for (const Case& c : cases)
        EXPECT_EQ(BrowserStatusTexts::summary(c.visible, c.listed, c.selected, c.filter), c.expected)
            << c.expected.toStdString();
}

// Crumbs run from the root down to the current folder, each carrying the full path to go to. The
// two closing booleans flip together: true then false for the current folder, false then true for
// each folder above it.
TEST(LocationCrumbs, RootIsTheHostAndOnlyTheCurrentFolderIsDisabled)
{
    using Crumb = BrowserStatusTexts::Crumb;
    // At the root there is a single crumb, which is both the host entry and the current folder. It
    // therefore keeps the "Top level" text but takes the current folder's help and flags.
    const auto root = BrowserStatusTexts::crumbs(QStringLiteral("/"), QStringLiteral("example.org"));
    // ASSERT stops the test here, because indexing a shorter result below would read past its end.
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0],
        (Crumb{QStringLiteral("/"), QStringLiteral("example.org"), QStringLiteral("Top level"),
            QStringLiteral("Current folder"), true, false}));

    // "/a/b" yields three crumbs with growing paths: "/", "/a" and "/a/b". Labels are the last
    // path part, except for the root, which shows the host.
    const auto deep = BrowserStatusTexts::crumbs(QStringLiteral("/a/b"), QStringLiteral("example.org"));
    ASSERT_EQ(deep.size(), 3u);
    EXPECT_EQ(deep[0],
        (Crumb{QStringLiteral("/"), QStringLiteral("example.org"), QStringLiteral("Top level"),
            QStringLiteral("Go to this folder"), false, true}));
    EXPECT_EQ(deep[1],
        (Crumb{QStringLiteral("/a"), QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("Go to this folder"),
            false, true}));
    EXPECT_EQ(deep[2],
        (Crumb{QStringLiteral("/a/b"), QStringLiteral("b"), QStringLiteral("b"), QStringLiteral("Current folder"),
            true, false}));
}

// Covers text, tint and icon for four protocols. Both TLS variants and SFTP share the success tint
// and differ only in wording.
TEST(SecurityPill, NamesTheProtocolAndWarnsOnlyForPlainFtp)
{
    using Tint = BrowserStatusTexts::SecurityPill::Tint;
    struct Case {
        ServerProtocol serverProtocol;
        QString text;
        Tint tint;
    };
    // A protocol added to ServerProtocol needs a row here, as the table is written out by hand and
    // does not fail by itself when one is missing.
    const Case cases[] = {
        {ServerProtocol::sftp, QStringLiteral("SFTP (SSH) · Encrypted"), Tint::success},
        {ServerProtocol::ftp, QStringLiteral("FTP · Not encrypted"), Tint::warning},
        {ServerProtocol::ftpsExplicit, QStringLiteral("FTP with TLS (explicit) · Encrypted"), Tint::success},
        {ServerProtocol::ftpsImplicit, QStringLiteral("FTP with TLS (implicit) · Encrypted"), Tint::success},
    };
    for (const Case& c : cases) {
        const auto pill = BrowserStatusTexts::securityPill(c.serverProtocol);
        EXPECT_EQ(pill.text, c.text);
        EXPECT_EQ(pill.tint, c.tint);
        // The expected icon is derived from the expected tint, so the two must change together:
        // warning goes with "changes-allow", success with "changes-prevent".
        EXPECT_EQ(pill.iconName,
            c.tint == Tint::warning ? QStringLiteral("changes-allow") : QStringLiteral("changes-prevent"));
    }
    EXPECT_EQ(BrowserStatusTexts::transfersButtonText(1), QStringLiteral("1 transfer"));
    EXPECT_EQ(BrowserStatusTexts::transfersButtonText(3), QStringLiteral("3 transfers"));
}

// The order is the reverse of the crumbs: "/a/b" gives "/a/b", "/a", "/". The root is labelled "/"
// here, where the crumbs show the host name.
TEST(FolderMenu, ListsTheCurrentFolderFirstAndTheRootLast)
{
    using Entry = BrowserMenus::FolderMenuEntry;
    EXPECT_EQ(BrowserMenus::folderMenuEntries(QStringLiteral("/")), (std::vector<Entry>{{"/", "/"}}));
    EXPECT_EQ(BrowserMenus::folderMenuEntries(QStringLiteral("/a/b")),
        (std::vector<Entry>{{"/a/b", "b"}, {"/a", "a"}, {"/", "/"}}));
    // A name with characters that look like markup or accelerators is shown as it is.
    EXPECT_EQ(BrowserMenus::folderMenuEntries(QStringLiteral("/R&D")), (std::vector<Entry>{{"/R&D", "R&D"}, {"/", "/"}}));
}

// The menu depends on how many items are selected and, for a single one, on whether it acts as a
// folder. Comparing whole action lists pins the order and the separators as well as the presence
// of each entry.
TEST(ContextMenu, EntriesForNoneOneFolderOneFileAndSeveral)
{
    using Action = BrowserMenus::ContextAction;
    // Reduces entries to their actions, so the table below stays independent of titles. Titles and
    // the destructive flag are checked separately at the end.
    auto actions = [](const std::vector<RemoteItem>& items) {
        std::vector<Action> result;
        for (const auto& entry : BrowserMenus::contextMenuEntries(items))
            result.push_back(entry.action);
        return result;
    };
    const std::vector<Action> background{Action::newFolder, Action::uploadFiles, Action::refresh};
    // Differs from the file list below in two entries: a folder has neither editExternally nor
    // quickLook.
    const std::vector<Action> oneFolder{Action::open, Action::download, Action::downloadTo, Action::separator,
        Action::getInfo, Action::rename, Action::copyWebAddress, Action::separator, Action::deleteItems};
    const std::vector<Action> oneFile{Action::open, Action::editExternally, Action::quickLook, Action::download,
        Action::downloadTo, Action::separator, Action::getInfo, Action::rename, Action::copyWebAddress,
        Action::separator, Action::deleteItems};
    // Open, rename and copyWebAddress are absent here, while downloading, getInfo and deleting
    // apply to the whole selection.
    const std::vector<Action> several{
        Action::download, Action::downloadTo, Action::separator, Action::getInfo, Action::separator, Action::deleteItems};

    struct Case {
        const char* name;
        std::vector<RemoteItem> items;
        std::vector<Action> expected;
    };
    // An empty selection stands for a click on the background. The mixed case shows that one
    // folder among several items does not change the list for several.
    const Case cases[] = {
        {"background", {}, background},
        {"one folder", {folder("/a")}, oneFolder},
        {"link to a folder counts as a folder", {link("/l", true)}, oneFolder},
        {"one file", {file("/f.txt")}, oneFile},
        {"link to a file counts as a file", {link("/l", false)}, oneFile},
        {"a file and a folder", {file("/f"), folder("/d")}, several},
    };
    for (const Case& c : cases)
        EXPECT_EQ(actions(c.items), c.expected) << c.name;

    // Relies on the order checked above: for one file, index 1 is editExternally and the last
    // entry is deleteItems. Moving an entry in the menu means adjusting this index.
    const auto entries = BrowserMenus::contextMenuEntries({file("/f.txt")});
    EXPECT_EQ(entries.back().title, QStringLiteral("Delete…"));
    EXPECT_TRUE(entries.back().destructive);
    EXPECT_EQ(entries[1].title, QStringLiteral("Edit with External Editor"));
}

// Paths are matched against the current listing, so a path that vanished between the click and the
// lookup drops out instead of producing an item.
TEST(ContextMenu, ClickedPathsThatAreNoLongerListedAreIgnored)
{
    const std::vector<RemoteItem> listing{file("/a"), folder("/b"), file("/c")};
    // Three paths go in and two items come out: "/gone" has no match, and "/c" and "/a" return as
    // "/a", "/c".
    const auto items = BrowserMenus::itemsForPaths(listing, {"/c", "/gone", "/a"});
    ASSERT_EQ(items.size(), 2u);
    // Listing order, not click order.
    EXPECT_EQ(items[0].path, QStringLiteral("/a"));
    EXPECT_EQ(items[1].path, QStringLiteral("/c"));
    // When no path matches, the result is empty, which contextMenuEntries answers with the
    // background menu.
    EXPECT_TRUE(BrowserMenus::itemsForPaths(listing, {"/gone"}).empty());
}

// Selection rules are tested by table first; history, path, transfers and help texts follow with
// two hand-filled inputs. The two groups are separate because the table leaves everything but the
// selection at its defaults.
TEST(Toolbar, EnableRulesFollowHistoryPathAndSelection)
{
    struct Case {
        const char* name;
        std::vector<RemoteItem> selected;
        bool download, edit, info;
    };
    // Download and info need at least one item. Edit needs exactly one that does not act as a
    // folder, so two files turn it off although each could be edited alone.
    const Case cases[] = {
        {"nothing", {}, false, false, false},
        {"one folder", {folder("/d")}, true, false, true},
        {"one file", {file("/f")}, true, true, true},
        {"one link to a file", {link("/l", false)}, true, true, true},
        {"one link to a folder", {link("/l", true)}, true, false, true},
        {"two files", {file("/f"), file("/g")}, true, false, true},
    };
    for (const Case& c : cases) {
        // Fresh inputs for each case, so no selection carries over from the one before.
        BrowserMenus::ToolbarInputs inputs;
        inputs.selectedItems = c.selected;
        const auto state = BrowserMenus::toolbarState(inputs);
        EXPECT_EQ(state.downloadEnabled, c.download) << c.name;
        EXPECT_EQ(state.editEnabled, c.edit) << c.name;
        EXPECT_EQ(state.getInfoEnabled, c.info) << c.name;
    }

    // The path and history are left at their defaults, which toolbarState must treat as the root
    // with nowhere to go back or forward. The folder name is set because it becomes part of the
    // download help.
    BrowserMenus::ToolbarInputs root;
    root.downloadFolderName = QStringLiteral("Downloads");
    const auto atRoot = BrowserMenus::toolbarState(root);
    EXPECT_FALSE(atRoot.backEnabled);
    EXPECT_FALSE(atRoot.forwardEnabled);
    EXPECT_FALSE(atRoot.enclosingFolderEnabled);
    EXPECT_FALSE(atRoot.transfersActive);
    EXPECT_EQ(atRoot.downloadHelp, QStringLiteral("Download the selection to Downloads"));
    EXPECT_EQ(atRoot.transcriptHelp, QStringLiteral("Show the transcript of commands and replies"));

    // Sets each input the first block left alone, so every flag checked there must now turn on.
    // The transcript help also flips from "Show" to "Hide", because it describes what the next
    // click does.
    BrowserMenus::ToolbarInputs deep;
    deep.path = QStringLiteral("/a");
    deep.hasBack = true;
    deep.hasForward = true;
    deep.transcriptShown = true;
    deep.activeTransfers = 1;
    const auto inFolder = BrowserMenus::toolbarState(deep);
    EXPECT_TRUE(inFolder.backEnabled);
    EXPECT_TRUE(inFolder.forwardEnabled);
    EXPECT_TRUE(inFolder.enclosingFolderEnabled);
    EXPECT_TRUE(inFolder.transfersActive);
    EXPECT_EQ(inFolder.transcriptHelp, QStringLiteral("Hide the transcript"));
}

// One function serves four trust errors plus a fallback. The changed flag separates a first
// meeting from a different identity than before, and the title goes with it.
TEST(TrustPromptTexts, EachErrorHasItsWordsAndFingerprints)
{
    using Block = PromptTexts::FingerprintBlock;
    const QString host = QStringLiteral("files.example.org");
    // The two keys differ in algorithm as well as fingerprint, so a mix-up of old and new shows in
    // both the label and the value.
    const HostKeyInfo oldKey{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:old")};
    const HostKeyInfo newKey{QStringLiteral("ecdsa-sha2-nistp256"), QStringLiteral("SHA256:new")};
    const CertificateInfo certificate{
        QStringLiteral("CN=files"), QStringLiteral("SHA256:AB:CD"), QStringLiteral("self-signed certificate")};

    // The fingerprint block is labelled with the key's algorithm: "ssh-ed25519" becomes
    // "ssh-ed25519 key". Only the start of the explanation is pinned, which leaves the rest free
    // to be reworded.
    const auto unknown = PromptTexts::trustTexts(RemoteError::hostKeyUnknown(oldKey), host);
    EXPECT_FALSE(unknown.changed);
    EXPECT_EQ(unknown.title, QStringLiteral("Is this the right server?"));
    EXPECT_TRUE(unknown.explanation.startsWith(QStringLiteral("This is your first connection to files.example.org. ")));
    EXPECT_EQ(unknown.fingerprints, (std::vector<Block>{{"ssh-ed25519 key", "SHA256:old"}}));

    // For a changed key both fingerprints are returned, the old one first, so the user can compare
    // them. The confirmation title names the host again.
    const auto changedKey = PromptTexts::trustTexts(RemoteError::hostKeyChanged(oldKey, newKey), host);
    EXPECT_TRUE(changedKey.changed);
    EXPECT_EQ(changedKey.title, QStringLiteral("Warning: the server's identity has changed"));
    EXPECT_EQ(changedKey.fingerprints,
        (std::vector<Block>{{"Trusted before (ssh-ed25519)", "SHA256:old"},
            {"Presented now (ecdsa-sha2-nistp256)", "SHA256:new"}}));
    EXPECT_EQ(changedKey.confirmationTitle, QStringLiteral("Trust the new identity of files.example.org?"));

    // The certificate's verdict text is placed inside the explanation after a colon, and its
    // subject goes into the block's label.
    const auto untrusted = PromptTexts::trustTexts(RemoteError::certificateUntrusted(certificate), host);
    EXPECT_FALSE(untrusted.changed);
    EXPECT_TRUE(untrusted.explanation.startsWith(
        QStringLiteral("The system doesn't trust this server's certificate: self-signed certificate. This is common")));
    EXPECT_EQ(untrusted.fingerprints, (std::vector<Block>{{"Certificate for “CN=files”", "SHA256:AB:CD"}}));

    // The earlier certificate is known only by its fingerprint string, so its block has no
    // subject, while the new one is labelled with "CN=files".
    const auto changedCertificate
        = PromptTexts::trustTexts(RemoteError::certificateChanged(QStringLiteral("SHA256:00"), certificate), host);
    EXPECT_TRUE(changedCertificate.changed);
    EXPECT_EQ(changedCertificate.explanation,
        QStringLiteral("The certificate differs from the one you accepted before, and the system doesn't trust the "
                       "new one (self-signed certificate). Nothing was sent."));
    EXPECT_EQ(changedCertificate.fingerprints,
        (std::vector<Block>{{"Accepted before", "SHA256:00"}, {"Presented now (“CN=files”)", "SHA256:AB:CD"}}));

    // An error that has nothing to do with trust still gives usable texts: the first-connection
    // title, the error's own description and no fingerprints.
    const auto other = PromptTexts::trustTexts(RemoteError::timedOut(), host);
    EXPECT_FALSE(other.changed);
    EXPECT_EQ(other.title, QStringLiteral("Is this the right server?"));
    EXPECT_EQ(other.explanation, RemoteError::timedOut().errorDescription());
    EXPECT_TRUE(other.fingerprints.empty());
}

// The verdict is free text that may or may not bring its own full stop, and it is followed by
// another sentence.
TEST(TrustPromptTexts, CertificateVerdictEndsWithExactlyOnePeriod)
{
    struct Case {
        QString verdict;
        QString expectedPart;
    };
    // "expired" gains a period and "expired." keeps the one it has, so both read "certificate:
    // expired. This". An empty verdict must not fail and leaves the period standing alone.
    const Case cases[] = {
        {QStringLiteral("expired"), QStringLiteral("certificate: expired. This")},
        {QStringLiteral("expired."), QStringLiteral("certificate: expired. This")},
        {QString(), QStringLiteral("certificate: . This")},
    };
    for (const Case& c : cases) {
        const CertificateInfo info{QStringLiteral("CN=x"), QStringLiteral("SHA256:11"), c.verdict};
        const auto texts = PromptTexts::trustTexts(RemoteError::certificateUntrusted(info), QStringLiteral("h"));
        EXPECT_TRUE(texts.explanation.contains(c.expectedPart)) << texts.explanation.toStdString();
    }
}

// The first field says whether a key passphrase is asked for. It switches the title, the detail
// line and the field label together.
TEST(PasswordPromptTexts, PasswordOrPassphraseByServer)
{
    ServerConfig ftp;
    ftp.serverProtocol = ServerProtocol::ftp;
    // The blanks around the name are there to be trimmed: "  Shop  " has to appear as "Shop" in
    // the title.
    ftp.name = QStringLiteral("  Shop  ");
    ftp.username = QStringLiteral("ann");
    ftp.host = QStringLiteral("ftp.example.org");
    EXPECT_EQ(PromptTexts::passwordTexts(ftp),
        (PromptTexts::PasswordTexts{false, "Sign in to Shop", "ann@ftp.example.org", "Password"}));

    // With no name the title falls back to the host. An empty user name leaves the "@" in place,
    // so the detail line reads "@ftp.example.org".
    ServerConfig anonymous = ftp;
    anonymous.name.clear();
    anonymous.username.clear();
    EXPECT_EQ(PromptTexts::passwordTexts(anonymous),
        (PromptTexts::PasswordTexts{false, "Sign in to ftp.example.org", "@ftp.example.org", "Password"}));

    // Copied from ftp, so the name and user are still set. The expected texts show that a key file
    // takes precedence over them: the detail line is the key's path.
    ServerConfig key = ftp;
    key.serverProtocol = ServerProtocol::sftp;
    key.authMethod = AuthMethod::keyFile;
    key.privateKeyPath = QStringLiteral("/home/ann/.ssh/id_ed25519");
    EXPECT_EQ(PromptTexts::passwordTexts(key),
        (PromptTexts::PasswordTexts{true, "Unlock your key", "/home/ann/.ssh/id_ed25519", "Passphrase"}));

    // An empty password cannot be submitted but an empty passphrase can. A single blank counts as
    // a password, since secrets are not trimmed.
    EXPECT_FALSE(PromptTexts::canSubmitSecret(false, QString()));
    EXPECT_TRUE(PromptTexts::canSubmitSecret(false, QStringLiteral(" ")));
    EXPECT_TRUE(PromptTexts::canSubmitSecret(true, QString()));
}

// The title follows the number of items, and the message follows both the number and whether a
// single item acts as a folder.
TEST(DeleteConfirmation, TitleAndMessageFollowTheSelection)
{
    struct Case {
        const char* name;
        std::vector<RemoteItem> selected;
        QString title;
        QString message;
    };
    // The messages differ in "it" or "them" and in the warning about folder contents, so a wrong
    // choice between them shows up as a plain text difference.
    const QString shortMessage = QStringLiteral("This deletes it on the server permanently. It can't be undone.");
    const QString longIt = QStringLiteral(
        "This deletes it on the server permanently, including everything inside folders. It can't be undone.");
    const QString longThem = QStringLiteral(
        "This deletes them on the server permanently, including everything inside folders. It can't be undone.");
    // A single item is named, several are counted. A link to a folder gets the longer warning just
    // as a folder does. An empty selection is worded as a plural: "Delete 0 items".
    const Case cases[] = {
        {"one file", {file("/a.txt")}, QStringLiteral("Delete “a.txt” from the server?"), shortMessage},
        {"one folder", {folder("/d")}, QStringLiteral("Delete “d” from the server?"), longIt},
        {"one link to a folder", {link("/l", true)}, QStringLiteral("Delete “l” from the server?"), longIt},
        {"three items", {file("/a"), file("/b"), folder("/c")}, QStringLiteral("Delete 3 items from the server?"),
            longThem},
        {"nothing left", {}, QStringLiteral("Delete 0 items from the server?"), longThem},
    };
    for (const Case& c : cases) {
        const auto confirmation = PromptTexts::deleteConfirmation(c.selected);
        EXPECT_EQ(confirmation.title, c.title) << c.name;
        EXPECT_EQ(confirmation.message, c.message) << c.name;
    }
}

// No answer is std::nullopt and not an empty string, so a caller can tell that there is nothing to
// commit.
TEST(NameSheetAnswer, TrimsBlanksAndTabsButKeepsInnerSpacesAndLineBreaks)
{
    struct Case {
        QString typed;
        std::optional<QString> answer;
    };
    // The no-break space and the em space are trimmed like ordinary blanks. A line break at the
    // end stays part of the name, so replacing this with QString::trimmed(), which strips line
    // breaks too, would fail the last case.
    const Case cases[] = {
        {QStringLiteral("  my folder\t"), QStringLiteral("my folder")},
        {QStringLiteral(" \t "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("\u00a0name\u2003"), QStringLiteral("name")},
        {QStringLiteral("name\n"), QStringLiteral("name\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PromptTexts::nameSheetAnswer(c.typed), c.answer) << c.typed.toStdString();
}

// Covers the text of each column, with the stress on values that are missing or out of the
// ordinary range.
TEST(FileTableCells, SizesKindsAndPermissions)
{
    // Three different reasons lead to the same "--": a folder, an unknown size and a link to a
    // folder. The first and third have a size set, so the kind has to be checked before the size.
    EXPECT_EQ(FileTableTexts::sizeText(folder("/d")), QStringLiteral("--"));
    EXPECT_EQ(FileTableTexts::sizeText(file("/f", std::nullopt)), QStringLiteral("--"));
    EXPECT_EQ(FileTableTexts::sizeText(link("/l", true)), QStringLiteral("--"));
    // Compared with ItemDisplay::byteCount and not with a literal, so the test does not depend on
    // how that function formats 1500.
    EXPECT_EQ(FileTableTexts::sizeText(file("/f", 1500)), ItemDisplay::byteCount(1500));
    // The largest unsigned size is shown as the largest signed one, without overflow.
    EXPECT_EQ(FileTableTexts::sizeText(file("/f", std::numeric_limits<std::uint64_t>::max())),
        ItemDisplay::byteCount(static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())));
    // Guards the comparison above, which would also hold if both sides were empty.
    EXPECT_FALSE(FileTableTexts::sizeText(file("/f", std::numeric_limits<std::uint64_t>::max())).isEmpty());

    struct KindCase {
        RemoteItem item;
        QString kind;
    };
    RemoteItem other = file("/p");
    other.kind = RemoteItem::Kind::other;
    // The kind comes from the last extension in capitals: "report.tar.gz" gives "GZ file", not
    // "TAR.GZ". A name without a dot is a "Document".
    const KindCase kinds[] = {
        {file("/report.tar.gz"), QStringLiteral("GZ file")},
        {file("/README"), QStringLiteral("Document")},
        {folder("/d"), QStringLiteral("Folder")},
        {link("/l", true), QStringLiteral("Link to folder")},
        {link("/l", false), QStringLiteral("Link")},
        {other, QStringLiteral("Other")},
    };
    for (const KindCase& c : kinds)
        EXPECT_EQ(FileTableTexts::kindText(c.item), c.kind);

    RemoteItem withMode = file("/x");
    // The leading zero makes this an octal literal. 755 reads rwx, r-x, r-x, and the 4 in front is
    // the setuid bit, which turns the owner's x into s: "rwsr-xr-x".
    withMode.permissions = 04755;
    EXPECT_EQ(FileTableTexts::permissionsText(withMode), QStringLiteral("rwsr-xr-x"));
    EXPECT_EQ(FileTableTexts::permissionsAccessibleText(withMode), QStringLiteral("Permissions 4755"));
    // The spoken form has four octal digits, so 0644 keeps its leading zero and has the same
    // length as 4755.
    withMode.permissions = 0644;
    EXPECT_EQ(FileTableTexts::permissionsAccessibleText(withMode), QStringLiteral("Permissions 0644"));
    // With no permissions the visible cell stays blank, but the accessible text says "unknown", so
    // a screen reader has something to announce.
    EXPECT_EQ(FileTableTexts::permissionsText(file("/y")), QString());
    EXPECT_EQ(FileTableTexts::permissionsAccessibleText(file("/y")), QStringLiteral("Permissions unknown"));
    EXPECT_EQ(FileTableTexts::dateText(file("/y")), QStringLiteral("--"));
}

// The second value is true only for a link to a folder, and the third for anything that acts as a
// folder. A link to a folder therefore shares the "folder" icon name and differs from a real
// folder only in the second value.
TEST(FileTableCells, IconsByKind)
{
    using Icon = FileTableTexts::ItemIcon;
    RemoteItem other = file("/p");
    other.kind = RemoteItem::Kind::other;
    EXPECT_EQ(FileTableTexts::itemIcon(file("/f")), (Icon{"text-x-generic", false, false}));
    EXPECT_EQ(FileTableTexts::itemIcon(folder("/d")), (Icon{"folder", false, true}));
    EXPECT_EQ(FileTableTexts::itemIcon(link("/l", true)), (Icon{"folder", true, true}));
    EXPECT_EQ(FileTableTexts::itemIcon(link("/l", false)), (Icon{"emblem-symbolic-link", false, false}));
    EXPECT_EQ(FileTableTexts::itemIcon(other), (Icon{"dialog-question", false, false}));
}

// The empty text depends on why nothing is shown: the folder has no items, or the filter matches
// none. In the second case the message repeats the filter.
TEST(FileTableOverlay, EmptyStateAndDropTexts)
{
    EXPECT_EQ(FileTableTexts::emptyState(QString()).title, QStringLiteral("This folder is empty"));
    EXPECT_EQ(FileTableTexts::emptyState(QString()).message,
        QStringLiteral("Drag files here from the file manager to upload them."));
    EXPECT_EQ(FileTableTexts::emptyState(QStringLiteral("abc")).title, QStringLiteral("No matches"));
    EXPECT_EQ(FileTableTexts::emptyState(QStringLiteral("abc")).message, QStringLiteral("Nothing here matches “abc”."));
    // Blanks are a filter as typed.
    EXPECT_EQ(FileTableTexts::emptyState(QStringLiteral("  ")).title, QStringLiteral("No matches"));
    // The drop text uses just the last part of the path, "/var/www" giving "www". The root has no
    // such part and is written as "/".
    EXPECT_EQ(FileTableTexts::dropHighlightText(QStringLiteral("/")), QStringLiteral("Drop to upload to /"));
    EXPECT_EQ(FileTableTexts::dropHighlightText(QStringLiteral("/var/www")), QStringLiteral("Drop to upload to www"));
}

// The result has two outcomes, an optional item to open and a list to download, and each case here
// fills at most one of them.
TEST(TableGestures, DoubleClickOpensOneAndDownloadsSeveral)
{
    const std::vector<RemoteItem> listing{folder("/d"), file("/a"), file("/b")};
    const auto one = TableGestures::primaryAction(listing, {"/d"});
    // Must stop here on failure, because the next line dereferences the optional.
    ASSERT_TRUE(one.open);
    EXPECT_EQ(one.open->path, QStringLiteral("/d"));
    EXPECT_TRUE(one.download.empty());

    // Several paths: downloads in listing order, folders included.
    const auto several = TableGestures::primaryAction(listing, {"/b", "/d", "/a"});
    // Clicked as b, d, a but downloaded as d, a, b, so index 0 is the folder and index 2 is "/b".
    // Several items open nothing, even with a folder among them.
    EXPECT_FALSE(several.open);
    ASSERT_EQ(several.download.size(), 3u);
    EXPECT_EQ(several.download[0].path, QStringLiteral("/d"));
    EXPECT_EQ(several.download[2].path, QStringLiteral("/b"));

    // A path that is no longer listed opens nothing.
    const auto gone = TableGestures::primaryAction(listing, {"/gone"});
    EXPECT_FALSE(gone.open);
    EXPECT_TRUE(gone.download.empty());
}

// The two keys choose differently: Space takes the first selected item if it is not a folder,
// while Return needs exactly one item and accepts a folder.
TEST(TableGestures, SpaceAndReturnTargets)
{
    EXPECT_FALSE(TableGestures::spaceKeyTarget({}));
    // A folder in front yields no target, although a file follows. The next check reverses the
    // order and gets the file, which shows that only the first item decides.
    EXPECT_FALSE(TableGestures::spaceKeyTarget({folder("/d"), file("/f")}));
    EXPECT_EQ(TableGestures::spaceKeyTarget({file("/f"), folder("/d")})->path, QStringLiteral("/f"));
    EXPECT_FALSE(TableGestures::spaceKeyTarget({link("/l", true)}));

    EXPECT_FALSE(TableGestures::returnKeyTarget({}));
    EXPECT_FALSE(TableGestures::returnKeyTarget({file("/a"), file("/b")}));
    EXPECT_EQ(TableGestures::returnKeyTarget({folder("/d")})->path, QStringLiteral("/d"));
}

// Decided by the kind of URL: web and SFTP addresses are dropped, and file URLs become plain paths
// in their original order. Nothing is created on disk for this test. A drop without local files
// gives an empty list.
TEST(TableGestures, OnlyLocalFilesAreUploadedFromADrop)
{
    const QList<QUrl> urls{QUrl(QStringLiteral("https://example.org/a.txt")), QUrl::fromLocalFile("/tmp/b.txt"),
        QUrl(QStringLiteral("sftp://host/c")), QUrl::fromLocalFile("/tmp/folder")};
    EXPECT_EQ(TableGestures::droppedLocalFiles(urls), (QStringList{"/tmp/b.txt", "/tmp/folder"}));
    EXPECT_TRUE(TableGestures::droppedLocalFiles({QUrl(QStringLiteral("https://example.org/"))}).isEmpty());
}

// The first comparator is the leading one. Clicking its column reverses it; clicking another
// column puts that one in front, ascending, and keeps the rest as tie-breakers.
TEST(TableGestures, HeaderClickLeadsThenReverses)
{
    using Order = QList<SortComparator>;
    const Order byName{{SortKey::name, Qt::AscendingOrder}};
    EXPECT_EQ(TableGestures::afterHeaderClick(byName, FileColumn::name), (Order{{SortKey::name, Qt::DescendingOrder}}));
    EXPECT_EQ(TableGestures::afterHeaderClick(byName, FileColumn::size),
        (Order{{SortKey::size, Qt::AscendingOrder}, {SortKey::name, Qt::AscendingOrder}}));
    // Name is already present in second place, so the click moves it instead of adding it twice.
    // It leads ascending, without being reversed, and size keeps its descending order behind it.
    const Order sizeThenName{{SortKey::size, Qt::DescendingOrder}, {SortKey::name, Qt::AscendingOrder}};
    EXPECT_EQ(TableGestures::afterHeaderClick(sizeThenName, FileColumn::name),
        (Order{{SortKey::name, Qt::AscendingOrder}, {SortKey::size, Qt::DescendingOrder}}));
    // With no order yet, the clicked column becomes the sole comparator.
    EXPECT_EQ(TableGestures::afterHeaderClick({}, FileColumn::permissions), (Order{{SortKey::permissions, Qt::AscendingOrder}}));
    // Goes from column to key and back for each listed column, which fails if two of them share a
    // key or if one mapping is changed without the other.
    for (FileColumn column : {FileColumn::name, FileColumn::size, FileColumn::modified, FileColumn::kind,
             FileColumn::permissions})
        EXPECT_EQ(TableGestures::columnOf(TableGestures::sortKeyOf(column)), column);
}
