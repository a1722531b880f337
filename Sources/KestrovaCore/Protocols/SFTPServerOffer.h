#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Kestrova {

// The algorithms an SSH server offers in its key-exchange message (RFC 4253, 7.1), read from
// the first bytes it sent: its version line, then that message in the clear.
struct SFTPServerOffer {
    QStringList keyExchange;
    QStringList hostKey;
    QStringList encryptionClientToServer;
    QStringList encryptionServerToClient;
    QStringList macClientToServer;
    QStringList macServerToClient;

    bool operator==(const SFTPServerOffer&) const = default;

    // None when the bytes hold no complete key-exchange message.
    static std::optional<SFTPServerOffer> parse(const QByteArray& firstBytes);
};

// What this side supports, by the same kinds (libssh2_session_supported_algs).
struct SFTPClientAlgorithms {
    QStringList keyExchange;
    QStringList hostKey;
    QStringList encryption;
    QStringList mac;
};

// The reason a handshake failed when the two sides share no algorithm of one kind, as the end of
// "The SSH handshake failed: …": "no encryption method in common with the server (it offers
// chacha20-poly1305@openssh.com)". None when every kind has one in common.
std::optional<QString> missingCommonAlgorithm(const SFTPServerOffer& offer, const SFTPClientAlgorithms& ours);

} // namespace Kestrova
