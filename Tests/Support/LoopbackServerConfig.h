#pragma once

#include <cstdint>

#include <QString>
#include <QUuid>

#include "KestrovaCore/Model/ServerConfig.h"

namespace KestrovaTest {

// A new server configuration for a test server on 127.0.0.1 (every other field as default).
inline Kestrova::ServerConfig loopbackServerConfig(
    Kestrova::ServerProtocol serverProtocol, std::uint16_t port, QString username)
{
    Kestrova::ServerConfig config;
    config.id = QUuid::createUuid();
    config.serverProtocol = serverProtocol;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.username = std::move(username);
    return config;
}

} // namespace KestrovaTest
