#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QUuid>

#include "KestrovaCore/Model/ServerConfig.h"
#include "Support/LoopbackServerConfig.h"
#include "Support/ProftpdServer.h"

namespace KestrovaTest {

// One ProFTPD (plain FTP and explicit FTPS) for all tests of a suite, and a folder of its own
// under the shared home for each test.
class ProftpdTestSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new ProftpdServer({.implicitTls = false}); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server->isRunning()) << server->log().toStdString();
        folder = QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(QDir(server->homeFolder()).mkdir(folder.mid(1)));
    }

    // Where a remote path lies on this computer.
    QString served(const QString& remotePath) const { return server->homeFolder() + remotePath; }
    Kestrova::ServerConfig config() const
    {
        return loopbackServerConfig(Kestrova::ServerProtocol::ftp, server->ftpPort(), server->username());
    }

    static inline ProftpdServer* server = nullptr;
    // The test's own folder, "/" and a UUID.
    QString folder;
};

} // namespace KestrovaTest
