/*
 * Turns libcurl's C callbacks into calls on one FTPCallbackBox, which gathers a transfer's outcome
 * while the blocking call runs. Before a transfer the client chooses a sink or an upload source,
 * and startTransfer() clears the earlier results. During it, receive() and send() move the data,
 * debug() records the conversation and progress() decides whether to go on. Another thread can
 * look at hasStalled() and call endStalledTransfer(), which works through the atomic mark and the
 * mutex-guarded socket list. Failures stay in localError or certificateRejection for mapping to an
 * error, and finishTransfer() writes out the last buffered bytes.
 */
#include "KestrovaCore/Protocols/FTPClientCallbackBox.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QList>
#include <QRegularExpression>

#include "KestrovaCore/Model/SystemCalls.h"
#include "KestrovaCore/Safety/Transcript.h"
#include "KestrovaCore/Trust/CertificateEvaluation.h"

namespace Kestrova {

namespace {

// Every line-break character a server might put in a reply (Unicode's list, CR LF as one).
const QRegularExpression& lineBreaks()
{
    static const QRegularExpression expression(QStringLiteral("\r\n|[\n\x0B\x0C\r\u0085\u2028\u2029]"));
    return expression;
}

// libcurl's notes that the transcript shows: the connection, the TLS version and cipher, and the
// server certificate's summary. Leading white space is skipped as the trimmed text would be.
bool isKeptNote(std::string_view note)
{
    while (!note.empty() && (note.front() == ' ' || note.front() == '\t' || note.front() == '\r' || note.front() == '\n'))
        note.remove_prefix(1);
    return note.starts_with("Connected to") || note.starts_with("SSL connection using")
        || note.starts_with("Server certificate");
}

} // namespace

// socketWatch keeps the raw `this`, so the box must stay at one address for as long as libcurl may
// open sockets through it. The deleted copy operations in the header guard that.
FTPCallbackBox::FTPCallbackBox(std::shared_ptr<Transcript> transcript, std::shared_ptr<CertificateEvaluator> evaluator)
    : socketWatch{
          [](void* box, curl_socket_t socket) { static_cast<FTPCallbackBox*>(box)->socketOpened(socket); }, this}
    , transcript_(std::move(transcript))
    , evaluator_(std::move(evaluator))
{
}

void FTPCallbackBox::socketOpened(int socket)
{
    struct stat status {};
    // A socket that can't be identified is not recorded, so shutDownOpenedSockets() will leave it
    // alone.
    if (::fstat(socket, &status) != 0)
        return;
    std::lock_guard lock(socketsMutex_);
    openedSockets_.push_back({socket, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
}

void FTPCallbackBox::shutDownOpenedSockets()
{
    std::lock_guard lock(socketsMutex_);
    for (const OpenedSocket& opened : openedSockets_) {
        // shutdown() wakes a thread blocked on the socket but leaves the descriptor open, so
        // closing it stays libcurl's task and the number can't be reused under it.
        if (opened.isStillOpen())
            ::shutdown(opened.handle, SHUT_RDWR);
    }
}

bool FTPCallbackBox::OpenedSocket::isStillOpen() const
{
    // The number alone proves nothing: if socket 12 was closed and 12 now names a local file,
    // fstat() succeeds but device and inode differ from those recorded.
    struct stat status {};
    return ::fstat(handle, &status) == 0 && static_cast<std::uint64_t>(status.st_dev) == device
        && static_cast<std::uint64_t>(status.st_ino) == inode;
}

bool FTPCallbackBox::hasStalled() const
{
    if (stalled)
        return true;
    if (stallLimit.count() <= 0)
        return false;
    // With a limit of 30 s and the last activity at 100 s, this turns true at 130 s exactly, as
    // the comparison includes the limit.
    const auto idle = std::chrono::steady_clock::now().time_since_epoch() - lastActivity_.load();
    return idle >= stallLimit;
}

void FTPCallbackBox::endStalledTransfer()
{
    // The mark comes before the shutdown, so the transfer's thread finds it already set when its
    // wait breaks off.
    stalled = true;
    shutDownOpenedSockets();
}

void FTPCallbackBox::collectIntoBuffer()
{
    sink = Sink::buffer;
    sinkFile = -1;
    // A listing may try several commands in turn; bytes from a failed attempt must not precede the
    // next one's.
    buffer_.clear();
}

// Only the number is kept, not ownership: the caller must keep the descriptor open until
// finishTransfer() has run.
void FTPCallbackBox::writeToFile(int handle)
{
    sink = Sink::file;
    sinkFile = handle;
}

QByteArray FTPCallbackBox::takeBuffer()
{
    if (sink != Sink::buffer)
        return {};
    sink = Sink::none;
    return std::exchange(buffer_, QByteArray());
}

// The sink, the upload source, onProgress and collectReplies are left as they are, so they can be
// set before this call.
void FTPCallbackBox::startTransfer()
{
    // Whoever still holds the previous transfer's flag can no longer stop this one with it.
    cancel = std::make_shared<CancelFlag>();
    {
        // The control connection carries over from earlier transfers; sockets closed since are
        // forgotten.
        std::lock_guard lock(socketsMutex_);
        std::erase_if(openedSockets_, [](const OpenedSocket& opened) { return !opened.isStillOpen(); });
    }
    lastReply.clear();
    replies.clear();
    localError.reset();
    certificateRejection.reset();
    bytesWritten = 0;
    pending_.clear();
    stalled = false;
    lastDownloadNow_ = 0;
    lastUploadNow_ = 0;
    // Without this the idle time would be counted from the previous transfer, and a connection
    // that had rested for long would look stalled at once.
    noteActivity();
}

void FTPCallbackBox::noteActivity()
{
    lastActivity_ = std::chrono::steady_clock::now().time_since_epoch();
}

void FTPCallbackBox::debug(int informationType, const char* bytes, std::size_t count)
{
    // Whatever crosses either connection shows that the server still answers.
    if (informationType == CURLINFO_HEADER_IN || informationType == CURLINFO_HEADER_OUT
        || informationType == CURLINFO_DATA_IN || informationType == CURLINFO_DATA_OUT
        || informationType == CURLINFO_SSL_DATA_IN || informationType == CURLINFO_SSL_DATA_OUT)
        noteActivity();
    // Kept before decoding and trimming, since a name in a reply need not be valid UTF-8.
    if (informationType == CURLINFO_HEADER_IN && collectReplies)
        replies.append(bytes, static_cast<qsizetype>(count));
    if (informationType != CURLINFO_TEXT && informationType != CURLINFO_HEADER_IN
        && informationType != CURLINFO_HEADER_OUT)
        return;
    // In verbose mode libcurl notes every TLS record (thousands per second during an FTPS
    // transfer): the few notes kept are picked on the raw bytes, before any text is made.
    if (informationType == CURLINFO_TEXT && !isKeptNote(std::string_view(bytes, count)))
        return;
    const QString text = QString::fromUtf8(bytes, static_cast<qsizetype>(count)).trimmed();
    if (text.isEmpty())
        return;
    switch (informationType) {
    case CURLINFO_HEADER_IN: {
        transcript_->append(Transcript::Direction::received, text);
        // One call may carry several lines: "211-Features\r\n211 End" leaves "211 End" in
        // lastReply.
        const QStringList pieces = text.split(lineBreaks(), Qt::SkipEmptyParts);
        if (!pieces.isEmpty())
            lastReply = pieces.last();
        break;
    }
    case CURLINFO_HEADER_OUT:
        transcript_->append(Transcript::Direction::sent, text);
        break;
    default:
        transcript_->append(Transcript::Direction::info, text);
        break;
    }
}

bool FTPCallbackBox::flushPending()
{
    if (pending_.isEmpty())
        return true;
    const int error = SystemCalls::writeAll(sinkFile, pending_.constData(), static_cast<std::size_t>(pending_.size()));
    const bool written = error == 0;
    if (written) {
        bytesWritten += static_cast<std::uint64_t>(pending_.size());
        SystemCalls::startWritingBack(sinkFile);
    } else {
        localError = RemoteError::localFile(
            QStringLiteral("Couldn't write the downloaded data: ") + SystemCalls::errorText(error));
    }
    // Cleared after a failure too, so that finishTransfer() doesn't write the same bytes a second
    // time. bytesWritten grows only on success.
    pending_.clear();
    return written;
}

bool FTPCallbackBox::finishTransfer()
{
    if (sink != Sink::file)
        return true;
    return flushPending();
}

bool FTPCallbackBox::receive(const char* bytes, std::size_t count)
{
    if (!bytes)
        return count == 0;
    switch (sink) {
    case Sink::buffer:
        // Checked before appending, so the buffer never passes the limit; a listing of exactly 64
        // MiB is still accepted.
        if (buffer_.size() + static_cast<qsizetype>(count) > maximumListingBytes) {
            localError = RemoteError::serverRefused(QStringLiteral("The folder listing is too large."));
            return false;
        }
        buffer_.append(bytes, static_cast<qsizetype>(count));
        return true;
    case Sink::file: {
        const auto size = static_cast<qsizetype>(count);
        // Held bytes go out before newer ones to keep the file in order. With 16 KiB pieces, 64 of
        // them fill 1 MiB exactly and stay; the 65th makes those 64 go out and starts the next
        // batch.
        if (pending_.size() + size > fileWriteBytes && !flushPending())
            return false;
        // A piece this large skips the extra copy. Nothing is pending here: any held byte would
        // have pushed the sum over the limit and been flushed above.
        if (size >= fileWriteBytes) {
            if (const int error = SystemCalls::writeAll(sinkFile, bytes, count); error != 0) {
                localError = RemoteError::localFile(
                    QStringLiteral("Couldn't write the downloaded data: ") + SystemCalls::errorText(error));
                return false;
            }
            bytesWritten += count;
            SystemCalls::startWritingBack(sinkFile);
            return true;
        }
        if (pending_.capacity() < fileWriteBytes)
            pending_.reserve(fileWriteBytes);
        pending_.append(bytes, size);
        return true;
    }
    case Sink::none:
        return true;
    }
    return true;
}

std::size_t FTPCallbackBox::send(char* buffer, std::size_t capacity)
{
    if (!source)
        return 0;
    if (cancel->isSet())
        return CURL_READFUNC_ABORT;
    // Never reads past the announced length, even if the file has grown. With 300,000 bytes
    // remaining and a capacity of 262,144, full reads give 262,144, then 37,856, then 0 for the
    // end.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(source->remaining, capacity));
    if (wanted == 0)
        return 0;
    const ssize_t got = SystemCalls::readRetrying(source->handle, buffer, wanted);
    if (got < 0) {
        localError = RemoteError::localFile(
            QStringLiteral("Couldn't read the file to upload: ") + SystemCalls::errorText(errno));
        return CURL_READFUNC_ABORT;
    }
    // The file ended while bytes were still due. Returning 0 would tell libcurl that the upload is
    // complete, so it is aborted instead.
    if (got == 0) {
        localError = RemoteError::localFile(QStringLiteral("The file got shorter while it was being uploaded."));
        return CURL_READFUNC_ABORT;
    }
    source->remaining -= static_cast<std::uint64_t>(got);
    // upload() compares this total with the length it announced before it reports success.
    source->sent += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
}

bool FTPCallbackBox::progress(std::int64_t downloadNow, std::int64_t uploadNow)
{
    if (cancel->isSet())
        return false;
    // libcurl also calls this while nothing moves, so only changed counters count as activity. For
    // the same reason a stall mark ends the transfer here only when the counters stand still.
    if (downloadNow != lastDownloadNow_ || uploadNow != lastUploadNow_) {
        lastDownloadNow_ = downloadNow;
        lastUploadNow_ = uploadNow;
        noteActivity();
    } else if (stalled) {
        return false;
    }
    if (onProgress)
        onProgress(downloadNow, uploadNow);
    return true;
}

bool FTPCallbackBox::verifyChain(
    const unsigned char* const* certificates, const std::int64_t* lengths, std::int32_t count)
{
    // Without an evaluator no chain can be judged, so the handshake is refused.
    if (!certificates || !lengths || !evaluator_)
        return false;
    QList<QByteArray> chain;
    chain.reserve(count);
    for (std::int32_t index = 0; index < count; ++index) {
        if (!certificates[index])
            return false;
        // This constructor copies the bytes, so the chain doesn't depend on the caller's memory.
        chain.append(QByteArray(reinterpret_cast<const char*>(certificates[index]), static_cast<qsizetype>(lengths[index])));
    }
    if (evaluator_->evaluate(chain))
        return true;
    // Kept because libcurl's result code can't carry the reason; mapFTPError() prefers it to the
    // general TLS failure text.
    certificateRejection = evaluator_->rejection();
    return false;
}

namespace {

int debugCallback(CURL*, curl_infotype type, char* bytes, size_t count, void* data)
{
    if (data && bytes)
        static_cast<FTPCallbackBox*>(data)->debug(type, bytes, count);
    return 0;
}

int progressCallback(void* data, curl_off_t, curl_off_t downloadNow, curl_off_t, curl_off_t uploadNow)
{
    if (!data)
        return 1;
    return static_cast<FTPCallbackBox*>(data)->progress(downloadNow, uploadNow) ? 0 : 1;
}

size_t writeCallback(char* bytes, size_t size, size_t count, void* data)
{
    if (!data)
        return 0;
    const size_t total = size * count;
    // Any count other than the one offered makes libcurl end with CURLE_WRITE_ERROR; localError
    // then tells a full listing buffer from a failed file write.
    return static_cast<FTPCallbackBox*>(data)->receive(bytes, total) ? total : 0;
}

size_t readCallback(char* buffer, size_t size, size_t count, void* data)
{
    if (!buffer || !data)
        return CURL_READFUNC_ABORT;
    return static_cast<FTPCallbackBox*>(data)->send(buffer, size * count);
}

int32_t verifyChainCallback(void* context, const unsigned char* const* certificates, const int64_t* lengths, int32_t count)
{
    if (!context)
        return 0;
    return static_cast<FTPCallbackBox*>(context)->verifyChain(certificates, lengths, count) ? 1 : 0;
}

} // namespace

namespace FTPCallbacks {
// Constants at namespace scope are local to their source file by default; the extern declarations
// in the header make these visible to the client.
const kv_curl_debug_fn debug = debugCallback;
const kv_curl_xferinfo_fn progress = progressCallback;
const kv_curl_write_fn write = writeCallback;
const kv_curl_read_fn read = readCallback;
const kv_cert_verify_fn verifyChain = verifyChainCallback;
} // namespace FTPCallbacks

} // namespace Kestrova
