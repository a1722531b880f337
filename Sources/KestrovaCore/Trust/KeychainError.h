#pragma once

#include <cstdint>

#include <QString>

namespace Kestrova {

// A failure of the keyring (the Secret Service reached through libsecret). `status` is the
// code the library reported, `systemMessage` its own text; the store never retries and never
// falls back to another storage.
struct KeychainError {
    std::int32_t status = 0;
    QString systemMessage;
    // The service could not be reached or did not answer in time, as opposed to one that
    // answered and refused: nothing it is given now outlives this run.
    bool serviceUnreachable = false;

    // The service did not answer within the store's time limit (a hung or absent daemon
    // behind a live bus must not freeze the caller).
    static KeychainError timedOut();
    // No bus or no service to talk to; keeps the library's reason and code.
    static KeychainError unreachable(std::int32_t status, const QString& reason);

    // "Keyring: " and the library's message, or "Keyring: error " and the status when the
    // library gave none.
    QString errorDescription() const;

    bool operator==(const KeychainError&) const = default;
};

} // namespace Kestrova
