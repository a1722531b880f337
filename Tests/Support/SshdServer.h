#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "Support/ChildProcess.h"
#include "Support/Libssh2Leaks.h"

namespace KestrovaTest {

struct SshdOptions {
    // Host keys made fresh at each (re)start: "ed25519", "ecdsa".
    QStringList hostKeyTypes{QStringLiteral("ed25519")};
    bool sftpSubsystem = true;
    bool passwordAuthentication = true;
    bool keyboardInteractive = true;
    // Further configuration lines, as sshd_config takes them ("Ciphers …").
    QStringList extraConfiguration;
};

// A local user with a password, for password and keyboard-interactive logins through PAM.
struct TestUser {
    QString name;
    QString password;
};

// OpenSSH's sshd started for one test (or suite) on a free loopback port, with its own
// configuration, host keys, authorized keys and log under a temporary folder; PAM for
// passwords, `StrictModes no` so keys in temporary folders count. Stopped in the destructor.
class SshdServer {
public:
    explicit SshdServer(SshdOptions options = {});
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    bool isRunning() const;
    std::uint16_t port() const { return port_; }
    // The temporary folder of this server (keys, configuration, log).
    QString folder() const { return folder_.path(); }
    QString log() const;

    // The current host keys' fingerprints as OpenSSH prints them ("SHA256:…", ssh-keygen -l).
    QStringList hostKeyFingerprints() const;

    // Stops and starts again on the same port with these options and new host keys.
    bool restart(SshdOptions options);

    // Kills the processes sshd made for its connections, as a crash or an administrator would,
    // and waits until they are gone: every session ends on the server's side while sshd goes on
    // listening with the same host keys. Gives how many processes were ended.
    int killSessions();

    // Makes a user key pair ("ed25519" or "ecdsa") in the folder and, when `authorize`, lets it
    // log in as any user. Gives the private key's path.
    QString makeUserKey(const QString& type, const QString& passphrase = {}, bool authorize = true);

    // The user the tests run as (public-key and agent logins).
    static QString currentUser();
    // A local user with a password for PAM logins, made once per machine (under a lock, since
    // test programs run in parallel). Nothing when the tests don't run as root.
    static std::optional<TestUser> passwordUser();

private:
    bool start();

    SshdOptions options_;
    QTemporaryDir folder_;
    ChildProcess process_;
    std::uint16_t port_ = 0;
    int generation_ = 0;
    QStringList hostKeyPaths_;
    bool ready_ = false;
};

// An ssh-agent of its own for a test, on a socket in a temporary folder. While it lives,
// SSH_AUTH_SOCK names it (libssh2 reads the variable); the old value comes back afterwards.
class SshAgent {
public:
    SshAgent();
    ~SshAgent();
    SshAgent(const SshAgent&) = delete;
    SshAgent& operator=(const SshAgent&) = delete;

    bool isRunning() const { return ready_; }
    QString socketPath() const;
    // ssh-add of an unencrypted private key; true when the agent took it.
    bool add(const QString& privateKeyPath);

private:
    QTemporaryDir folder_;
    ChildProcess process_;
    std::optional<QByteArray> previousSocket_;
    bool ready_ = false;
};

} // namespace KestrovaTest
