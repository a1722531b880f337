/*
 * Runs OpenSSH's sshd and ssh-agent as child processes of a test, with their files in temporary
 * folders. The server's constructor picks a port, creates an empty authorized_keys file and calls
 * start(), which makes host keys, writes the configuration, launches sshd and waits for the port.
 * restart() goes through start() again, so the port and the authorized keys outlast it. SshAgent
 * works through the process-wide SSH_AUTH_SOCK variable, so agents that overlap must be destroyed
 * in reverse order of creation for the old value to come back.
 */
#include "Support/SshdServer.h"

#include <chrono>
#include <cstdlib>
#include <pwd.h>
#include <signal.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "Support/FreePort.h"

namespace KestrovaTest {

namespace {

bool makeKey(const QString& type, const QString& path, const QString& passphrase, const QString& comment)
{
    // ssh-keygen asks before it overwrites a key, which would stall an unattended run, so both
    // halves are removed first.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), passphrase,
        QStringLiteral("-C"), comment, QStringLiteral("-f"), path};
    // Pins the curve to P-256; the other key type in use, ed25519, has a fixed size and needs no
    // -b.
    if (type == QStringLiteral("ecdsa"))
        arguments << QStringLiteral("-b") << QStringLiteral("256");
    return runCommand(QStringLiteral("ssh-keygen"), arguments) == 0;
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    // A short write counts as failure. Empty contents succeed, since 0 bytes written equals size
    // 0, and leave an empty file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

} // namespace

SshdServer::SshdServer(SshdOptions options) : options_(std::move(options))
{
    port_ = freeLoopbackPort();
    writeFile(folder_.filePath(QStringLiteral("authorized_keys")), {});
    // A failed start doesn't throw; the test learns of it through isRunning().
    ready_ = start();
}

SshdServer::~SshdServer()
{
    process_.stop();
}

bool SshdServer::start()
{
    // Part of the host key names: the first start makes host_ed25519_1, a restart host_ed25519_2,
    // so earlier key files stay untouched.
    ++generation_;
    // Debian's sshd, run as root, won't start without this privilege separation directory.
    QDir().mkpath(QStringLiteral("/run/sshd"));
    QByteArray config;
    config += "ListenAddress 127.0.0.1\nPort " + QByteArray::number(port_) + "\n";
    config += "PidFile " + QFile::encodeName(folder_.filePath(QStringLiteral("sshd.pid"))) + "\n";
    // Keeps hostKeyFingerprints() to the keys of this start, leaving out those of the sshd before
    // it.
    hostKeyPaths_.clear();
    for (const QString& type : options_.hostKeyTypes) {
        const QString path = folder_.filePath(QStringLiteral("host_%1_%2").arg(type).arg(generation_));
        if (!makeKey(type, path, {}, QStringLiteral("host")))
            return false;
        config += "HostKey " + QFile::encodeName(path) + "\n";
        hostKeyPaths_.append(path);
    }
    config += "AuthorizedKeysFile " + QFile::encodeName(folder_.filePath(QStringLiteral("authorized_keys"))) + "\n";
    // Keys in a temporary folder of another owner's making would be refused otherwise.
    config += "StrictModes no\nPermitRootLogin yes\nPubkeyAuthentication yes\nUsePAM yes\n";
    config += QByteArray("PasswordAuthentication ") + (options_.passwordAuthentication ? "yes" : "no") + "\n";
    config += QByteArray("KbdInteractiveAuthentication ") + (options_.keyboardInteractive ? "yes" : "no") + "\n";
    // The limits are above sshd's defaults so that many parallel logins, or an agent offering many
    // keys, aren't cut off.
    config += "LogLevel DEBUG1\nMaxStartups 100\nMaxAuthTries 20\nLoginGraceTime 60\n";
    if (options_.sftpSubsystem)
        config += "Subsystem sftp internal-sftp\n";
    // For most keywords sshd keeps the first value it reads, so these lines can add settings but
    // not override the ones above: a further "LogLevel ERROR" would leave DEBUG1 in force.
    for (const QString& line : options_.extraConfiguration)
        config += line.toUtf8() + "\n";
    const QString configPath = folder_.filePath(QStringLiteral("sshd_config"));
    if (!writeFile(configPath, config))
        return false;
    // sshd re-executes itself and so wants its absolute path; -D keeps it in the foreground,
    // in the process group the launcher stops.
    if (!process_.start(QStringLiteral("/usr/sbin/sshd"),
            {QStringLiteral("-D"), QStringLiteral("-f"), configPath, QStringLiteral("-E"),
                folder_.filePath(QStringLiteral("sshd.log"))}))
        return false;
    // A started process isn't yet a listening one: sshd first reads its configuration and host
    // keys, and exits if it rejects them.
    return waitForLoopbackPort(port_, 10000);
}

bool SshdServer::restart(SshdOptions options)
{
    // The old sshd must let go of the port before start() launches a new one on it.
    process_.stop();
    options_ = std::move(options);
    ready_ = start();
    return ready_;
}

int SshdServer::killSessions()
{
    // sshd forks one process per connection; its own children (the unprivileged half, the SFTP
    // server) end with it.
    const pid_t listener = process_.pid();
    std::vector<pid_t> sessions;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        // /proc also holds folders that aren't processes, such as "sys".
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open; it is then passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        // Counting starts after the last ')' and the space behind it: "812 (sshd) S 790 …" becomes
        // "S 790 …", so fields[1] is the parent's pid, 790.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == listener)
            sessions.push_back(pid);
    }
    for (const pid_t pid : sessions)
        ::kill(pid, SIGKILL);
    // sshd reaps them; a process it has reaped is gone from /proc.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The five seconds are shared by all the sessions, not granted to each. A killed process keeps
    // its /proc entry as a zombie until its parent reaps it.
    for (const pid_t pid : sessions) {
        while (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return static_cast<int>(sessions.size());
}

bool SshdServer::isRunning() const
{
    // ready_ records only that the last start worked; sshd may have ended since, so the process is
    // asked too.
    return ready_ && process_.isRunning();
}

QString SshdServer::log() const
{
    // sshd's -E appends, so after a restart the text still begins with the earlier run's messages.
    QFile file(folder_.filePath(QStringLiteral("sshd.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList SshdServer::hostKeyFingerprints() const
{
    QStringList fingerprints;
    for (const QString& path : hostKeyPaths_) {
        QString output;
        // ssh-keygen prints "256 SHA256:… host (ED25519)", so the second word is the fingerprint.
        // A key it can't read is left out of the list.
        if (runCommand(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"), path + QStringLiteral(".pub")}, &output) == 0)
            fingerprints.append(output.split(QLatin1Char(' ')).value(1));
    }
    return fingerprints;
}

QString SshdServer::makeUserKey(const QString& type, const QString& passphrase, bool authorize)
{
    // Shared by every server in the process, so the number in a key's name goes on counting across
    // servers and types: user_ed25519_1, then user_ecdsa_2.
    static int counter = 0;
    const QString path = folder_.filePath(QStringLiteral("user_%1_%2").arg(type).arg(++counter));
    if (!makeKey(type, path, passphrase, QStringLiteral("kestrova-test")))
        return {};
    // sshd reads authorized_keys at each login, so an appended key works without a restart. The
    // .pub text ends with a newline, which keeps one key to a line.
    if (authorize) {
        QFile publicKey(path + QStringLiteral(".pub"));
        QFile keys(folder_.filePath(QStringLiteral("authorized_keys")));
        if (!publicKey.open(QIODevice::ReadOnly) || !keys.open(QIODevice::Append))
            return {};
        keys.write(publicKey.readAll());
    }
    return path;
}

QString SshdServer::currentUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    // getpwuid gives null for a user id without a passwd entry, as in some containers; USER then
    // stands in, and the name is empty if that is unset.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::fromLocal8Bit(qgetenv("USER"));
}

std::optional<TestUser> SshdServer::passwordUser()
{
    if (::geteuid() != 0)
        return std::nullopt;
    // The lambda runs once per process, and its outcome, failure included, is what later calls
    // get.
    static const std::optional<TestUser> user = []() -> std::optional<TestUser> {
        TestUser made{QStringLiteral("kestrovatest"), QStringLiteral("Kestrova-Test-Password-1")};
        // flock serialises the test programs that ctest runs at once; the password is set on
        // every run so a user left by an older run still matches.
        const QString script = QStringLiteral(
            "id -u %1 >/dev/null 2>&1 || useradd -m -s /bin/sh %1 || exit 1; "
            "mkdir -p /home/%1 && chown %1 /home/%1; echo '%1:%2' | chpasswd")
                                   .arg(made.name, made.password);
        // flock passes on the shell's status: 1 when the user is missing and useradd fails,
        // otherwise that of chpasswd, the last command.
        const int status = runCommand(QStringLiteral("flock"),
            {QStringLiteral("/tmp/kestrova-test-user.lock"), QStringLiteral("sh"), QStringLiteral("-c"), script});
        if (status != 0)
            return std::nullopt;
        return made;
    }();
    return user;
}

SshAgent::SshAgent()
{
    const QString socket = socketPath();
    if (!process_.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket},
            folder_.filePath(QStringLiteral("agent.log"))))
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // start() can return before the agent has bound its socket, and clients would fail to connect
    // until the socket file is there.
    while (!QFileInfo::exists(socket) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!QFileInfo::exists(socket))
        return;
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // empty optional means the variable was unset, which differs from set but empty.
    if (const char* previous = std::getenv("SSH_AUTH_SOCK"))
        previousSocket_ = QByteArray(previous);
    ::setenv("SSH_AUTH_SOCK", QFile::encodeName(socket).constData(), 1);
    ready_ = true;
}

SshAgent::~SshAgent()
{
    // The environment is put back only if the constructor got as far as changing it.
    if (ready_) {
        if (previousSocket_)
            ::setenv("SSH_AUTH_SOCK", previousSocket_->constData(), 1);
        else
            ::unsetenv("SSH_AUTH_SOCK");
    }
    process_.stop();
}

QString SshAgent::socketPath() const
{
    return folder_.filePath(QStringLiteral("agent.sock"));
}

bool SshAgent::add(const QString& privateKeyPath)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Names this agent's own socket, so the key lands here even when a later SshAgent has taken
    // over SSH_AUTH_SOCK.
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socketPath());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ssh-add"), {privateKeyPath});
    if (!process.waitForStarted(10000))
        return false;
    // Gives ssh-add end-of-file on its input, so it can't sit waiting for text there.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace KestrovaTest
