/*
 * Turns remote items into the texts and icon names of an info sheet and holds the editing state
 * behind its permission controls. PermissionsEditorState starts from the modes that knownModes
 * collects. Its setters keep the mode and the octal text together and note that an edit took
 * place, and applyEnabled weighs that edit against the starting modes.
 */
#include "KestrovaFTP/Views/GetInfoRules.h"

#include <limits>

#include <QStringList>

#include "KestrovaCore/Model/Permissions.h"
#include "KestrovaFTP/Models/ItemDisplay.h"
#include "KestrovaFTP/Views/WindowFormats.h"

namespace Kestrova::GetInfoRules {

QString headerSymbol(const RemoteItem& item)
{
    switch (item.kind) {
    case RemoteItem::Kind::file:
        return QStringLiteral("doc");
    case RemoteItem::Kind::directory:
        return QStringLiteral("folder.fill");
    case RemoteItem::Kind::symlink:
        return item.linkPointsToDirectory ? QStringLiteral("folder.badge.questionmark")
                                          : QStringLiteral("arrow.uturn.right");
    case RemoteItem::Kind::other:
        // Falls out to the question mark below, which also covers a value outside the listed
        // kinds.
        break;
    }
    return QStringLiteral("questionmark.square");
}

QString kindText(const RemoteItem& item)
{
    return ItemDisplay::kindLabel(item);
}

QString sizeText(std::uint64_t size)
{
    if (size < 1000)
        return WindowFormats::byteCount(size);
    return WindowFormats::byteCount(size) + QStringLiteral(" (") + WindowFormats::groupedNumber(size)
        + QStringLiteral(" bytes)");
}

std::uint64_t totalSize(const std::vector<RemoteItem>& items)
{
    std::uint64_t total = 0;
    for (const RemoteItem& item : items) {
        if (item.isDirectoryLike() || !item.size)
            continue;
        // Compares with the room left instead of adding first, because an unsigned sum would wrap.
        // With total 10 below the maximum, a size of 10 still fits and 11 returns the maximum.
        if (*item.size > std::numeric_limits<std::uint64_t>::max() - total)
            return std::numeric_limits<std::uint64_t>::max();
        total += *item.size;
    }
    return total;
}

QString totalLine(const std::vector<RemoteItem>& items)
{
    return QStringLiteral("Files total ") + WindowFormats::byteCount(totalSize(items))
        + QStringLiteral(". Folder sizes aren't included.");
}

QString ownerText(const RemoteItem& item)
{
    QStringList parts;
    if (item.owner)
        parts << *item.owner;
    if (item.group)
        parts << *item.group;
    const QString text = parts.join(QStringLiteral(" : "));
    return text.isEmpty() ? QStringLiteral("--") : text;
}

std::set<std::uint16_t> knownModes(const std::vector<RemoteItem>& items)
{
    std::set<std::uint16_t> modes;
    for (const RemoteItem& item : items) {
        if (item.permissions)
            modes.insert(*item.permissions);
    }
    return modes;
}

bool offersRecursive(const std::vector<RemoteItem>& items)
{
    for (const RemoteItem& item : items) {
        if (item.kind == RemoteItem::Kind::directory)
            return true;
    }
    return false;
}

} // namespace Kestrova::GetInfoRules

namespace Kestrova {

PermissionsEditorState::PermissionsEditorState(const std::vector<RemoteItem>& items)
    : knownModes_(GetInfoRules::knownModes(items))
{
    for (const RemoteItem& item : items) {
        if (item.permissions) {
            // The first known mode wins and bits above 07777 are dropped. edited_ stays false, so
            // loading a mode doesn't count as a change.
            mode_ = *item.permissions & 07777;
            octalText_ = Permissions::octal(mode_);
            break;
        }
    }
}

std::uint16_t PermissionsEditorState::bit(int row, int column)
{
    // Both arguments must be 0 to 2, or the shift leaves the nine bits. Group Write is (1, 1):
    // shift 1 * 3 + 1 = 4, giving 020.
    return static_cast<std::uint16_t>(1u << ((2 - row) * 3 + (2 - column)));
}

bool PermissionsEditorState::octalIsValid() const
{
    return Permissions::parseOctal(octalText_).has_value();
}

void PermissionsEditorState::setBit(int row, int column, bool on)
{
    const std::uint16_t cell = bit(row, column);
    mode_ = on ? static_cast<std::uint16_t>(mode_ | cell) : static_cast<std::uint16_t>(mode_ & ~cell);
    octalText_ = Permissions::octal(mode_);
    edited_ = true;
}

void PermissionsEditorState::setOctalText(const QString& text)
{
    if (text == octalText_)
        return;
    octalText_ = text;
    // Text that doesn't parse leaves mode_ at its last valid value, and applyEnabled refuses until
    // the text parses again.
    if (const auto parsed = Permissions::parseOctal(text))
        mode_ = *parsed;
    edited_ = true;
}

void PermissionsEditorState::setRecursive(bool on)
{
    if (on == recursive_)
        return;
    recursive_ = on;
    edited_ = true;
}

bool PermissionsEditorState::applyEnabled() const
{
    if (!edited_ || !octalIsValid())
        return false;
    // One known mode 0755, edited back to 0755, keeps Apply off unless recursive is on. With no
    // known mode the set is empty, so an edit that ends at 0644 can still be applied.
    const bool changesNothing = knownModes_.size() == 1 && *knownModes_.begin() == mode_ && !recursive_;
    return !changesNothing;
}

} // namespace Kestrova
