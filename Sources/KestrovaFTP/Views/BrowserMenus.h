#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "KestrovaCore/Model/RemoteItem.h"

// The entries of the browser window's menus and the enabled state of its toolbar, as pure
// functions of what the window shows, so the rules are checked as tables.
namespace Kestrova::BrowserMenus {

// The toolbar's folder menu: the current folder first, then each enclosing folder, "/" last.
// "Go to Folder…" follows after a separator.
struct FolderMenuEntry {
    QString path;
    QString title;

    bool operator==(const FolderMenuEntry&) const = default;
};

std::vector<FolderMenuEntry> folderMenuEntries(const QString& path);

enum class ContextAction {
    newFolder,
    uploadFiles,
    refresh,
    open,
    editExternally,
    quickLook,
    download,
    downloadTo,
    getInfo,
    rename,
    copyWebAddress,
    deleteItems,
    separator,
};

struct ContextMenuEntry {
    ContextAction action = ContextAction::separator;
    // Empty for a separator.
    QString title;
    bool destructive = false;

    bool operator==(const ContextMenuEntry&) const = default;
};

// The items a secondary click concerns, in listing order: the listed items whose path is in
// `clickedPaths` (the selection when the clicked row is selected, else that row, nothing on
// the table's background). Paths that are no longer listed are dropped.
std::vector<RemoteItem> itemsForPaths(const std::vector<RemoteItem>& listing, const std::vector<QString>& clickedPaths);

// The folder commands for no item; otherwise the item commands that apply (entries that do
// not apply are left out, never shown disabled).
std::vector<ContextMenuEntry> contextMenuEntries(const std::vector<RemoteItem>& items);

struct ToolbarInputs {
    bool hasBack = false;
    bool hasForward = false;
    QString path = QStringLiteral("/");
    std::vector<RemoteItem> selectedItems;
    // The last component of the download folder, named in Download's tooltip.
    QString downloadFolderName;
    bool transcriptShown = false;
    std::int64_t activeTransfers = 0;
};

struct ToolbarState {
    bool backEnabled = false;
    bool forwardEnabled = false;
    bool enclosingFolderEnabled = false;
    bool downloadEnabled = false;
    bool editEnabled = false;
    bool getInfoEnabled = false;
    QString downloadHelp;
    QString transcriptHelp;
    // The filled symbol while a transfer is active.
    bool transfersActive = false;

    bool operator==(const ToolbarState&) const = default;
};

ToolbarState toolbarState(const ToolbarInputs& inputs);

} // namespace Kestrova::BrowserMenus
