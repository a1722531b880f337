#pragma once

#include <cstdint>
#include <memory>

#include <QString>

namespace KestrovaTest {

// python3-pyftpdlib servers for what ProFTPD can't show: servers lacking a command, refusing a
// listing in one of the ways real servers do, sending slowly, or not answering at all.
enum class ScriptedFtpMode {
    normal, // plain pyftpdlib (its LIST is Unix style; has MLSD)
    noMachineListing, // MLSD (and MLST) answered 500 "not understood": LIST only
    noListAll, // also "LIST -a" refused as a syntax error (501) -> plain LIST
    noModificationTime, // MFMT not implemented (502)
    refuseList450, // every listing command answered 450 instead of 150
    refuseAfter150, // 150 then a 4xx/5xx final reply on listings
    throttledDownload, // RETR sends slowly (for cancel and close during a transfer)
    silent, // accepts TCP and never answers (time-outs)
    stallOnMakeDirectory, // logs in, then never answers MKD (a time-out mid-session)
    dropOnMakeDirectory, // logs in, then closes the control connection on MKD
    outOfSpace, // MKD, STOR and APPE answered 552 (storage allocation exceeded)
    writeOnlyIncoming, // CWD, listings and RETR in /incoming answered 550 "Permission denied"; uploads work
    pwdHome, // PWD answers "/home/kestrova/" (a server that does not chroot)
    pwdDrive, // PWD answers "C:/Users/kestrova" (a Windows server)
    pwdRefused, // PWD answered 502
    lsLdListing, // no MLSD; "LIST <path>" like "ls -ld": a missing path lists empty, a file or an
                 // unreadable folder ("locked", whose CWD is refused) lists itself
    oneSession, // a second session gets "421 Too many connections" and is closed
    goodbyeAfterMakeDirectory, // after each MKD: "421 Timeout." and the end of the connection
    noActiveConnect, // PORT/EPRT accepted, but the server never connects back
    vagueRefusals, // file refusals that name no reason: vsftpd's for a missing file (SIZE, RETR)
                   // and for one named "unreadable…" (RETR), pure-ftpd's for anything in /locked
    twoSessions, // a third session is greeted with vsftpd's 421 "too many connections" and closed;
                 // a session's end is seen 0.3 s late; RETR sends as slowly as throttledDownload
};

// The name the script takes for a mode ("normal", "no-machine-listing", …).
QString scriptedFtpModeName(ScriptedFtpMode mode);

// One scripted server on a free loopback port, with one user whose home folder is a temporary
// folder ("/" on the server, full rights). Stopped in the destructor.
class ScriptedFtpServer {
public:
    // RETR in throttledDownload mode sends this many bytes a second (in small slices), so a
    // file of a few hundred KiB takes seconds: long enough to cancel or close mid-transfer.
    static constexpr int throttledBytesPerSecond = 64 * 1024;

    explicit ScriptedFtpServer(ScriptedFtpMode mode);
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    bool isRunning() const;
    std::uint16_t port() const;
    QString username() const; // "kestrova"
    QString password() const;
    QString homeFolder() const;
    QString log() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace KestrovaTest
