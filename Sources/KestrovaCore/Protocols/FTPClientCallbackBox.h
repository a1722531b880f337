#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "CKestrova/kv_curl.h"
#include "CKestrova/kv_tls.h"
#include "KestrovaCore/Model/RemoteError.h"
#include "KestrovaCore/Protocols/CancelFlag.h"

namespace Kestrova {

class CertificateEvaluator;
class Transcript;

// The state an FTP client shares with libcurl's callbacks; its address is the data pointer of
// every callback. The client sets it up before a transfer and reads the results after the
// blocking call returned; during the call only the callbacks touch it, all on the worker thread
// that runs the transfer. The cancel flag is the exception: other threads set it, under its lock.
class FTPCallbackBox {
public:
    // Bytes read from an open local file for an upload.
    struct UploadSource {
        int handle = -1;
        std::uint64_t remaining = 0; // bytes still to read
        std::uint64_t sent = 0;      // bytes handed to libcurl so far
    };

    enum class Sink {
        none,   // received data is dropped
        buffer, // collected in memory (listings)
        file,   // written to `sinkFile` at its current position (downloads)
    };

    // A listing larger than this is refused rather than held in memory.
    static constexpr qsizetype maximumListingBytes = 64 * 1024 * 1024;
    // Downloaded data is written to the file in pieces of about this size.
    static constexpr qsizetype fileWriteBytes = 1024 * 1024;

    FTPCallbackBox(std::shared_ptr<Transcript> transcript, std::shared_ptr<CertificateEvaluator> evaluator);
    FTPCallbackBox(const FTPCallbackBox&) = delete;
    FTPCallbackBox& operator=(const FTPCallbackBox&) = delete;

    void collectIntoBuffer();
    void writeToFile(int handle);
    // The collected listing, leaving the sink `none`; empty when the sink is not the buffer.
    // The bytes go to the listing parser as they are: it decodes each line on its own, since
    // one name in another encoding must not garble the others.
    QByteArray takeBuffer();

    // Clears what the previous transfer left behind and gives this one a fresh cancel flag.
    void startTransfer();
    // A socket libcurl opened in this transfer (on the transfer's thread).
    void socketOpened(int socket);
    // Shuts down the connection's sockets that are still open (the control connection and
    // those opened in this transfer), so that a connect, login or transfer that waits for the
    // server ends at once (from any thread).
    void shutDownOpenedSockets();
    // Whether the running transfer has gone `stallLimit` without a reply line or a data byte
    // moving (from any thread).
    bool hasStalled() const;
    // Ends a stalled transfer at once: marks it stalled and shuts the connection down, so that
    // libcurl's wait for the server ends now rather than at its next look (from any thread).
    void endStalledTransfer();
    // Writes what a download still holds back to its file, whatever the transfer's outcome (the
    // bytes arrived, and a resumed download continues after them). False when that write failed
    // (`localError` then says why). Called on the transfer's thread, after the blocking call.
    bool finishTransfer();

    // libcurl's debug output: commands, replies and a few of libcurl's own notes go to the
    // transcript; the last reply line is kept for error texts.
    void debug(int informationType, const char* bytes, std::size_t count);
    // The body of the write callback: true when the bytes were taken.
    bool receive(const char* bytes, std::size_t count);
    // The body of the read callback: bytes placed in `buffer`, 0 at the end of the data, or
    // libcurl's abort value.
    std::size_t send(char* buffer, std::size_t capacity);
    // The body of the progress callback: false to abort the transfer (a stop, or a stall).
    bool progress(std::int64_t downloadNow, std::int64_t uploadNow);
    // The certificate check of every TLS handshake (control and data connections).
    bool verifyChain(const unsigned char* const* certificates, const std::int64_t* lengths, std::int32_t count);

    Sink sink = Sink::none;
    int sinkFile = -1;
    std::optional<UploadSource> source;
    std::function<void(std::int64_t downloadNow, std::int64_t uploadNow)> onProgress;
    // The running transfer's flag; a new one for every transfer.
    std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
    QString lastReply;
    // When set, the raw bytes of every reply line of the transfer are kept in `replies` (the
    // facts of an MLST come as a line of its reply). Cleared by startTransfer().
    bool collectReplies = false;
    QByteArray replies;
    std::optional<RemoteError> localError;
    std::optional<RemoteError> certificateRejection;
    std::uint64_t bytesWritten = 0;
    // How long a transfer may go without a reply line or a data byte moving before it is ended
    // as stalled (zero: no limit). libcurl's own low-speed check averages over the last few
    // seconds, so bytes that moved just before a stall keep it quiet for seconds past the limit.
    std::chrono::milliseconds stallLimit{0};
    // Set when the running transfer was ended for want of any activity within `stallLimit`.
    std::atomic<bool> stalled = false;
    // Installed with kv_curl_setopt_sockets: tells the box of each socket libcurl opens.
    kv_curl_socket_watch socketWatch;

private:
    // A socket with its identity (device and inode), so that a number closed and reused since
    // is never shut down.
    struct OpenedSocket {
        int handle;
        std::uint64_t device;
        std::uint64_t inode;
        bool isStillOpen() const;
    };
    std::mutex socketsMutex_;
    std::vector<OpenedSocket> openedSockets_;

    std::shared_ptr<Transcript> transcript_;
    bool flushPending();
    void noteActivity();

    // steady_clock time of the last reply line or data byte; written on the transfer's thread,
    // read by the client's watch on its own.
    std::atomic<std::chrono::steady_clock::duration> lastActivity_{};
    std::int64_t lastDownloadNow_ = 0;
    std::int64_t lastUploadNow_ = 0;

    std::shared_ptr<CertificateEvaluator> evaluator_;
    QByteArray buffer_;
    // Downloaded bytes not yet written: libcurl hands over TLS data one 16 KiB record at a
    // time, and a write per record costs more system calls than the transfer needs.
    QByteArray pending_;
};

// The C callbacks handed to libcurl and OpenSSL through the bridge, with the box as their data.
namespace FTPCallbacks {
extern const kv_curl_debug_fn debug;
extern const kv_curl_xferinfo_fn progress;
extern const kv_curl_write_fn write;
extern const kv_curl_read_fn read;
extern const kv_cert_verify_fn verifyChain;
} // namespace FTPCallbacks

} // namespace Kestrova
