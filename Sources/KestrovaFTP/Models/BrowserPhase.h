#pragma once

#include <optional>

#include <QString>

#include "KestrovaCore/Model/RemoteError.h"

namespace Kestrova {

// The connection state of a browser window, which decides the screen it shows. Two phases are
// equal when they are the same case with equal payloads.
class BrowserPhase {
public:
    enum class Kind {
        // A password or key passphrase must be typed; `passwordMessage` is the server's refusal
        // of the last attempt, none when the secret was simply missing.
        needsPassword,
        // The server's identity waits for the user: `trustError` is hostKeyUnknown,
        // hostKeyChanged, certificateUntrusted or certificateChanged.
        needsTrust,
        // The attempt failed or the connection was lost; `failureText` is shown as it is.
        failed,
        // Not connected: the start, and after disconnect().
        idle,
        connecting,
        connected,
    };

    static BrowserPhase needsPassword(std::optional<QString> message = std::nullopt)
    {
        BrowserPhase phase(Kind::needsPassword);
        phase.passwordMessage_ = std::move(message);
        return phase;
    }
    static BrowserPhase needsTrust(RemoteError error)
    {
        BrowserPhase phase(Kind::needsTrust);
        phase.trustError_ = std::move(error);
        return phase;
    }
    static BrowserPhase failed(QString text)
    {
        BrowserPhase phase(Kind::failed);
        phase.failureText_ = std::move(text);
        return phase;
    }
    static BrowserPhase idle() { return BrowserPhase(Kind::idle); }
    static BrowserPhase connecting() { return BrowserPhase(Kind::connecting); }
    static BrowserPhase connected() { return BrowserPhase(Kind::connected); }

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }
    const std::optional<QString>& passwordMessage() const { return passwordMessage_; }
    const std::optional<RemoteError>& trustError() const { return trustError_; }
    const QString& failureText() const { return failureText_; }

    bool operator==(const BrowserPhase&) const = default;

private:
    explicit BrowserPhase(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<QString> passwordMessage_;
    std::optional<RemoteError> trustError_;
    QString failureText_;
};

// The case name, e.g. "needsTrust": for test output and debugging.
const char* caseName(BrowserPhase::Kind kind);

} // namespace Kestrova
