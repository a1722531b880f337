#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include <QCoroTask>

#include "KestrovaCore/Model/Credentials.h"
#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Protocols/ConnectionFactory.h"
#include "KestrovaCore/Protocols/RemoteFileSystem.h"

namespace Kestrova {

class Transcript;

// Opens one connection with a factory made for this attempt (the trust store and the time-out
// of this moment). Browsing connections and pooled connections are all made through it; the
// models' tests put in-memory servers behind it.
using Connector = std::function<QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>>(const ConnectionFactory& factory,
    ServerConfig config, Credentials credentials, std::shared_ptr<Transcript> transcript, std::stop_token stop)>;

// `factory.connect(…)`: the real protocol clients.
inline Connector standardConnector()
{
    return [](const ConnectionFactory& factory, ServerConfig config, Credentials credentials,
               std::shared_ptr<Transcript> transcript, std::stop_token stop) {
        return factory.connect(std::move(config), std::move(credentials), std::move(transcript), stop);
    };
}

} // namespace Kestrova
