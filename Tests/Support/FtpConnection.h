/*
 * Opens an FTP session while the object is constructed and closes it in the destructor, so a test
 * holds it for one scope. runTask runs both tasks to their results. The client writes into the
 * transcript that countSent later searches.
 */
#pragma once

#include <memory>

#include <QString>

#include "KestrovaCore/Model/Result.h"
#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaCore/Protocols/FTPClient.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/RunTask.h"

namespace KestrovaTest {

// An FTP client opened for a test (the open's result in `opened`) and closed with the object,
// with the transcript it writes.
struct FtpConnection {
    std::shared_ptr<Kestrova::Transcript> transcript = std::make_shared<Kestrova::Transcript>();
    std::shared_ptr<Kestrova::FTPClient> client;
    Kestrova::Result<void> opened;

    FtpConnection(const Kestrova::ServerConfig& config, const QString& password, int timeoutSeconds = 10,
        std::shared_ptr<Kestrova::TrustStore> trustStore = std::make_shared<Kestrova::TrustStore>())
    {
        client = Kestrova::FTPClient::make(
            config, config.username, password, std::move(trustStore), timeoutSeconds, transcript);
        // A failure is only stored, so a test checks `opened` before it uses the client.
        opened = runTask(client->open());
    }
    FtpConnection(const Kestrova::ServerConfig& config, const QString& password,
        std::shared_ptr<Kestrova::TrustStore> trustStore)
        : FtpConnection(config, password, 10, std::move(trustStore))
    {
    }
    // Runs after a failed open as well.
    ~FtpConnection() { runTask(client->close()); }
    // A copy would share the client and close it a second time.
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // How many commands starting with `prefix` were sent.
    int countSent(const QString& prefix) const
    {
        int count = 0;
        // The match is case-sensitive: "LIST" counts "LIST -a" but not "NLST".
        for (const auto& line : transcript->lines())
            if (line.direction == Kestrova::Transcript::Direction::sent && line.text.startsWith(prefix))
                ++count;
        return count;
    }
};

} // namespace KestrovaTest
