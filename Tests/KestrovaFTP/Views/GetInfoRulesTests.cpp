/*
 * Checks the texts and sums that describe remote items, and the state behind their permissions
 * editor, using plain values and no widgets. Hand-built items go through the static GetInfoRules
 * functions, and the results are compared with exact wording. The editor tests build one state
 * from a list of items and drive it through the octal text, single bits and the recursive switch.
 * Those calls build on each other: whether Apply is enabled depends on earlier edits as well as on
 * the modes the items came with.
 */
#include <gtest/gtest.h>

#include <limits>

#include "KestrovaFTP/Views/GetInfoRules.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

// Mode and size stay nullopt unless a test passes them, which is how an item with unknown
// permissions or unknown size is made.
RemoteItem item(QString name, RemoteItem::Kind kind, std::optional<std::uint16_t> mode = std::nullopt,
    std::optional<std::uint64_t> size = std::nullopt, bool linkToFolder = false)
{
    RemoteItem value;
    value.name = name;
    value.path = "/srv/" + name;
    value.kind = kind;
    value.permissions = mode;
    value.size = size;
    value.linkPointsToDirectory = linkToFolder;
    return value;
}

} // namespace

TEST(GetInfoRules, HeaderSymbolKindAndRecursiveOfferByItemKind)
{
    using K = RemoteItem::Kind;
    // The two symlink rows differ in linkPointsToDirectory: it changes the symbol and the kind
    // text, yet neither link offers the recursive switch. A file name without an extension falls
    // back to "Document".
    const struct {
        RemoteItem item;
        const char* symbol;
        const char* kind;
        bool offersRecursive;
    } cases[] = {
        {item("a.txt", K::file), "doc", "TXT file", false},
        {item("Makefile", K::file), "doc", "Document", false},
        {item("site", K::directory), "folder.fill", "Folder", true},
        {item("www", K::symlink, {}, {}, true), "folder.badge.questionmark", "Link to folder", false},
        {item("latest", K::symlink), "arrow.uturn.right", "Link", false},
        {item("fifo", K::other), "questionmark.square", "Other", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetInfoRules::headerSymbol(c.item), c.symbol) << c.item.name.toStdString();
        EXPECT_EQ(GetInfoRules::kindText(c.item), c.kind);
        EXPECT_EQ(GetInfoRules::offersRecursive({c.item}), c.offersRecursive);
    }
}

TEST(GetInfoRules, SizesAndOwner)
{
    EXPECT_EQ(GetInfoRules::sizeText(999), "999 bytes");
    // Just the two ends are compared, so the test doesn't fix how the digits inside the brackets
    // are grouped.
    const QString thousand = GetInfoRules::sizeText(1000);
    EXPECT_TRUE(thousand.startsWith("1 KB (")) << thousand.toStdString();
    EXPECT_TRUE(thousand.endsWith(" bytes)")) << thousand.toStdString();

    using K = RemoteItem::Kind;
    // Five below the maximum, so adding the 100 bytes of "b" would wrap round to 94 in plain
    // 64-bit arithmetic.
    const auto huge = std::numeric_limits<std::uint64_t>::max() - 5;
    // Folders and unknown sizes count nothing; the sum saturates instead of wrapping.
    const std::vector<RemoteItem> items{item("a", K::file, {}, huge), item("b", K::file, {}, 100),
        item("d", K::directory, {}, 4096), item("u", K::file)};
    EXPECT_EQ(GetInfoRules::totalSize(items), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(GetInfoRules::totalLine(items).endsWith(" EB. Folder sizes aren't included."));
    EXPECT_EQ(GetInfoRules::totalLine({}), "Files total 0 bytes. Folder sizes aren't included.");

    RemoteItem owned = item("x", K::file);
    EXPECT_EQ(GetInfoRules::ownerText(owned), "--");
    // With one of the two names known, it stands alone; the " : " separator appears once both are
    // there.
    owned.group = "staff";
    EXPECT_EQ(GetInfoRules::ownerText(owned), "staff");
    owned.owner = "ann";
    EXPECT_EQ(GetInfoRules::ownerText(owned), "ann : staff");
}

TEST(PermissionsEditor, CheckboxesOctalFieldAndModeStayInStep)
{
    PermissionsEditorState editor({item("a", RemoteItem::Kind::file, 0644)});
    // The first index picks owner, group or others and the second read, write or execute. Each
    // step moves one bit down from 0400, so (1, 1) is 0400 shifted right by 3 + 1 places, which is
    // 0020.
    EXPECT_EQ(PermissionsEditorState::bit(0, 0), 0400);
    EXPECT_EQ(PermissionsEditorState::bit(1, 1), 0020);
    EXPECT_EQ(PermissionsEditorState::bit(2, 2), 0001);

    // Invalid texts show the hint and leave the mode where it was.
    for (const char* text : {"75", "8000", "0o755", "", "77777"}) {
        editor.setOctalText(text);
        EXPECT_FALSE(editor.octalIsValid()) << text;
        EXPECT_EQ(editor.mode(), 0644) << text;
        EXPECT_FALSE(editor.applyEnabled()) << text;
    }
    // Surrounding blanks are ignored when the mode is read but kept in the field, so the text
    // isn't changed under the user's cursor.
    editor.setOctalText(" 755 ");
    EXPECT_EQ(editor.mode(), 0755);
    EXPECT_EQ(editor.octalText(), " 755 ") << "a valid text stays as typed";
    EXPECT_TRUE(editor.isSet(0, 2));

    editor.setOctalText("4755");
    EXPECT_TRUE(editor.isSet(0, 0) && editor.isSet(0, 1) && editor.isSet(0, 2));
    // Clearing the owner's execute bit takes 0100 from 04755. The leading 4 has no checkbox in
    // this matrix and must survive the edit.
    editor.setBit(0, 2, false);
    EXPECT_EQ(editor.mode(), 04655);
    EXPECT_EQ(editor.octalText(), "4655") << "a checkbox rewrites the field with four digits";
}

TEST(PermissionsEditor, ApplyWaitsForAnEditAndForAChange)
{
    using K = RemoteItem::Kind;
    // Folders with unknown permissions start at 0644: Return alone must not apply that.
    PermissionsEditorState unknown({item("site", K::directory), item("logs", K::directory)});
    EXPECT_EQ(unknown.octalText(), "0644");
    EXPECT_FALSE(unknown.itemsDiffer());
    EXPECT_FALSE(unknown.applyEnabled());
    // Setting the bit and clearing it again ends at 0644, where the editor began. Apply stays
    // enabled because there's no known mode to compare with, so the edit itself is what counts.
    unknown.setBit(0, 2, true);
    EXPECT_TRUE(unknown.applyEnabled());
    unknown.setBit(0, 2, false);
    EXPECT_TRUE(unknown.applyEnabled()) << "the user chose 0644 on purpose";

    // Different modes: the editor starts at the first listed one and waits for an edit.
    PermissionsEditorState mixed({item("bin", K::directory, 0755), item("a", K::file, 0644)});
    EXPECT_TRUE(mixed.itemsDiffer());
    EXPECT_EQ(mixed.mode(), 0755);
    EXPECT_FALSE(mixed.applyEnabled());
    // The switch counts as the awaited edit, even though the mode is still the 0755 taken from the
    // first item.
    mixed.setRecursive(true);
    EXPECT_TRUE(mixed.applyEnabled());

    // One shared mode: applying it again changes nothing unless it goes inside the folders.
    PermissionsEditorState same({item("d", K::directory, 0644), item("f", K::file, 0644)});
    // Clearing read for others gives 0640, which differs from the shared 0644; setting it again
    // leaves nothing to apply.
    same.setBit(2, 0, false);
    EXPECT_TRUE(same.applyEnabled());
    same.setBit(2, 0, true);
    EXPECT_FALSE(same.applyEnabled());
    same.setRecursive(true);
    EXPECT_TRUE(same.applyEnabled());
    same.setRecursive(false);
    EXPECT_FALSE(same.applyEnabled());
}
