#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QToolBar>
#include <QWidget>

#include "KestrovaFTP/Views/BrowserFocus.h"
#include "KestrovaFTP/Views/BrowserSheet.h"
#include "KestrovaFTP/Views/QuickLookWindow.h"
#include "KestrovaFTP/Views/RemoteFileMimeData.h"

class QAction;
class QDialog;
class QLineEdit;
class QMenu;
class QToolButton;

namespace Kestrova {

class BrowserModel;
class BrowserStatusBar;
class FileTableView;
class LocationStrip;
class TranscriptView;
class TransferQueue;

// What a browser window needs from the rest of the application: the Transfers window and the
// mirror sheet belong to other windows.
struct BrowserHooks {
    // The queue whose active transfers the window counts; none shows no transfers.
    TransferQueue* queue = nullptr;
    std::function<void()> openTransfers;
    std::function<QDialog*(std::shared_ptr<BrowserModel> browser, QWidget* parent)> makeMirrorSheet;
    // Downloads one dragged file and gives its local path; the window runs it while the drop
    // target waits.
    RemoteFileMimeData::Fetch fetchDraggedFile;
};

// The content of a connected browser window: location strip, file table, transcript pane and
// status bar, with the toolbar and the filter field that the window puts in its tool area.
// Everything it shows is read from the window's BrowserModel, and every gesture is handed to
// it; its own state is which modal is up and whether the transcript shows. It is also the
// window's side of the menu bar.
class BrowserView final : public QWidget, public BrowserFocus {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowserView)

public:
    BrowserView(std::shared_ptr<BrowserModel> browser, BrowserHooks hooks, QWidget* parent = nullptr);
    ~BrowserView() override;

    QToolBar* toolBar() const { return toolBar_; }
    QLineEdit* filterField() const { return filterField_; }
    FileTableView* table() const { return table_; }
    LocationStrip* locationStrip() const { return strip_; }
    BrowserStatusBar* statusBar() const { return statusBar_; }
    TranscriptView* transcriptView() const { return transcript_; }
    QuickLookWindow* quickLookWindow() const { return quickLook_; }
    const std::optional<BrowserSheet>& sheet() const { return sheet_; }
    // The modal of the current sheet, the delete confirmation or the upload picker.
    QWidget* modal() const { return modal_; }
    QWidget* errorAlert() const { return errorAlert_; }
    bool transcriptShown() const { return transcriptShown_; }
    // The toolbar's action with that title ("Back", "Download", "Transcript"…).
    QAction* toolbarAction(const QString& title) const;
    // The folder menu of the toolbar.
    QMenu* folderMenu() const { return folderMenu_; }
    // The context menu for these paths, as a secondary click would show it.
    QMenu* contextMenuFor(const QStringList& paths);

    // BrowserFocus
    BrowserFocusState focusState() const override;
    void setTranscriptShown(bool shown) override;
    void presentSheet(BrowserSheet sheet) override;
    void downloadSelection() override;
    void editFirstSelected() override;
    void openFirstSelected() override;
    void goBack() override;
    void goForward() override;
    void goUp() override;
    void reload() override;
    std::optional<QUrl> firstSelectedWebAddress() const override;
    std::optional<QString> firstSelectedServerAddress() const override;

    // Copies an item's web address, or its server address when it has none.
    void copyAddress(const RemoteItem& item);

private:
    void buildToolBar();
    void bindKeys();
    void refreshRows();
    void refreshStatus();
    void refreshToolBar();
    void refreshFolderMenu();
    void showActionError();
    void showQuickLook();
    void openTransfers();
    void chooseDownloadFolder(std::vector<RemoteItem> items);
    void modalClosed();
    void focusChanged();
    int activeTransfers() const;
    QDialog* makeNameSheet(BrowserSheet sheet);

    std::shared_ptr<BrowserModel> browser_;
    BrowserHooks hooks_;
    std::optional<BrowserSheet> sheet_;
    bool transcriptShown_ = false;

    LocationStrip* strip_;
    FileTableView* table_;
    QWidget* transcriptArea_;
    TranscriptView* transcript_ = nullptr;
    BrowserStatusBar* statusBar_;
    // Lives in the window's tool area while the view shows; it goes with the view.
    QPointer<QToolBar> toolBar_;
    QLineEdit* filterField_;
    QMenu* folderMenu_ = nullptr;
    QPointer<QWidget> modal_;
    QPointer<QWidget> errorAlert_;
    QPointer<QuickLookWindow> quickLook_;
};

} // namespace Kestrova
