#pragma once

#include <cstdint>
#include <memory>

#include <QString>

namespace KestrovaTest {

struct ProftpdOptions {
    bool implicitTls = true; // a second port with implicit FTPS (TLSOptions UseImplicitSSL)
    bool sftp = false; // a third port with mod_sftp (password login for the same user)
    // 0: no limit; N: ProFTPD refuses the N+1st login of the user. Counted per port (FTP and
    // SFTP sessions apart). FTP refuses with 530; mod_sftp accepts the password and then
    // disconnects, which a client sees as a failed authentication or a dropped connection.
    int maxClientsPerUser = 0;
    bool showSymlinks = true; // ShowSymlinks off lists links as what they point to
    bool selfSignedCertificate = false; // else a certificate signed by the process's test CA
    // HiddenStores on: a STOR writes to a temporary name and renames it onto the file only when
    // it completes; an aborted one is deleted and leaves the file as it was.
    bool hiddenStores = false;
};

// A ProFTPD 1.3.8 started for one test (or one test suite) on free loopback ports, with one
// virtual user whose home folder is a temporary folder; plain FTP and explicit FTPS on the main
// port (TLSRequired off), MLSD, MFMT and SITE CHMOD on. Stopped in the destructor, with every
// session process it forked.
//
// The virtual user has the test process's own uid and gid, so files a test puts in the home
// folder are the server user's files and the other way round. The test process must be root
// (CI runs the tests so): confining the user to the home folder takes chroot; otherwise
// isRunning() is false and log() says why.
class ProftpdServer {
public:
    explicit ProftpdServer(ProftpdOptions options = {});
    ~ProftpdServer();
    ProftpdServer(const ProftpdServer&) = delete;
    ProftpdServer& operator=(const ProftpdServer&) = delete;

    bool isRunning() const; // ASSERT_TRUE(server.isRunning()) << server.log();
    std::uint16_t ftpPort() const; // plain FTP and explicit FTPS
    std::uint16_t implicitPort() const; // 0 without implicitTls
    std::uint16_t sftpPort() const; // 0 without sftp
    QString username() const; // "kestrova"
    QString password() const;
    QString homeFolder() const; // local path of the user's home ("/" on the server)
    QString certificateFingerprint() const; // "SHA256:AB:…" of the server certificate
    // Restarts the server with a new certificate (self-signed or CA-signed), same ports.
    bool restartWithNewCertificate(bool selfSigned);
    QString log() const; // ProFTPD's logs, for failure messages

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace KestrovaTest
