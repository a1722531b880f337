#include "KestrovaCore/Protocols/SFTPClient.h"

#include <array>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "CKestrova/kv_init.h"
#include "CKestrova/kv_socket.h"
#include "CKestrova/kv_ssh.h"
#include "KestrovaCore/Model/AppIdentifier.h"
#include "KestrovaCore/Protocols/SFTPClientHostKey.h"
#include "KestrovaCore/Protocols/SFTPClientRunner.h"
#include "KestrovaCore/Protocols/SFTPServerOffer.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/TrustStore.h"


namespace Kestrova {

namespace {

constexpr std::size_t errorBufferSize = 512;

QString lastErrorText(LIBSSH2_SESSION* session)
{
    return session ? QString::fromUtf8(kv_ssh_last_error(session, nullptr)) : QStringLiteral("no session");
}

bool isTimeOut(int code)
{
    return code == LIBSSH2_ERROR_TIMEOUT || code == LIBSSH2_ERROR_SOCKET_TIMEOUT;
}

// A call that failed because the connection broke (not because the server refused): the user
// must not be asked for the password again for a network failure.
bool isLostConnection(int code)
{
    return !isTimeOut(code) && kv_ssh_is_transport_failure(code);
}

// "~" and "~/…" name the user's home, "~name" and "~name/…" that user's home (the shell's
// rule); a path naming an unknown user is left as it is.
QString expandingTilde(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    QString home;
    if (user.isEmpty()) {
        home = QDir::homePath();
    } else {
        const QByteArray name = user.toLocal8Bit();
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
            return path;
        home = QFile::decodeName(found->pw_dir);
    }
    if (home.endsWith(QLatin1Char('/')) && !rest.isEmpty())
        home.chop(1);
    return home + rest;
}

QString quoted(const QString& text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

QList<QByteArray> supportedAlgorithms(LIBSSH2_SESSION* session, int methodType)
{
    const char** algorithms = nullptr;
    const int count = libssh2_session_supported_algs(session, methodType, &algorithms);
    QList<QByteArray> names;
    for (int index = 0; index < count; ++index)
        names.append(QByteArray(algorithms[index]));
    if (count > 0)
        libssh2_free(session, algorithms);
    return names;
}

QStringList supportedAlgorithmNames(LIBSSH2_SESSION* session, int methodType)
{
    QStringList names;
    for (const QByteArray& name : supportedAlgorithms(session, methodType))
        names.append(QString::fromLatin1(name));
    return names;
}

// Enough for a server's version line and its offer of algorithms.
constexpr std::size_t keptHandshakeBytes = 16 * 1024;

} // namespace

SFTPClient::SFTPClient(PrivateTag, std::shared_ptr<Transcript> transcript)
    : transcript_(std::move(transcript))
    , worker_(QString::fromLatin1(AppIdentifier) + QStringLiteral(".sftp"))
{
    // At the end of the application a goodbye or transfer still waiting on the server is cut
    // short; the socket outlives the worker.
    worker_.setBreaker([socket = &socket_] { socket->shutDown(); });
}

SFTPClient::~SFTPClient()
{
    // Every operation keeps the client alive while its job runs, so no job runs now. A client
    // dropped without close() still gives its socket back; shutting it down first makes the
    // library's own channel teardown fail at once instead of waiting on the network here.
    if (session_ || socket_.load() >= 0) {
        socket_.shutDown();
        releaseConnection(false);
    }
}

bool SFTPClient::isAlive() const
{
    if (!alive_.load())
        return false;
    // A running request reports a broken connection itself; only an idle socket is looked at,
    // without waiting (a poll and a peek), so the UI thread may ask.
    if (gate_.isBusy())
        return true;
    return !kv_socket_peer_closed(socket_.load());
}

void SFTPClient::info(const QString& text) const
{
    if (transcript_)
        transcript_->append(Transcript::Direction::info, text);
}

void SFTPClient::sent(const QString& text) const
{
    if (transcript_)
        transcript_->append(Transcript::Direction::sent, text);
}

QCoro::Task<Result<std::shared_ptr<SFTPClient>>> SFTPClient::open(ServerConfig config, Credentials credentials,
    std::shared_ptr<TrustStore> trustStore, int timeoutSeconds, std::shared_ptr<Transcript> transcript,
    std::stop_token stop)
{
    auto client = std::make_shared<SFTPClient>(PrivateTag{}, std::move(transcript));
    auto opened = co_await client->openNow(
        std::move(config), std::move(credentials), std::move(trustStore), timeoutSeconds, stop);
    if (!opened) {
        co_await client->close();
        co_return fail(opened.error());
    }
    co_return client;
}

QCoro::Task<Result<void>> SFTPClient::openNow(ServerConfig config, Credentials credentials,
    std::shared_ptr<TrustStore> trustStore, int timeoutSeconds, std::stop_token stop)
{
    auto self = shared_from_this();
    // Nobody else can reach the client before its open returns, so holding the gate from the
    // start costs nothing and keeps close() (on failure) behind every step.
    auto holder = co_await gate_.acquire();
    if (stop.stop_requested())
        co_return fail(RemoteError::cancelled());
    if (kv_global_init() != 0)
        co_return fail(RemoteError::connectionFailed(QStringLiteral("The SSH library failed to start.")));

    info(QStringLiteral("Connecting to %1 port %2 (SFTP)…").arg(config.host, QString::number(config.port)));

    struct Connected {
        int socket = -1;
        QString error;
    };
    const int canceller = kv_canceller_new();
    // A stop request ends the connect at once instead of after the time-out of every address
    // (the connect waits on the canceller besides its socket).
    std::optional<std::stop_callback<std::function<void()>>> fireCanceller;
    fireCanceller.emplace(stop, std::function<void()>([canceller] { kv_canceller_fire(canceller); }));
    const QByteArray host = config.host.toUtf8();
    const auto port = static_cast<std::int32_t>(config.port);
    const auto milliseconds = static_cast<std::int32_t>(timeoutSeconds) * 1000;
    auto connect = [&host, port, milliseconds, canceller] {
        std::array<char, errorBufferSize> error{};
        Connected result;
        result.socket = kv_tcp_connect_cancellable(
            host.constData(), port, milliseconds, canceller, error.data(), error.size());
        result.error = SFTPHostKey::cString(error.data(), error.size());
        return result;
    };
    const Connected connected = co_await worker_.run(std::move(connect));
    fireCanceller.reset();
    kv_canceller_free(canceller);
    if (connected.socket >= 0)
        socket_.store(connected.socket);
    if (stop.stop_requested())
        co_return fail(RemoteError::cancelled());
    if (connected.socket < 0)
        co_return fail(RemoteError::connectionFailed(connected.error));

    Body<QString> handshake = [this, &config, &credentials, &trustStore, timeoutSeconds](const std::stop_token& token) {
        return handshakeAndAuthenticate(config, credentials, *trustStore, timeoutSeconds, token);
    };
    QString noLine;
    auto home = co_await runLocked<QString>(stop, std::move(noLine), std::move(handshake));
    if (!home)
        co_return fail(home.error());
    // A stop request that came while the start folder was being asked for has shut the socket
    // down, and that question's failure is not the open's: the login went through, but on a
    // dead socket. Nobody waits for this connection any more either way.
    if (stop.stop_requested())
        co_return fail(RemoteError::cancelled());
    homePath_ = *home;
    alive_.store(true);
    co_return Result<void>{};
}

Result<QString> SFTPClient::handshakeAndAuthenticate(const ServerConfig& config, const Credentials& credentials,
    const TrustStore& trustStore, int timeoutSeconds, const std::stop_token& stop)
{
    session_ = kv_ssh_session_new();
    if (!session_)
        return fail(RemoteError::connectionFailed(QStringLiteral("Could not create an SSH session.")));
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, static_cast<long>(timeoutSeconds) * 1000);

    const QString endpoint = config.endpoint();
    const auto record = trustStore.record(endpoint, TrustStore::Record::Kind::sshHostKey);
    if (record) {
        const QByteArray preference
            = SFTPHostKey::preferenceList(record->label, supportedAlgorithms(session_, LIBSSH2_METHOD_HOSTKEY));
        if (!preference.isEmpty())
            libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, preference.constData());
    }

    std::vector<unsigned char> firstBytes(keptHandshakeBytes);
    std::size_t firstLength = 0;
    if (kv_ssh_handshake(session_, socket_.load(), firstBytes.data(), firstBytes.size(), &firstLength) != 0) {
        // A server that offers nothing this side speaks is an SSH server all the same: say what
        // is missing and what it offers, so the user can tell its administrator.
        const auto offer = SFTPServerOffer::parse(
            QByteArray(reinterpret_cast<const char*>(firstBytes.data()), static_cast<qsizetype>(firstLength)));
        if (offer) {
            const SFTPClientAlgorithms ours{supportedAlgorithmNames(session_, LIBSSH2_METHOD_KEX),
                supportedAlgorithmNames(session_, LIBSSH2_METHOD_HOSTKEY),
                supportedAlgorithmNames(session_, LIBSSH2_METHOD_CRYPT_CS),
                supportedAlgorithmNames(session_, LIBSSH2_METHOD_MAC_CS)};
            if (const auto missing = missingCommonAlgorithm(*offer, ours)) {
                info(QStringLiteral("The SSH handshake failed: %1").arg(*missing));
                return fail(RemoteError::connectionFailed(QStringLiteral("The SSH handshake failed: %1.").arg(*missing)));
            }
        }
        return fail(RemoteError::connectionFailed(
            QStringLiteral("The SSH handshake failed: %1. Is this an SFTP server?").arg(lastErrorText(session_))));
    }

    std::size_t keyLength = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session_, &keyLength, &keyType);
    const char* digest = libssh2_hostkey_hash(session_, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!key || !digest)
        return fail(RemoteError::connectionFailed(QStringLiteral("The server didn't present a host key.")));
    const HostKeyInfo presented{SFTPHostKey::algorithmName(keyType),
        SFTPHostKey::fingerprint(QByteArray(digest, 32))};
    info(QStringLiteral("Server host key: %1 %2").arg(presented.algorithm, presented.fingerprint));

    const auto verdict = trustStore.verdict(endpoint, TrustStore::Record::Kind::sshHostKey, presented.fingerprint);
    switch (verdict.kind) {
    case TrustStore::Verdict::Kind::changed: {
        info(QStringLiteral("HOST KEY CHANGED. Connection refused; no credentials were sent."));
        const auto& stored = *verdict.storedRecord;
        return fail(RemoteError::hostKeyChanged(HostKeyInfo{stored.label, stored.fingerprint}, presented));
    }
    case TrustStore::Verdict::Kind::unknown:
        return fail(RemoteError::hostKeyUnknown(presented));
    case TrustStore::Verdict::Kind::trusted:
        break;
    }
    // Nothing about the user has gone to the server before this point.

    if (auto loggedIn = authenticate(config, credentials); !loggedIn)
        return fail(loggedIn.error());
    info(QStringLiteral("Logged in."));

    sftp_ = libssh2_sftp_init(session_);
    if (!sftp_) {
        // Only a server that answered can be said to have no SFTP: a connection that broke or
        // stopped answering right after the login says nothing about the server's subsystems.
        const int code = lastErrno();
        // libssh2 reports a channel that could not start whatever the reason, so the socket
        // itself tells whether the server hung up.
        if (isTimeOut(code) || kv_ssh_is_transport_failure(code) || kv_socket_peer_closed(socket_.load())) {
            info(QStringLiteral("The connection failed before SFTP started: %1").arg(lastErrorText(session_)));
            breakOff();
            return fail(isTimeOut(code) ? RemoteError::timedOut() : RemoteError::disconnected());
        }
        return fail(RemoteError::connectionFailed(
            QStringLiteral("The server doesn't offer SFTP: %1.").arg(lastErrorText(session_))));
    }
    auto home = realpath(QStringLiteral("."), stop);
    // The "/" fallback is for a server that answers without a folder (an SFTP status or no
    // name). A question that got no answer at all fails the open: the connection is gone.
    if (!home && !home.error().isConnectionLevel() && home.error().kind() != RemoteError::Kind::cancelled)
        home = QString();
    if (!home)
        return fail(home.error());
    const QString homePath = home->isEmpty() ? QStringLiteral("/") : *home;
    info(QStringLiteral("Start folder: %1").arg(homePath));
    return homePath;
}

Result<void> SFTPClient::authenticate(const ServerConfig& config, const Credentials& credentials)
{
    const QString& user = config.username;
    const QByteArray userBytes = user.toUtf8();
    int code = 0;
    switch (config.authMethod) {
    case AuthMethod::password: {
        info(QStringLiteral("Authenticating as %1 with a password…").arg(user));
        QByteArray password = credentials.password.value_or(QString()).toUtf8();
        code = kv_ssh_auth_password(session_, userBytes.constData(), password.constData());
        password.fill('\0'); // this copy's job is done: don't leave it in freed memory
        break;
    }
    case AuthMethod::keyFile: {
        const QString path = expandingTilde(config.privateKeyPath.value_or(QString()));
        info(QStringLiteral("Authenticating as %1 with key %2…").arg(user, path));
        const QFileInfo file(path);
        if (!file.isFile() || !file.isReadable()) {
            return fail(RemoteError::authenticationFailed(
                QStringLiteral("The private key file %1 can't be read.").arg(quoted(path))));
        }
        const QByteArray pathBytes = QFile::encodeName(path);
        std::optional<QByteArray> passphrase = credentials.keyPassphrase
            ? std::optional<QByteArray>(credentials.keyPassphrase->toUtf8())
            : std::nullopt;
        code = kv_ssh_auth_keyfile(
            session_, userBytes.constData(), pathBytes.constData(), passphrase ? passphrase->constData() : nullptr);
        if (passphrase)
            passphrase->fill('\0');
        break;
    }
    case AuthMethod::agent:
        info(QStringLiteral("Authenticating as %1 with the SSH agent…").arg(user));
        code = kv_ssh_auth_agent(session_, userBytes.constData());
        break;
    }
    if (code == 0)
        return {};

    // The login's own error first: asking for the method list below replaces it.
    const QString error = lastErrorText(session_);
    // A server that stopped answering has refused nothing: asking the user for the password
    // again would be wrong.
    if (isTimeOut(code)) {
        info(QStringLiteral("The server stopped responding during the login: %1").arg(error));
        return fail(RemoteError::timedOut());
    }
    if (isLostConnection(code)) {
        info(QStringLiteral("Connection lost during the login: %1").arg(error));
        return fail(RemoteError::connectionFailed(
            QStringLiteral("The connection to the server was lost during the login: %1.").arg(error)));
    }
    QString methods;
    const char* list = kv_ssh_auth_methods(session_, userBytes.constData());
    if (list) {
        methods = QString::fromUtf8(list);
    } else if (const int listCode = libssh2_session_last_errno(session_); isTimeOut(listCode)) {
        info(QStringLiteral("The server stopped responding during the login: %1").arg(lastErrorText(session_)));
        return fail(RemoteError::timedOut());
    } else if (isLostConnection(listCode)) {
        // A refusal code (the agent's walk ends in one whatever the cause) over a connection
        // that is gone by now: the network failed, not the credentials.
        info(QStringLiteral("Connection lost during the login: %1").arg(lastErrorText(session_)));
        return fail(RemoteError::connectionFailed(QStringLiteral(
            "The connection to the server was lost during the login: %1.").arg(lastErrorText(session_))));
    }
    info(QStringLiteral("Authentication failed: %1").arg(error));
    QString sentence = QStringLiteral("The server rejected the login for %1. %2").arg(quoted(user), error);
    if (!methods.isEmpty())
        sentence += QStringLiteral(" (It accepts: %1.)").arg(methods);
    return fail(RemoteError::authenticationFailed(sentence));
}

int SFTPClient::lastErrno() const
{
    return session_ ? libssh2_session_last_errno(session_) : LIBSSH2_ERROR_SOCKET_NONE;
}

void SFTPClient::breakOff()
{
    alive_.store(false);
    broken_.store(true);
    socket_.shutDown();
}

RemoteError SFTPClient::failure(int code, const QString& path, const std::stop_token& stop)
{
    if (stop.stop_requested()) {
        breakOff();
        return RemoteError::cancelled();
    }
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp_) {
        const unsigned long status = libssh2_sftp_last_error(sftp_);
        switch (status) {
        case LIBSSH2_FX_NO_SUCH_FILE:
        case LIBSSH2_FX_NO_SUCH_PATH:
            return RemoteError::notFound(path);
        case LIBSSH2_FX_PERMISSION_DENIED:
        case LIBSSH2_FX_WRITE_PROTECT:
            return RemoteError::permissionDenied(path);
        case LIBSSH2_FX_FILE_ALREADY_EXISTS:
            return RemoteError::alreadyExists(path);
        case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
        case LIBSSH2_FX_QUOTA_EXCEEDED:
            return RemoteError::serverRefused(QStringLiteral("The server is out of space."));
        case LIBSSH2_FX_DIR_NOT_EMPTY:
            return RemoteError::serverRefused(QStringLiteral("The folder %1 isn't empty.").arg(quoted(path)));
        default:
            // One arg() call: a second would also replace a "%2" inside the path.
            return RemoteError::serverRefused(QStringLiteral("The server refused the request for %1 (SFTP status %2).")
                                                  .arg(quoted(path), QString::number(status)));
        }
    }
    breakOff();
    return isTimeOut(code) ? RemoteError::timedOut() : RemoteError::disconnected();
}

Result<void> SFTPClient::channelCheck() const
{
    if ((!alive_.load() && !session_) || !sftp_ || broken_.load())
        return fail(RemoteError::disconnected());
    return {};
}

Result<QString> SFTPClient::realpath(const QString& path, const std::stop_token& stop)
{
    if (auto usable = channelCheck(); !usable)
        return fail(usable.error());
    const QByteArray bytes = path.toUtf8();
    std::array<char, 4096> answer{};
    const int length = libssh2_sftp_symlink_ex(sftp_, bytes.constData(), static_cast<unsigned int>(bytes.size()),
        answer.data(), static_cast<unsigned int>(answer.size()), LIBSSH2_SFTP_REALPATH);
    if (length < 0)
        return fail(failure(length, path, stop));
    return QString::fromUtf8(answer.data(), length);
}

QCoro::Task<void> SFTPClient::close()
{
    auto self = shared_from_this();
    // An operation still running (or queued) would otherwise hold the gate until the server's
    // time-out: its blocked call fails at once on the shut-down socket, and it and every
    // operation queued before this close end as cancelled (the user's act ended them, not the
    // network).
    closing_ = true;
    if (gate_.isBusy()) {
        broken_.store(true);
        socket_.shutDown();
        alive_.store(false);
    }
    auto holder = co_await gate_.acquire();
    if (!closed_ && (session_ || socket_.load() >= 0)) {
        const bool sayGoodbye = alive_.load();
        alive_.store(false);
        // The goodbye and the channel's teardown talk to the server: never on the UI thread.
        co_await worker_.run([this, sayGoodbye] { releaseConnection(sayGoodbye); });
    }
    closed_ = true;
    alive_.store(false);
}

void SFTPClient::releaseConnection(bool sayGoodbye)
{
    // Without a goodbye the peer gets nothing more: a server that stopped answering would
    // otherwise make the library's channel teardown wait out the time-out, and libssh2 1.10
    // gives up freeing the session (leaks it) when that wait expires.
    if (!sayGoodbye)
        socket_.shutDown();
    if (sftp_) {
        libssh2_sftp_shutdown(sftp_);
        sftp_ = nullptr;
    }
    if (session_) {
        if (sayGoodbye)
            libssh2_session_disconnect_ex(session_, SSH_DISCONNECT_BY_APPLICATION, "Bye", "");
        libssh2_session_free(session_);
        session_ = nullptr;
    }
    socket_.close();
}

} // namespace Kestrova
