/*
 * Works out menu entries and toolbar flags from plain values, without touching a widget or keeping
 * state between calls. For a secondary click, itemsForPaths first turns the clicked paths into
 * listed items, and contextMenuEntries then picks the commands from how many there are and whether
 * a single one is directory-like. The toolbar applies the same single-file rule to its edit
 * button.
 */
#include "KestrovaFTP/Views/BrowserMenus.h"

#include <algorithm>

#include <QSet>

#include "KestrovaCore/Safety/RemotePath.h"

namespace Kestrova::BrowserMenus {

std::vector<FolderMenuEntry> folderMenuEntries(const QString& path)
{
    const QStringList ancestors = RemotePath::ancestors(path);
    std::vector<FolderMenuEntry> entries;
    // Walks the ancestors backwards to put the current folder first: "/a/b" gives entries titled
    // "b", "a" and "/". The root is titled by hand instead of through lastComponent.
    for (auto ancestor = ancestors.crbegin(); ancestor != ancestors.crend(); ++ancestor) {
        const bool isRoot = *ancestor == QStringLiteral("/");
        entries.push_back({*ancestor, isRoot ? QStringLiteral("/") : RemotePath::lastComponent(*ancestor)});
    }
    return entries;
}

std::vector<RemoteItem> itemsForPaths(const std::vector<RemoteItem>& listing, const std::vector<QString>& clickedPaths)
{
    // A set makes each lookup cheap and absorbs duplicate clicked paths; walking the listing
    // rather than the clicks gives the result its order.
    const QSet<QString> wanted(clickedPaths.begin(), clickedPaths.end());
    std::vector<RemoteItem> items;
    for (const RemoteItem& item : listing)
        if (wanted.contains(item.path))
            items.push_back(item);
    return items;
}

std::vector<ContextMenuEntry> contextMenuEntries(const std::vector<RemoteItem>& items)
{
    if (items.empty())
        return {
            {ContextAction::newFolder, QStringLiteral("New Folder…")},
            {ContextAction::uploadFiles, QStringLiteral("Upload Files…")},
            {ContextAction::refresh, QStringLiteral("Refresh")},
        };

    const bool single = items.size() == 1;
    // A link to a folder counts as directory-like too, so it gets Open but neither editing nor
    // Quick Look.
    const bool singleFile = single && !items.front().isDirectoryLike();
    std::vector<ContextMenuEntry> entries;
    if (single)
        entries.push_back({ContextAction::open, QStringLiteral("Open")});
    if (singleFile) {
        entries.push_back({ContextAction::editExternally, QStringLiteral("Edit with External Editor")});
        entries.push_back({ContextAction::quickLook, QStringLiteral("Quick Look")});
    }
    entries.push_back({ContextAction::download, QStringLiteral("Download")});
    entries.push_back({ContextAction::downloadTo, QStringLiteral("Download To…")});
    // Download and Get Info are added for any selection, so the separators never touch each other.
    // Two items give Download, Download To…, a separator, Get Info, a separator and Delete….
    entries.push_back({ContextAction::separator, {}});
    entries.push_back({ContextAction::getInfo, QStringLiteral("Get Info")});
    if (single) {
        entries.push_back({ContextAction::rename, QStringLiteral("Rename…")});
        entries.push_back({ContextAction::copyWebAddress, QStringLiteral("Copy Web Address")});
    }
    entries.push_back({ContextAction::separator, {}});
    entries.push_back({ContextAction::deleteItems, QStringLiteral("Delete…"), true});
    return entries;
}

ToolbarState toolbarState(const ToolbarInputs& inputs)
{
    ToolbarState state;
    state.backEnabled = inputs.hasBack;
    state.forwardEnabled = inputs.hasForward;
    // An exact comparison: only the string "/" counts as the root, where there is no folder to go
    // up to.
    state.enclosingFolderEnabled = inputs.path != QStringLiteral("/");
    const auto& selected = inputs.selectedItems;
    state.downloadEnabled = !selected.empty();
    state.getInfoEnabled = !selected.empty();
    // The size test comes first, so front() is never called on an empty selection.
    state.editEnabled = selected.size() == 1 && !selected.front().isDirectoryLike();
    state.downloadHelp = QStringLiteral("Download the selection to ") + inputs.downloadFolderName;
    state.transcriptHelp = inputs.transcriptShown ? QStringLiteral("Hide the transcript")
                                                  : QStringLiteral("Show the transcript of commands and replies");
    state.transfersActive = inputs.activeTransfers > 0;
    return state;
}

} // namespace Kestrova::BrowserMenus
