/*
 * Stands in for a browser window: one object is the widget, the provider of the focus and the
 * focus itself. Tests set the public fields to choose what the queries answer, and the actions
 * append short strings to calls, so that the list shows both what was asked and in which order.
 */
#pragma once

#include <QStringList>
#include <QWidget>

#include "KestrovaFTP/Views/BrowserFocus.h"

namespace Kestrova {

// A window that offers a browser focus and writes down what the menu bar asked of it.
class FakeBrowserWindow : public QWidget, public BrowserFocusProvider, public BrowserFocus {
public:
    explicit FakeBrowserWindow(BrowserFocusState state = connectedWithOneFile())
        : state(std::move(state))
    {
        resize(200, 120);
    }

    static BrowserFocusState connectedWithOneFile()
    {
        BrowserFocusState state;
        state.connected = true;
        state.selectedCount = 1;
        state.firstSelectedIsFile = true;
        state.path = QStringLiteral("/srv/www");
        return state;
    }

    BrowserFocusState state;
    // Set to false, this makes browserFocus return null while the object lives on and keeps its
    // recorded calls.
    bool offersFocus = true;
    std::optional<QUrl> webAddress;
    std::optional<QString> serverAddress = QStringLiteral("sftp://ana@example.org/srv/www/index.html");
    QStringList calls;

    BrowserFocus* browserFocus() override { return offersFocus ? this : nullptr; }
    BrowserFocusState focusState() const override { return state; }
    // Besides recording the call, this changes state, so a later focusState reports the new value.
    // True is recorded as transcript:1.
    void setTranscriptShown(bool shown) override
    {
        state.transcriptShown = shown;
        calls << QStringLiteral("transcript:%1").arg(shown);
    }
    void presentSheet(BrowserSheet sheet) override { calls << QStringLiteral("sheet:") + rawValue(sheet); }
    void downloadSelection() override { calls << QStringLiteral("download"); }
    void editFirstSelected() override { calls << QStringLiteral("edit"); }
    void openFirstSelected() override { calls << QStringLiteral("open"); }
    void goBack() override { calls << QStringLiteral("back"); }
    void goForward() override { calls << QStringLiteral("forward"); }
    void goUp() override { calls << QStringLiteral("up"); }
    void reload() override { calls << QStringLiteral("reload"); }
    std::optional<QUrl> firstSelectedWebAddress() const override { return webAddress; }
    std::optional<QString> firstSelectedServerAddress() const override { return serverAddress; }
};

} // namespace Kestrova
