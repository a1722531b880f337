// The operations of the FTP client: listings with their command fallback, stat, the
// single-command operations, download and upload. Each holds the connection's gate for its
// whole length and checks every path and command before anything is sent.

#include <initializer_list>
#include <memory>

#include <curl/curl.h>

#include <QDateTime>
#include <QScopeGuard>
#include <QTimeZone>

#include "CKestrova/kv_curl.h"
#include "KestrovaCore/Protocols/FTPClient.h"
#include "KestrovaCore/Protocols/FTPClientCallbackBox.h"
#include "KestrovaCore/Protocols/FTPClientErrors.h"
#include "KestrovaCore/Protocols/FTPClientURL.h"
#include "KestrovaCore/Protocols/FTPListParser.h"
#include "KestrovaCore/Protocols/FileDescriptorCopy.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Safety/Transcript.h"

namespace Kestrova {

namespace {

const QString machineListing = QStringLiteral("MLSD");
const QString allEntriesListing = QStringLiteral("LIST -a");
// RFC 3659 servers send only the facts asked for; the leading "*" tells libcurl to go on with
// the MLSD when a server does not know OPTS MLST.
const char machineListingFacts[] = "*OPTS MLST type;size;modify;perm;unix.mode;unix.owner;unix.group;";

// libcurl's defaults (16 KiB to receive, 64 KiB to send) cost a system call and a round of
// callbacks per small piece. Measured on loopback with 1 GiB files: the largest receive buffer
// libcurl allows (512 KiB) is fastest; for uploads 256 KiB is as fast as any larger buffer
// while a piece still fits the processor's caches between the file read and the socket write.
constexpr long downloadBufferBytes = 512 * 1024;
constexpr long uploadBufferBytes = 256 * 1024;

// A libcurl string list freed with its owner.
class CommandList {
public:
    CommandList() = default;
    explicit CommandList(const QStringList& commands)
    {
        for (const QString& command : commands)
            append(command.toUtf8());
    }
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;
    ~CommandList() { curl_slist_free_all(list_); }

    // A command that could not be added makes the list unusable (failed()): sending the others
    // without it would do something nobody asked for.
    void append(const QByteArray& command)
    {
        if (failed_)
            return;
        curl_slist* longer = curl_slist_append(list_, command.constData());
        if (longer)
            list_ = longer;
        else
            failed_ = true;
    }
    curl_slist* get() const { return list_; }
    bool failed() const { return failed_; }
    // The list as CURLOPT_QUOTE, or the failure to set it.
    int setAsQuote(CURL* handle) const
    {
        if (failed_)
            return CURLE_OUT_OF_MEMORY;
        return kv_curl_setopt_ptr(handle, CURLOPT_QUOTE, list_);
    }

private:
    curl_slist* list_ = nullptr;
    bool failed_ = false;
};

// The first failure of a run of libcurl option setters, CURLE_OK when all were set.
int firstFailure(std::initializer_list<int> results)
{
    for (const int result : results)
        if (result != CURLE_OK)
            return result;
    return CURLE_OK;
}

RemoteItem rootItem()
{
    RemoteItem root;
    root.name = QStringLiteral("/");
    root.path = QStringLiteral("/");
    root.kind = RemoteItem::Kind::directory;
    return root;
}

} // namespace

QCoro::Task<FTPClient::Exchange> FTPClient::quoteHoldingGate(QStringList commands, QString subjectPath, std::stop_token stop)
{
    for (const QString& command : commands) {
        if (auto safe = checkCommandSafe(command); !safe) {
            Exchange refused;
            refused.result = fail(safe.error());
            co_return refused;
        }
    }
    CommandList list(commands);
    co_return co_await perform(
        url(QStringLiteral("/"), true),
        [&list](CURL* handle) {
            return firstFailure({kv_curl_setopt_long(handle, CURLOPT_NOBODY, 1), list.setAsQuote(handle)});
        },
        stop, subjectPath);
}

QCoro::Task<Result<void>> FTPClient::runCommands(QStringList commands, QString subjectPath, std::stop_token stop)
{
    auto self = shared_from_this();
    auto holder = co_await gate_.acquire();
    co_return (co_await quoteHoldingGate(commands, subjectPath, stop)).result;
}

QCoro::Task<Result<std::vector<RemoteItem>>> FTPClient::list(QString folderPath, std::stop_token stop)
{
    auto self = shared_from_this();
    auto holder = co_await gate_.acquire();
    co_return co_await listHoldingGate(folderPath, stop);
}

QCoro::Task<Result<std::vector<RemoteItem>>> FTPClient::listHoldingGate(QString folderPath, std::stop_token stop)
{
    if (auto safe = checkCommandSafe(folderPath); !safe)
        co_return fail(safe.error());
    const QString folder = RemotePath::normalize(folderPath);
    const QString folderURL = url(folder, true);

    const QStringList candidates = listCommand_
        ? QStringList{*listCommand_}
        : QStringList{machineListing, allEntriesListing, QStringLiteral("LIST")};

    // However the listing ends, the collected bytes (up to 64 MiB) do not outlive it.
    const auto dropListing = qScopeGuard([this] { box_->takeBuffer(); });
    std::optional<QString> worked;
    for (qsizetype index = 0; index < candidates.size() && !worked; ++index) {
        const QString& candidate = candidates[index];
        const bool anotherLeft = index + 1 < candidates.size();
        box_->collectIntoBuffer();
        // libcurl leaves its CWD out when the last listing went to the same folder: it knows
        // where the session stands. The folder may be gone since (and some servers list a
        // removed working folder as empty), so the change is then a command of its own.
        const bool changeAsCommand = enteredFolder_ == folder;
        CommandList preCommands;
        if (changeAsCommand)
            preCommands.append((QStringLiteral("CWD ") + folder).toUtf8());
        if (candidate == machineListing)
            preCommands.append(machineListingFacts);
        const QByteArray request = candidate.toUtf8();
        const bool wasAlive = isAlive_;
        // One CWD to the folder, then the command without a path: the server itself refuses
        // what is not a folder it lets us read. Servers that answer "LIST <path>" like
        // "ls -ld" would list a missing folder as empty, a file as a folder holding itself and
        // an unreadable folder as its own child.
        const Exchange listed = co_await perform(
            folderURL,
            [&request, &preCommands](CURL* handle) {
                return firstFailure({kv_curl_setopt_long(handle, CURLOPT_FTP_FILEMETHOD, CURLFTPMETHOD_SINGLECWD),
                    kv_curl_setopt_str(handle, CURLOPT_CUSTOMREQUEST, request.constData()),
                    (preCommands.get() || preCommands.failed()) ? preCommands.setAsQuote(handle) : int(CURLE_OK)});
            },
            stop, folder);
        // Ended before the server was asked, or stopped: no reply code speaks for this listing.
        if (!listed.sent || (!listed.result && listed.result.error().kind() == RemoteError::Kind::cancelled))
            co_return fail(listed.result.error());

        const long replyCode = listed.replyCode;
        const int curlCode = listed.curlCode;
        const bool changeRefused = isNegativeReply(replyCode)
            && (curlCode == CURLE_REMOTE_ACCESS_DENIED || (changeAsCommand && curlCode == CURLE_QUOTE_ERROR));
        if (changeRefused)
            enteredFolder_.reset();
        else
            enteredFolder_ = folder;
        if (listed.result && !isNegativeReply(replyCode)) {
            worked = candidate;
            break;
        }
        // The folder could not be entered: missing, forbidden or not a folder, whatever command.
        if (changeRefused) {
            isAlive_ = wasAlive;
            co_return fail(refusalOfPath(folder, curlCode, listed.lastReply));
        }
        // Over the size limit: a refusal of ours, and the next command may list more tersely.
        if (!listed.result && curlCode == CURLE_WRITE_ERROR && box_->localError
            && box_->localError->kind() == RemoteError::Kind::serverRefused) {
            if (anotherLeft)
                continue;
            co_return fail(listed.result.error());
        }
        // The server's answer to the listing command itself: a negative reply in place of 150
        // (libcurl reads a 450 there as "no files" and succeeds), or after 150 in place of 226
        // (libcurl reports a short transfer, code 18). Anything else is not a refusal.
        const bool refusedByServer = isNegativeReply(replyCode)
            && (curlCode == CURLE_OK || curlCode == CURLE_FTP_COULDNT_RETR_FILE || curlCode == CURLE_PARTIAL_FILE);
        if (!refusedByServer)
            co_return fail(listed.result.error());
        // The control connection carried the refusal: it is as usable as before.
        isAlive_ = wasAlive;
        // Only a server that does not know the command gets the next one; a refusal for the
        // folder itself (missing, forbidden, busy) is the answer, whatever command was asked.
        // One exception: servers without ls-style options (pyftpdlib, many embedded servers)
        // take "-a" for a path and answer 550 "no such file". Plain LIST then gets its own
        // say, and its answer (a listing or the folder's refusal) is the result.
        const bool optionMistakenForPath = candidate == allEntriesListing && replyCode >= 500;
        if (anotherLeft && (isUnknownCommandReply(replyCode) || optionMistakenForPath))
            continue;
        co_return fail(refusalOfPath(folder, curlCode, listed.lastReply));
    }

    listCommand_ = *worked;
    // A listing of 200,000 entries takes a good part of a second to parse: it is parsed on the
    // worker, and its items come back in a shared result that is moved from, never copied (an
    // awaited QFuture hands out a copy of its value).
    auto parse = [listing = box_->takeBuffer(), folder, machine = *worked == machineListing,
                     now = QDateTime::currentDateTimeUtc()] {
        return std::make_shared<FTPListParser::Result>(machine ? FTPListParser::parseMLSD(listing, folder)
                                                               : FTPListParser::parseLIST(listing, folder, now));
    };
    const std::shared_ptr<FTPListParser::Result> parsed = co_await worker_.run(std::move(parse));
    if (!parsed->rejectedNames.isEmpty())
        note(QStringLiteral("Hid ") + QString::number(parsed->rejectedNames.size()) + QStringLiteral(" item(s) in ")
            + folderPath + QStringLiteral(" with unsafe names."));
    if (!parsed->unparsedLines.isEmpty())
        note(QStringLiteral("Couldn't read ") + QString::number(parsed->unparsedLines.size())
            + QStringLiteral(" listing line(s)."));
    co_return std::move(parsed->items);
}

QCoro::Task<Result<std::optional<RemoteItem>>> FTPClient::stat(QString path, std::stop_token stop)
{
    auto self = shared_from_this();
    if (RemotePath::normalize(path) == QStringLiteral("/"))
        co_return std::optional<RemoteItem>(rootItem());
    auto holder = co_await gate_.acquire();
    co_return co_await statHoldingGate(path, stop);
}

QCoro::Task<Result<std::optional<std::uint64_t>>> FTPClient::sizeFollowingLinks(QString path, std::stop_token stop)
{
    auto self = shared_from_this();
    auto holder = co_await gate_.acquire();
    // SIZE (RFC 3659), which the server answers for what the path leads to: a link's own listing
    // line or MLST facts tell the link. Header only, in binary mode: the size in octets.
    Configure headerOnly = [](CURL* handle) {
        return firstFailure(
            {kv_curl_setopt_long(handle, CURLOPT_NOBODY, 1), kv_curl_setopt_long(handle, CURLOPT_TRANSFERTEXT, 0)});
    };
    const Exchange sized = co_await perform(url(path, false), std::move(headerOnly), stop);
    if (!sized.result) {
        // 550: nothing there, or not a plain file; either way no size to tell.
        if (sized.result.error().kind() == RemoteError::Kind::notFound)
            co_return std::optional<std::uint64_t>();
        co_return fail(sized.result.error());
    }
    if (sized.remoteSize < 0)
        co_return std::optional<std::uint64_t>();
    co_return std::optional<std::uint64_t>(static_cast<std::uint64_t>(sized.remoteSize));
}

QCoro::Task<Result<std::optional<RemoteItem>>> FTPClient::statHoldingGate(QString path, std::stop_token stop)
{
    const QString normal = RemotePath::normalize(path);
    if (normal == QStringLiteral("/"))
        co_return std::optional<RemoteItem>(rootItem());
    if (auto safe = checkCommandSafe(path); !safe)
        co_return fail(safe.error());
    // One command on the control connection where the server has MLST (RFC 3659); a listing
    // of the parent costs a data connection and grows with the folder, so looking up each
    // file of a folder that way is quadratic.
    if (!lacksMachineStat_) {
        auto looked = co_await machineStatHoldingGate(normal, stop);
        if (!looked)
            co_return fail(looked.error());
        if (looked->answered)
            co_return std::move(looked->item);
    }
    auto listed = co_await listHoldingGate(RemotePath::parent(normal), stop);
    if (!listed) {
        // Whatever the reply line says, a parent folder the server will not list (missing,
        // forbidden, refused) gives no answer about the item: "nothing there" lets the caller go
        // on and hear the server's own answer to what it does next. Drop boxes rely on it: an
        // upload folder that may not be listed still takes new folders and files.
        const auto kind = listed.error().kind();
        if (kind == RemoteError::Kind::serverRefused || kind == RemoteError::Kind::notFound
            || kind == RemoteError::Kind::permissionDenied)
            co_return std::optional<RemoteItem>();
        co_return fail(listed.error());
    }
    // The name exactly as the server sent it: a folder may hold "café" composed and decomposed
    // side by side, two different files.
    const QString name = RemotePath::lastComponent(normal);
    for (const RemoteItem& item : *listed)
        if (item.name == name)
            co_return std::optional<RemoteItem>(item);
    co_return std::optional<RemoteItem>();
}

QCoro::Task<Result<FTPClient::MachineStat>> FTPClient::machineStatHoldingGate(QString path, std::stop_token stop)
{
    box_->collectReplies = true;
    const auto stopCollecting = qScopeGuard([this] {
        box_->collectReplies = false;
        box_->replies.clear();
    });
    // The leading "*" lets libcurl go on past a refusal: a failed quote command would make it
    // drop the control connection and log in again for the next request, and a refusal is the
    // common answer here (the upload's look before it sends a new file).
    QStringList command{QStringLiteral("*MLST ") + path};
    const Exchange looked = co_await quoteHoldingGate(std::move(command), path, stop);
    if (!looked.result)
        co_return fail(looked.result.error());
    MachineStat answer;
    if (looked.replyCode == 250) {
        answer.item = FTPListParser::parseMLST(box_->replies, path);
        // A reply without readable facts (or with a folder's "cdir" only) says nothing either way.
        answer.answered = answer.item.has_value();
        co_return answer;
    }
    if (looked.replyCode == 500 || looked.replyCode == 502) {
        lacksMachineStat_ = true;
        co_return answer;
    }
    // RFC 3659: 550 when the object does not exist or cannot be reported; ProFTPD answers a
    // missing path with only "cannot be listed". Either way there is nothing this session could
    // see there, which is what a parent folder that may not be listed answers too (drop boxes):
    // the caller goes on and hears the server's own answer to what it does next. Any other
    // reply (a transient 4xx, 501 for a name the server can't parse) leaves the question to
    // the parent folder's listing.
    if (looked.replyCode == 550)
        answer.answered = true;
    co_return answer;
}

QCoro::Task<Result<void>> FTPClient::makeDirectory(QString folderPath, std::stop_token stop)
{
    const QString folder = RemotePath::normalize(folderPath);
    return runCommands({QStringLiteral("MKD ") + folder}, folder, stop);
}

QCoro::Task<Result<void>> FTPClient::rename(QString oldPath, QString newPath, std::stop_token stop)
{
    auto self = shared_from_this();
    auto holder = co_await gate_.acquire();
    const QStringList commands{
        QStringLiteral("RNFR ") + RemotePath::normalize(oldPath), QStringLiteral("RNTO ") + RemotePath::normalize(newPath)};
    for (const QString& command : commands)
        if (auto safe = checkCommandSafe(command); !safe)
            co_return fail(safe.error());

    // RNTO replaces an existing item without a word on most servers (ProFTPD, vsftpd,
    // pyftpdlib): look first, under the same gate, so nothing of this connection slips in
    // between. A target folder that cannot be listed (stat's none) leaves the decision to the server.
    auto existing = co_await statHoldingGate(newPath, stop);
    if (!existing)
        co_return fail(existing.error());
    if (*existing)
        co_return fail(RemoteError::alreadyExists(RemotePath::normalize(newPath)));
    co_return (co_await quoteHoldingGate(commands, RemotePath::normalize(oldPath), stop)).result;
}

QCoro::Task<Result<void>> FTPClient::deleteFile(QString path, std::stop_token stop)
{
    const QString file = RemotePath::normalize(path);
    return runCommands({QStringLiteral("DELE ") + file}, file, stop);
}

QCoro::Task<Result<void>> FTPClient::deleteDirectory(QString folderPath, std::stop_token stop)
{
    const QString folder = RemotePath::normalize(folderPath);
    return runCommands({QStringLiteral("RMD ") + folder}, folder, stop);
}

QCoro::Task<Result<void>> FTPClient::setPermissions(QString path, std::uint16_t mode, std::stop_token stop)
{
    const QString item = RemotePath::normalize(path);
    return runCommands({QStringLiteral("SITE CHMOD ") + QString::number(mode & 07777, 8) + QLatin1Char(' ') + item},
        item, stop);
}

QCoro::Task<Result<bool>> FTPClient::setModificationDate(QString path, QDateTime date, std::stop_token stop)
{
    auto self = shared_from_this();
    auto holder = co_await gate_.acquire();
    const QString item = RemotePath::normalize(path);
    if (auto safe = checkCommandSafe(item); !safe)
        co_return fail(safe.error());
    if (lacksMFMT_)
        co_return false;
    const QString stamp = date.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMddHHmmss"));
    // The leading "*" lets libcurl go on past a refusal, which it would otherwise answer by
    // dropping the control connection: servers without MFMT (vsftpd among them) refuse it
    // after every upload, and each refusal cost a new connection and login.
    QStringList commands{QStringLiteral("*MFMT ") + stamp + QLatin1Char(' ') + item};
    Exchange set = co_await quoteHoldingGate(std::move(commands), item, stop);
    if (!set.result)
        co_return fail(set.result.error());
    if (!isNegativeReply(set.replyCode))
        co_return true;
    // Only a server that does not know MFMT cannot set dates; any other refusal (a missing
    // file, no rights) is the error it is, read as every refused command is.
    if (set.replyCode == 500 || set.replyCode == 502 || set.replyCode == 504) {
        lacksMFMT_ = true;
        co_return false;
    }
    set.curlCode = CURLE_QUOTE_ERROR;
    co_return fail(mapError(set, item));
}

QCoro::Task<Result<std::uint64_t>> FTPClient::download(QString remotePath, std::uint64_t offset, int localFile,
    ProgressCallback progress, std::stop_token stop)
{
    auto self = shared_from_this();
    const FileDescriptorCopy target(localFile);
    auto holder = co_await gate_.acquire();
    if (auto safe = checkCommandSafe(remotePath); !safe)
        co_return fail(safe.error());
    if (!target.isValid())
        co_return fail(stop.stop_requested()
                ? RemoteError::cancelled()
                : RemoteError::localFile(QStringLiteral("Couldn't write the downloaded data: ") + target.errorText()));

    box_->writeToFile(target.handle());
    if (progress)
        box_->onProgress = [progress, offset](std::int64_t downloadNow, std::int64_t) {
            progress(offset + static_cast<std::uint64_t>(downloadNow < 1 ? 0 : downloadNow));
        };
    const Exchange fetched = co_await perform(
        url(remotePath, false),
        [offset](CURL* handle) {
            return firstFailure({kv_curl_setopt_long(handle, CURLOPT_TRANSFERTEXT, 0),
                kv_curl_setopt_long(handle, CURLOPT_BUFFERSIZE, downloadBufferBytes),
                offset != 0 ? kv_curl_setopt_off(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<std::int64_t>(offset))
                            : int(CURLE_OK)});
        },
        stop);
    if (!fetched.result)
        co_return fail(fetched.result.error());
    co_return box_->bytesWritten;
}

QCoro::Task<Result<void>> FTPClient::checkRemoteSize(QString remotePath, std::uint64_t offset, std::stop_token stop)
{
    // Header only, in binary mode: libcurl asks SIZE and transfers nothing.
    const Exchange sized = co_await perform(
        url(remotePath, false),
        [](CURL* handle) {
            return firstFailure(
                {kv_curl_setopt_long(handle, CURLOPT_NOBODY, 1), kv_curl_setopt_long(handle, CURLOPT_TRANSFERTEXT, 0)});
        },
        stop);
    if (!sized.result)
        co_return fail(sized.result.error());
    if (sized.remoteSize < 0)
        co_return fail(RemoteError::serverRefused(QStringLiteral(
            "The server didn't tell the size of the partial file, so the upload can't continue it.")));
    if (static_cast<std::uint64_t>(sized.remoteSize) != offset)
        co_return fail(RemoteError::serverRefused(
            QStringLiteral("The partial file on the server holds %1 bytes, not the %2 sent before, so the upload can't "
                           "continue it.")
                .arg(sized.remoteSize)
                .arg(offset)));
    co_return Result<void>{};
}

QCoro::Task<Result<std::uint64_t>> FTPClient::upload(int localFile, std::uint64_t offset, std::uint64_t length,
    QString remotePath, ProgressCallback progress, std::stop_token stop)
{
    auto self = shared_from_this();
    const FileDescriptorCopy source(localFile);
    auto holder = co_await gate_.acquire();
    if (auto safe = checkCommandSafe(remotePath); !safe)
        co_return fail(safe.error());
    if (!source.isValid())
        co_return fail(stop.stop_requested()
                ? RemoteError::cancelled()
                : RemoteError::localFile(QStringLiteral("Couldn't read the file to upload: ") + source.errorText()));

    // APPE adds to whatever the server holds: continuing anything but the exact part sent
    // before would leave a file that is neither the old one nor the new one.
    if (offset != 0) {
        if (auto sized = co_await checkRemoteSize(remotePath, offset, stop); !sized)
            co_return fail(sized.error());
    }

    box_->source = FTPCallbackBox::UploadSource{source.handle(), length, 0};
    if (progress)
        box_->onProgress = [progress, offset](std::int64_t, std::int64_t uploadNow) {
            progress(offset + static_cast<std::uint64_t>(uploadNow < 1 ? 0 : uploadNow));
        };
    FTPCallbackBox* box = box_.get();
    const Exchange sent = co_await perform(
        url(remotePath, false),
        [offset, length, box](CURL* handle) {
            return firstFailure({kv_curl_setopt_long(handle, CURLOPT_UPLOAD, 1),
                kv_curl_setopt_long(handle, CURLOPT_TRANSFERTEXT, 0),
                kv_curl_setopt_long(handle, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferBytes),
                kv_curl_setopt_off(handle, CURLOPT_INFILESIZE_LARGE, static_cast<std::int64_t>(length)),
                offset != 0 ? kv_curl_setopt_long(handle, CURLOPT_APPEND, 1) : int(CURLE_OK),
                kv_curl_setopt_read(handle, FTPCallbacks::read, box)});
        },
        stop);
    // The copy of the descriptor goes with this operation; the box must not keep its number.
    const bool sentAll = box_->source && box_->source->sent == length;
    box_->source.reset();
    if (!sent.result)
        co_return fail(sent.result.error());
    if (sentAll)
        co_return length;
    co_return fail(RemoteError::localFile(QStringLiteral("The file changed while it was being uploaded.")));
}

} // namespace Kestrova
