#pragma once

#include <functional>
#include <memory>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "Support/FakeRemoteFileSystem.h"
#include "Support/RunTask.h"

namespace KestrovaTest {

using namespace Kestrova;

// A queue whose every connection reaches one in-memory server, downloading into a temporary
// folder.
struct QueueFixture {
    QTemporaryDir local;
    std::shared_ptr<KestrovaTest::FakeRemoteFileSystem> server;
    ServerConfig config;
    std::shared_ptr<ConnectionPool> pool;
    std::unique_ptr<TransferQueue> queueOwner;
    TransferQueue& queue;

    explicit QueueFixture(int connectionsPerServer = 3, ServerProtocol serverProtocol = ServerProtocol::sftp)
        : server(KestrovaTest::FakeRemoteFileSystem::create(serverProtocol)),
          queueOwner(std::make_unique<TransferQueue>(settings(connectionsPerServer))), queue(*queueOwner)
    {
        config.id = QUuid::createUuid();
        config.name = "Web";
        config.host = "h.example";
        config.username = "ann";
        config.serverProtocol = serverProtocol;
        config.port = defaultPort(serverProtocol);
        // Plain lambdas that call coroutines: GCC 12 mishandles coroutine lambdas held in a
        // std::function.
        pool = ConnectionPool::create(config, {},
            [server = server](ServerConfig, Credentials, std::shared_ptr<Transcript>, std::stop_token) {
                return connection(server);
            },
            std::make_shared<Transcript>(100), connectionsPerServer);
        queue.setPoolProvider([pool = pool](ServerConfig) { return lend(pool); });
        server->addFolder("/site");
    }

    // The pool's idle connections are closed while the event loop still runs, and the queue's
    // refresh loop, which ends on a later turn of the loop, is given that turn.
    ~QueueFixture()
    {
        KestrovaTest::runTask(pool->closeAll());
        queueOwner.reset();
        QTest::qWait(50);
    }

    static QCoro::Task<Result<std::shared_ptr<RemoteFileSystem>>> connection(
        std::shared_ptr<KestrovaTest::FakeRemoteFileSystem> server)
    {
        co_return std::shared_ptr<RemoteFileSystem>(server);
    }

    static QCoro::Task<Result<std::shared_ptr<ConnectionPool>>> lend(std::shared_ptr<ConnectionPool> pool)
    {
        co_return pool;
    }

    static AppSettings settings(int connectionsPerServer)
    {
        AppSettings value;
        value.connectionsPerServer = connectionsPerServer;
        value.automaticRetries = 0;
        return value;
    }

    // A server file whose local copy already exists: its download waits for an answer.
    std::shared_ptr<TransferJob> conflictingDownload(const QString& name)
    {
        server->addFile("/site/" + name, QByteArray(10, 'n'));
        QFile existing(local.filePath(name));
        existing.open(QIODevice::WriteOnly);
        existing.write("old");
        existing.close();
        return queue.enqueueFile(TransferJob::Direction::download, config, "/site/" + name, local.filePath(name), 10,
            std::nullopt, std::nullopt);
    }

    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
};

} // namespace KestrovaTest
