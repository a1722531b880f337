#pragma once

#include <chrono>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include "KestrovaCore/Protocols/ConnectionPool.h"
#include "KestrovaCore/Transfers/TransferQueue.h"
#include "KestrovaCore/Transfers/TransferQueueSteps.h"
#include "Support/FakeTransferServer.h"
#include "Support/ManualTransferClock.h"

namespace KestrovaTest {

// Runs the event loop until `done` holds or `seconds` of real time have passed (only work off
// the UI thread, such as a local folder walk, needs real time; the clock is manual).
template <typename Condition>
bool spinUntil(Condition done, int seconds = 10)
{
    QDeadlineTimer deadline(std::chrono::seconds{seconds});
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            QCoreApplication::sendPostedEvents();
    }
    return true;
}

// Lets every queued event run: tasks, answers and wake-ups all travel through the event loop.
inline void settle(int rounds = 300)
{
    for (int round = 0; round < rounds; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A queue with a manual clock, in-memory servers behind real connection pools, and a
// temporary local folder.
class TransferQueueHarness : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(local.isValid());
        settings.automaticRetries = 3;
        settings.connectionsPerServer = 3;
        makeQueue();
    }

    void TearDown() override
    {
        queue.reset();
        settle();
        for (auto& [id, pool] : pools)
            auto closing = pool->closeAll();
        pools.clear();
        settle();
    }

    void makeQueue()
    {
        queue = std::make_unique<Kestrova::TransferQueue>(settings, clock);
        queue->setPoolProvider([this](Kestrova::ServerConfig server)
                                   -> QCoro::Task<Kestrova::Result<std::shared_ptr<Kestrova::ConnectionPool>>> {
            ++providerCalls;
            co_return poolFor(server);
        });
        queue->setOnRemoteFolderChanged(
            [this](const QUuid& server, const QString& folder) { changedFolders.append({server, folder}); });
    }

    Kestrova::ServerConfig newServer(bool appendsOnResume = false)
    {
        Kestrova::ServerConfig config;
        config.id = QUuid::createUuid();
        config.host = QStringLiteral("fake.test");
        servers[config.id] = FakeTransferServer::create(appendsOnResume);
        return config;
    }

    std::shared_ptr<Kestrova::ConnectionPool> poolFor(const Kestrova::ServerConfig& server)
    {
        auto& pool = pools[server.id];
        if (!pool)
            pool = Kestrova::ConnectionPool::create(
                server, {}, servers.at(server.id)->opener(), nullptr, settings.connectionsPerServer);
        return pool;
    }

    // Drops a pool as the root model does after a save: idle connections closed, waiters cancelled.
    void dropPool(const Kestrova::ServerConfig& server)
    {
        auto pool = pools[server.id];
        pools.erase(server.id);
        auto closing = pool->closeAll();
    }

    QString localPath(const QString& relative) const { return local.path() + QLatin1Char('/') + relative; }

    void writeLocal(const QString& relative, const QByteArray& content)
    {
        const auto path = localPath(relative);
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QByteArray readLocal(const QString& relative) const
    {
        QFile file(localPath(relative));
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return file.readAll();
    }

    bool localExists(const QString& relative) const { return QFileInfo::exists(localPath(relative)); }

    // Lets the disk steps handed to the queue's disk worker so far run, and the event loop hear
    // of them (a queued download readying its partial file, for one).
    void settleDiskSteps()
    {
        for (int round = 0; round < 3; ++round) {
            settle();
            QtConcurrent::run(&Kestrova::TransferQueueSteps::localFileWorkers(*queue), [] {}).waitForFinished();
        }
        settle();
    }

    // Waits until the job is finished (the clock moves only when `advance` is given).
    bool finishes(const Kestrova::TransferJob& job)
    {
        return spinUntil([&] { return job.state().isFinished(); }, 10);
    }

    QTemporaryDir local;
    Kestrova::AppSettings settings;
    std::shared_ptr<ManualTransferClock> clock = std::make_shared<ManualTransferClock>();
    std::map<QUuid, std::shared_ptr<FakeTransferServer>> servers;
    std::map<QUuid, std::shared_ptr<Kestrova::ConnectionPool>> pools;
    std::unique_ptr<Kestrova::TransferQueue> queue;
    QList<std::pair<QUuid, QString>> changedFolders;
    int providerCalls = 0;
};

inline QByteArray bytesOf(int size, char seed = 'a')
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int index = 0; index < size; ++index)
        bytes[index] = static_cast<char>(seed + index % 23);
    return bytes;
}

} // namespace KestrovaTest
