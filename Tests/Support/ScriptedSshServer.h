#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include "Support/ChildProcess.h"

namespace KestrovaTest {

// What the scripted SSH server (Tools/scripted_ssh_server.py, on python3-paramiko) does.
enum class ScriptedSshMode {
    none,       // the user logs in with the "none" method; SFTP served
    kbdint,     // only keyboard-interactive, two prompts, each answered with the password
    publickey,  // only publickey, every key refused
    silent,     // accepts TCP and never speaks
    stallAuth,  // handshake done, login never answered
    stallSftp,  // password accepted, session channel never answered
    dropSftp,   // password accepted, hangs up when the session channel is asked for
    noRealpath, // SFTP whose answer to resolving a path (the start folder) is a failure status
    stallRealpath, // SFTP that never answers a request to resolve a path
    dropRealpath, // SFTP that hangs up when asked to resolve a path
    dropOnAuth, // hangs up when the password arrives
    closeFails, // SFTP where closing a written file answers "quota exceeded"
};

// One scripted server on a free loopback port, serving a temporary folder (its "/"); stopped
// in the destructor. Its host key is a fresh ECDSA key.
class ScriptedSshServer {
public:
    explicit ScriptedSshServer(ScriptedSshMode mode);
    ~ScriptedSshServer();
    ScriptedSshServer(const ScriptedSshServer&) = delete;
    ScriptedSshServer& operator=(const ScriptedSshServer&) = delete;

    bool isRunning() const;
    std::uint16_t port() const { return port_; }
    QString username() const { return QStringLiteral("tester"); }
    QString password() const { return QStringLiteral("scripted-secret"); }
    // The local folder served as "/".
    QString rootFolder() const;
    QString log() const;

private:
    QTemporaryDir folder_;
    ChildProcess process_;
    std::uint16_t port_ = 0;
    bool ready_ = false;
};

// A loopback port whose listen queue is full: further connection attempts get no answer at
// all (the kernel drops their SYNs), as with a server behind a firewall that drops packets.
// For connect time-outs and their cancellation without any network beyond loopback.
class UnansweredListener {
public:
    UnansweredListener();
    ~UnansweredListener();
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;

    bool isReady() const { return ready_; }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
    bool ready_ = false;
};

} // namespace KestrovaTest
