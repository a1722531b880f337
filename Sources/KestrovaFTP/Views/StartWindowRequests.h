#pragma once

#include <QObject>

namespace Kestrova {

// The two requests the menu bar sends the start window after bringing it to the front: open
// the server editor for a new shortcut, or for a quick connection. They carry nothing.
class StartWindowRequests : public QObject {
    Q_OBJECT

public:
    static constexpr char newShortcutRequestedName[] = "KestrovaFTP.newShortcut";
    static constexpr char quickConnectRequestedName[] = "KestrovaFTP.quickConnect";

    static StartWindowRequests& instance();

    void postNewShortcut() { emit newShortcutRequested(); }
    void postQuickConnect() { emit quickConnectRequested(); }

signals:
    void newShortcutRequested();
    void quickConnectRequested();
};

} // namespace Kestrova
