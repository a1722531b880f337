#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>

#include "KestrovaFTP/Views/BrowserSheet.h"

class QWidget;

namespace Kestrova {

// What the menu bar reads from the browser window in front.
struct BrowserFocusState {
    bool connected = false;
    int selectedCount = 0;
    // The first selected item in listing order is neither a folder nor a link to one.
    bool firstSelectedIsFile = false;
    bool canGoBack = false;
    bool canGoForward = false;
    QString path = QStringLiteral("/");
    bool transcriptShown = false;

    bool operator==(const BrowserFocusState&) const = default;
};

// The browser window's side of the menu bar: its model's state, its transcript flag and its
// sheet. A browser window offers one only while it shows its file view (connected); the menu
// commands act on the one of the active window and are disabled without it.
class BrowserFocus {
public:
    virtual ~BrowserFocus() = default;

    virtual BrowserFocusState focusState() const = 0;

    virtual void setTranscriptShown(bool shown) = 0;
    // Presents the modal for `sheet`, exactly as the window's toolbar would.
    virtual void presentSheet(BrowserSheet sheet) = 0;

    // Queues downloads of the selection into the default download folder.
    virtual void downloadSelection() = 0;
    virtual void editFirstSelected() = 0;
    virtual void openFirstSelected() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void goUp() = 0;
    virtual void reload() = 0;
    // The first selected item's web address, when the server has one for it.
    virtual std::optional<QUrl> firstSelectedWebAddress() const = 0;
    // The first selected item's server address ("sftp://user@host/path"); none without a
    // selection.
    virtual std::optional<QString> firstSelectedServerAddress() const = 0;
};

// A window that can offer a BrowserFocus (the browser window). The menu bar finds it by
// casting the active window.
class BrowserFocusProvider {
public:
    virtual ~BrowserFocusProvider() = default;
    // The focus while the window shows its file view; nullptr otherwise.
    virtual BrowserFocus* browserFocus() = 0;
};

// The focus of `window` (a top-level widget), or nullptr when it offers none.
BrowserFocus* browserFocusOf(QWidget* window);

// Browser windows call changed() whenever something in their BrowserFocusState may have
// changed (phase, selection, history, path, transcript), so the menu bar re-reads its rules.
class BrowserFocusNotifier : public QObject {
    Q_OBJECT

public:
    static BrowserFocusNotifier& instance();
    void notifyChanged() { emit changed(); }

signals:
    void changed();
};

} // namespace Kestrova
