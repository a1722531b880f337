#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"

// What the Get Info sheet shows about the selected items.
namespace Kestrova::GetInfoRules {

// The symbol of the one-item header: "doc", "folder.fill", "folder.badge.questionmark" (a link
// to a folder), "arrow.uturn.right" (another link) or "questionmark.square".
QString headerSymbol(const RemoteItem& item);

// "Folder", "Link to folder", "Link", "Other", "<EXT> file" or "Document".
QString kindText(const RemoteItem& item);

// One item's size: the byte count alone up to 999 bytes, from 1000 bytes on followed by the
// exact count ("1 KB (1,000 bytes)").
QString sizeText(std::uint64_t size);

// The known sizes of the items that are not folder-like, added up without overflowing.
std::uint64_t totalSize(const std::vector<RemoteItem>& items);

// "Files total <size>. Folder sizes aren't included."
QString totalLine(const std::vector<RemoteItem>& items);

// "<owner> : <group>", either alone when the other is unknown, "--" when both are.
QString ownerText(const RemoteItem& item);

// The distinct known modes of the items.
std::set<std::uint16_t> knownModes(const std::vector<RemoteItem>& items);

// Only real folders offer "everything inside": a link to a folder is changed as a link.
bool offersRecursive(const std::vector<RemoteItem>& items);

} // namespace Kestrova::GetInfoRules

namespace Kestrova {

// The permissions editor of the Get Info sheet: the mode, the octal field and the recursive
// switch kept in step, and whether "Apply Permissions" may run.
class PermissionsEditorState {
public:
    // Starts from the first known mode of the items, else 0644.
    explicit PermissionsEditorState(const std::vector<RemoteItem>& items);

    // The bit of the matrix cell: row 0 Owner, 1 Group, 2 Everyone; column 0 Read, 1 Write,
    // 2 Execute.
    static std::uint16_t bit(int row, int column);

    std::uint16_t mode() const { return mode_; }
    const QString& octalText() const { return octalText_; }
    bool recursive() const { return recursive_; }
    bool isSet(int row, int column) const { return (mode_ & bit(row, column)) != 0; }
    // Whether the items start out with more than one mode (the sheet then says so).
    bool itemsDiffer() const { return knownModes_.size() >= 2; }
    // Whether the field's text is a valid mode (the red hint shows otherwise).
    bool octalIsValid() const;

    // A checkbox rewrites the field with four digits, replacing whatever was typed.
    void setBit(int row, int column, bool on);
    // A valid text replaces the mode and stays as typed; an invalid one leaves the mode.
    void setOctalText(const QString& text);
    void setRecursive(bool on);

    // Apply runs only after the user changed something in the editor: a sheet opened on
    // folders without known permissions starts at 0644, and a stray Return must not take their
    // search bits away. It also stays off while the field is invalid or when applying would
    // change nothing (one known mode, equal to the edited one, not recursive).
    bool applyEnabled() const;

private:
    std::set<std::uint16_t> knownModes_;
    std::uint16_t mode_ = 0644;
    QString octalText_ = QStringLiteral("0644");
    bool recursive_ = false;
    bool edited_ = false;
};

} // namespace Kestrova
