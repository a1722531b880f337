#include "KestrovaCore/Protocols/FTPClient.h"

#include <chrono>
#include <utility>

#include <poll.h>

#include <curl/curl.h>

#include <QScopeGuard>
#include <QTimer>

#include "CKestrova/kv_curl.h"
#include "CKestrova/kv_init.h"
#include "CKestrova/kv_tls.h"
#include "KestrovaCore/Model/AppIdentifier.h"
#include "KestrovaCore/Model/Text.h"
#include "KestrovaCore/Protocols/FTPClientCallbackBox.h"
#include "KestrovaCore/Protocols/FTPClientErrors.h"
#include "KestrovaCore/Protocols/FTPClientURL.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/CertificateEvaluation.h"

namespace Kestrova {

namespace {

bool usesTLS(ServerProtocol serverProtocol)
{
    return serverProtocol == ServerProtocol::ftpsExplicit || serverProtocol == ServerProtocol::ftpsImplicit;
}

// The first failure of a run of libcurl option setters.
struct FirstOptionFailure {
    int code = CURLE_OK;
    void operator()(int result)
    {
        if (code == CURLE_OK)
            code = result;
    }
};

} // namespace

std::shared_ptr<FTPClient> FTPClient::make(ServerConfig config, QString user, QString password,
    std::shared_ptr<TrustStore> trustStore, int timeoutSeconds, std::shared_ptr<Transcript> transcript)
{
    return std::shared_ptr<FTPClient>(new FTPClient(std::move(config), std::move(user), std::move(password),
        std::move(trustStore), timeoutSeconds, std::move(transcript)));
}

FTPClient::FTPClient(ServerConfig config, QString user, QString password, std::shared_ptr<TrustStore> trustStore,
    int timeoutSeconds, std::shared_ptr<Transcript> transcript)
    : config_(std::move(config))
    , user_(std::move(user))
    , password_(std::move(password))
    , timeoutSeconds_(timeoutSeconds)
    , transcript_(std::move(transcript))
    , evaluator_(std::make_shared<CertificateEvaluator>(
          config_.host, config_.endpoint(), std::move(trustStore), transcript_))
    , box_(std::make_unique<FTPCallbackBox>(transcript_, evaluator_))
    , worker_(QString::fromLatin1(AppIdentifier) + QStringLiteral(".ftp"))
{
    box_->stallLimit = std::chrono::seconds(timeoutSeconds_);
    // At the end of the application a goodbye or transfer still waiting on the server is cut
    // short; the box lives as long as the worker.
    worker_.setBreaker([box = box_.get()] { box->shutDownOpenedSockets(); });
}

FTPClient::~FTPClient()
{
    // Only a client that was never closed still has its handle. Its sockets are shut down
    // first, so the goodbye libcurl sends on cleanup fails at once instead of waiting for the
    // server's reply: the worker's destructor below waits for this job, and no thread that
    // calls into libcurl or OpenSSL is ever left running on its own.
    if (curl_) {
        box_->shutDownOpenedSockets();
        CURL* handle = std::exchange(curl_, nullptr);
        CURLM* session = std::exchange(session_, nullptr);
        kv_cert_verifier* token = std::exchange(verifierToken_, nullptr);
        worker_.post([handle, session, token] {
            kv_curl_session_free(session, handle);
            kv_cert_verifier_free(token);
        });
    }
}

void FTPClient::note(const QString& line) const
{
    transcript_->append(Transcript::Direction::info, line);
}

QString FTPClient::url(const QString& path, bool directory) const
{
    return FTPClientURL::make(config_.serverProtocol, config_.host, config_.port, path, directory);
}

QCoro::Task<Result<void>> FTPClient::open(std::stop_token stop)
{
    auto self = shared_from_this();
    auto holder = co_await gate_.acquire();

    if (!curl_) {
        // The handles come back as the job's result: the worker never writes the client's fields.
        const auto [handle, session] = co_await worker_.run([]() -> std::pair<CURL*, CURLM*> {
            if (kv_global_init() != 0)
                return {nullptr, nullptr};
            CURL* easy = curl_easy_init();
            CURLM* multi = kv_curl_session_new();
            if (!easy || !multi) {
                kv_curl_session_free(multi, easy);
                return {nullptr, nullptr};
            }
            return {easy, multi};
        });
        curl_ = handle;
        session_ = session;
    }
    if (!curl_)
        co_return fail(RemoteError::connectionFailed(QStringLiteral("The FTP library failed to start.")));

    if (usesTLS(config_.serverProtocol)) {
        // kv_sslctx takes an OpenSSL context: with any other TLS library the certificate check
        // could not be installed, and a connection without it must not start.
        if (!kv_curl_uses_openssl())
            co_return fail(RemoteError::connectionFailed(QStringLiteral(
                "FTP with TLS needs the OpenSSL build of libcurl, and another build is installed.")));
        verifierToken_ = kv_curl_install_cert_verifier(curl_, FTPCallbacks::verifyChain, box_.get());
        if (!verifierToken_)
            co_return fail(RemoteError::connectionFailed(QStringLiteral("Could not set up certificate checking.")));
    }

    note(QStringLiteral("Connecting to ") + config_.host + QStringLiteral(" port ") + QString::number(config_.port)
        + QStringLiteral(" (") + displayName(config_.serverProtocol) + QStringLiteral(")\u2026"));
    if (config_.serverProtocol == ServerProtocol::ftp)
        note(QStringLiteral("Plain FTP: the password and files are sent unencrypted."));

    // USER and PASS are command lines of their own: a line break in either would end the line
    // early and send the rest as another command.
    if (Text::containsLineBreakOrNul(user_) || Text::containsLineBreakOrNul(password_))
        co_return fail(RemoteError::authenticationFailed(
            QStringLiteral("The user name or password contains a line break, which FTP cannot send.")));

    note(QStringLiteral("Logging in as ") + user_ + QStringLiteral("\u2026"));
    // Header only: libcurl connects, negotiates TLS, logs in, asks PWD and stops.
    const Exchange loggedIn = co_await perform(
        url(QStringLiteral("/"), true), [](CURL* handle) { return int(kv_curl_setopt_long(handle, CURLOPT_NOBODY, 1)); },
        stop);
    if (!loggedIn.result)
        co_return fail(loggedIn.result.error());

    if (loggedIn.entryPath && loggedIn.entryPath->startsWith(QLatin1Char('/')))
        homePath_ = RemotePath::normalize(*loggedIn.entryPath);
    else
        homePath_ = QStringLiteral("/");
    isAlive_ = true;
    note(QStringLiteral("Logged in. Start folder: ") + homePath_);
    co_return Result<void>{};
}

int FTPClient::applyBaseOptions(CURL* handle) const
{
    const bool tls = usesTLS(config_.serverProtocol);
    FirstOptionFailure set;
    set(kv_curl_setopt_str(handle, CURLOPT_PROTOCOLS_STR, "ftp,ftps"));
    set(kv_curl_setopt_str(handle, CURLOPT_USERNAME, user_.toUtf8().constData()));
    set(kv_curl_setopt_str(handle, CURLOPT_PASSWORD, password_.toUtf8().constData()));
    set(kv_curl_setopt_long(handle, CURLOPT_FTP_FILEMETHOD, CURLFTPMETHOD_NOCWD));
    set(kv_curl_setopt_long(handle, CURLOPT_NOSIGNAL, 1));
    set(kv_curl_setopt_long(handle, CURLOPT_TCP_KEEPALIVE, 1));
    set(kv_curl_setopt_long(handle, CURLOPT_CONNECTTIMEOUT, timeoutSeconds_));
    set(kv_curl_setopt_long(handle, CURLOPT_FTP_RESPONSE_TIMEOUT, timeoutSeconds_));
    set(kv_curl_setopt_long(handle, CURLOPT_LOW_SPEED_LIMIT, 1));
    set(kv_curl_setopt_long(handle, CURLOPT_LOW_SPEED_TIME, timeoutSeconds_));
    // NAT'd servers often announce a private address in their passive reply: the control
    // connection's address is the one that works.
    set(kv_curl_setopt_long(handle, CURLOPT_FTP_SKIP_PASV_IP, 1));
    if (!config_.passiveMode) {
        set(kv_curl_setopt_str(handle, CURLOPT_FTPPORT, "-"));
        // libcurl's own wait for the server's data connection is a minute whatever else is set.
        set(kv_curl_setopt_long(handle, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(timeoutSeconds_) * 1000));
    }
    set(kv_curl_setopt_long(handle, CURLOPT_USE_SSL, tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    if (tls) {
        // Peer verification on, so that the evaluation's refusal fails the handshake; libcurl's
        // host-name check off, because the evaluation checks the name itself (and may accept a
        // certificate the user trusted whatever name it carries).
        set(kv_curl_setopt_long(handle, CURLOPT_SSL_VERIFYPEER, 1));
        set(kv_curl_setopt_long(handle, CURLOPT_SSL_VERIFYHOST, 0));
        if (verifierToken_) {
            set(kv_curl_install_cert_verifier_again(handle, verifierToken_));
            // The evaluation checks the chain against a system store it loads once; libcurl
            // would otherwise read and parse the whole system bundle again for every data
            // connection (a tenth of a second each) only for the verifier to ignore it.
            set(kv_curl_setopt_str(handle, CURLOPT_CAINFO, nullptr));
            set(kv_curl_setopt_str(handle, CURLOPT_CAPATH, nullptr));
        }
    }
    // An editor or file opener started later must not inherit a server connection.
    set(kv_curl_setopt_sockets(handle, &box_->socketWatch));
    set(kv_curl_setopt_debug(handle, FTPCallbacks::debug, box_.get()));
    set(kv_curl_setopt_xferinfo(handle, FTPCallbacks::progress, box_.get()));
    set(kv_curl_setopt_write(handle, FTPCallbacks::write, box_.get()));
    return set.code;
}

QCoro::Task<FTPClient::Exchange> FTPClient::perform(
    QString url, Configure configure, std::stop_token stop, QString subjectPath)
{
    // However this ends, also before the transfer starts: the download's file handle and the
    // caller's progress function are let go, so that no later transfer of the connection writes
    // to that descriptor or reports progress to an operation that is over.
    const auto letGo = qScopeGuard([this] {
        if (box_->sink == FTPCallbackBox::Sink::file) {
            box_->sink = FTPCallbackBox::Sink::none;
            box_->sinkFile = -1;
        }
        box_->onProgress = nullptr;
    });
    Exchange exchange;
    if (stop.stop_requested()) {
        exchange.result = fail(RemoteError::cancelled());
        co_return exchange;
    }
    if (!curl_) {
        exchange.result = fail(RemoteError::disconnected());
        co_return exchange;
    }
    if (closing_) {
        exchange.result = fail(RemoteError::cancelled());
        co_return exchange;
    }
    // A server that stopped answering once gets no second wait of a whole time-out for every
    // request queued behind the first: the connection is given up.
    if (timedOut_) {
        exchange.result = fail(RemoteError::disconnected());
        co_return exchange;
    }

    box_->startTransfer();
    // The handler only sets this transfer's flag; libcurl's callbacks notice it on the worker.
    // Before the login is done there is no connection worth keeping: the stop also shuts the
    // new sockets down, so that a connect or a wait for the greeting ends at once rather than
    // at libcurl's next look at the flag.
    const bool connecting = !isAlive_;
    FTPCallbackBox* box = box_.get();
    std::stop_callback onStop(stop, [flag = box_->cancel, box, connecting] {
        flag->set();
        if (connecting)
            box->shutDownOpenedSockets();
    });

    // libcurl looks at a quiet transfer about once a second, and its low-speed check averages
    // over several seconds: this watch ends a stall at the time-out itself, on either
    // connection, by shutting the connection down.
    QTimer stallWatch;
    stallWatch.setInterval(std::chrono::milliseconds(100));
    QObject::connect(&stallWatch, &QTimer::timeout, [box] {
        if (!box->stalled && box->hasStalled())
            box->endStalledTransfer();
    });
    stallWatch.start();

    CURL* handle = curl_;
    CURLM* session = session_;
    struct Outcome {
        int optionFailure = CURLE_OK;
        CURLcode code = CURLE_OK;
        long replyCode = 0;
        std::int64_t remoteSize = -1;
        std::optional<QString> entryPath;
    };
    const Outcome outcome = co_await worker_.run([this, handle, session, &url, &configure] {
        kv_curl_session_detach(session, handle);
        curl_easy_reset(handle);
        Outcome result;
        FirstOptionFailure set;
        set(applyBaseOptions(handle));
        set(kv_curl_setopt_str(handle, CURLOPT_URL, url.toUtf8().constData()));
        if (configure)
            set(configure(handle));
        // A request libcurl would run other than asked (without TLS, the certificate check or
        // one of its commands) is not run at all.
        if (set.code != CURLE_OK) {
            result.optionFailure = set.code;
            return result;
        }
        result.code = kv_curl_session_perform(session, handle);
        if (!box_->finishTransfer() && result.code == CURLE_OK)
            result.code = CURLE_WRITE_ERROR;
        if (kv_curl_getinfo_long(handle, CURLINFO_RESPONSE_CODE, &result.replyCode) != CURLE_OK)
            result.replyCode = 0;
        if (kv_curl_getinfo_off(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &result.remoteSize) != CURLE_OK)
            result.remoteSize = -1;
        const char* entryPath = nullptr;
        if (kv_curl_getinfo_str(handle, CURLINFO_FTP_ENTRY_PATH, &entryPath) == CURLE_OK && entryPath)
            result.entryPath = QString::fromUtf8(entryPath);
        return result;
    });

    if (outcome.optionFailure != CURLE_OK) {
        exchange.result = fail(RemoteError::connectionFailed(
            QStringLiteral("The FTP library refused a setting, so nothing was sent: ")
            + QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(outcome.optionFailure)))));
        co_return exchange;
    }
    exchange.sent = true;
    exchange.curlCode = outcome.code;
    exchange.replyCode = outcome.replyCode;
    exchange.lastReply = box_->lastReply;
    exchange.entryPath = outcome.entryPath;
    exchange.remoteSize = outcome.remoteSize;
    if (outcome.code == CURLE_OK)
        co_return exchange;
    // A stop (or close()) that ended the transfer is the answer, whatever the server said last.
    if (box_->cancel->isSet() && !box_->localError && outcome.code != CURLE_WRITE_ERROR
        && outcome.code != CURLE_READ_ERROR) {
        exchange.result = fail(RemoteError::cancelled());
        co_return exchange;
    }
    if (box_->stalled) {
        exchange.result = fail(RemoteError::timedOut());
    } else {
        exchange.result = fail(mapError(exchange, subjectPath.isEmpty() ? FTPClientURL::path(url) : subjectPath));
    }
    if (exchange.result.error().kind() == RemoteError::Kind::timedOut) {
        timedOut_ = true;
        isAlive_ = false;
    }
    co_return exchange;
}

RemoteError FTPClient::mapError(const Exchange& exchange, const QString& subjectPath)
{
    FTPTransferFailure failure;
    failure.curlCode = exchange.curlCode;
    failure.replyCode = exchange.replyCode;
    failure.lastReply = exchange.lastReply;
    failure.subjectPath = subjectPath;
    failure.localError = box_->localError;
    failure.certificateRejection = box_->certificateRejection;
    auto mapped = mapFTPError(failure, config_.host, config_.port, user_);
    if (mapped.connectionLost)
        isAlive_ = false;
    return mapped.error;
}

bool FTPClient::isAlive() const
{
    if (!isAlive_)
        return false;
    // The handle is only looked at between exchanges; a running one reports for itself.
    if (!curl_ || gate_.isBusy())
        return true;
    return !controlConnectionEnded();
}

bool FTPClient::controlConnectionEnded() const
{
    const curl_socket_t control = kv_curl_control_socket(curl_);
    // No connection kept (a stopped transfer closed it): the next exchange connects and logs in
    // again.
    if (control == CURL_SOCKET_BAD)
        return false;
    // Between exchanges a server has nothing to say: anything to read is its goodbye (a 421
    // and the end of the connection) or the end itself.
    pollfd watched{control, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0;
}

QCoro::Task<void> FTPClient::close()
{
    auto self = shared_from_this();
    closing_ = true;
    // Ends the transfer that runs now at its next callback; operations queued behind it see
    // `closing_` and end without starting.
    if (gate_.isBusy()) {
        box_->cancel->set();
        // Still connecting or logging in: nothing to keep, and no need to wait for libcurl's
        // next look at the flag.
        if (!isAlive_)
            box_->shutDownOpenedSockets();
    }
    auto holder = co_await gate_.acquire();
    if (curl_) {
        CURL* handle = std::exchange(curl_, nullptr);
        CURLM* session = std::exchange(session_, nullptr);
        // The goodbye (QUIT) waits for the server's reply: on the worker, never the UI thread.
        co_await worker_.run([handle, session] { kv_curl_session_free(session, handle); });
    }
    // Only now: the token had to outlive every handshake the handle could start.
    if (verifierToken_)
        kv_cert_verifier_free(std::exchange(verifierToken_, nullptr));
    isAlive_ = false;
}

} // namespace Kestrova
