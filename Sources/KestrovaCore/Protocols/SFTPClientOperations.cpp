/*
 * Carries out a connected client's SFTP requests: listings, attributes, folder changes, renames,
 * deletions and transfers. Each public coroutine packs its work into a body and hands it to
 * cancellable, which takes the client's gate, records the request line if there is one and runs
 * the body on the worker. The bodies and the helpers ending in Now make the libssh2 calls on the
 * shared sftp_ channel, so they belong inside such a turn and call one another directly instead of
 * going back through cancellable. Failures travel as Result values, and an opened remote handle is
 * closed on each way out.
 */
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QStringDecoder>
#include <QTimeZone>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "KestrovaCore/Model/SystemCalls.h"
#include "KestrovaCore/Protocols/FileDescriptorCopy.h"
#include "KestrovaCore/Protocols/SFTPClient.h"
#include "KestrovaCore/Protocols/SFTPClientHostKey.h"
#include "KestrovaCore/Protocols/SFTPClientRunner.h"
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Safety/Transcript.h"

namespace Kestrova {

namespace {

constexpr std::size_t listingBufferSize = 4096;

// The one rule that turns SFTP attributes into an item, shared by the listing and stat.
RemoteItem itemFromAttributes(const QString& name, const QString& path, const LIBSSH2_SFTP_ATTRIBUTES& attributes)
{
    RemoteItem item;
    item.name = name;
    item.path = path;
    item.kind = RemoteItem::Kind::other;
    // The flags say which fields the server filled in. Without permissions there is no type to
    // read, and the kind stays other.
    if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        // The top four bits of the mode hold the type. Octal 0100644 is 0x81A4: masked with 0xF000
        // it gives 0x8000, a file, and masked with 07777 it leaves 0644.
        switch (attributes.permissions & 0xF000) {
        case 0xA000: item.kind = RemoteItem::Kind::symlink; break;
        case 0x8000: item.kind = RemoteItem::Kind::file; break;
        case 0x4000: item.kind = RemoteItem::Kind::directory; break;
        default: item.kind = RemoteItem::Kind::other; break;
        }
        item.permissions = static_cast<std::uint16_t>(attributes.permissions & 07777);
    }
    // The kind must be settled before this test, since a folder's own size is dropped. An item
    // whose type the server did not send still keeps its size.
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) && item.kind != RemoteItem::Kind::directory)
        item.size = attributes.filesize;
    if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
        item.modified = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(attributes.mtime), Qt::UTC);
    return item;
}

// A name as the server sent it, or nothing when its bytes are not UTF-8: such a name would be
// shown with replacement characters that no later request could name again.
std::optional<QString> utf8Name(const char* bytes, int length)
{
    // Most names are plain ASCII and need no decoder: making one for each of a big folder's
    // names cost more than the rest of the entry.
    if (std::all_of(bytes, bytes + length, [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
        return QString::fromLatin1(bytes, length);
    // Stateless makes a sequence cut off at the end of the name an error, instead of holding it
    // back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // this line.
    QString name = decoder(QByteArrayView(bytes, length));
    if (decoder.hasError())
        return std::nullopt;
    return name;
}

// The owner and the group in an entry's long form ("-rw-r--r-- 1 owner group 7 Dec 18 11:00
// name"): its third and fourth words between spaces, or nothing when it has fewer than four.
std::optional<std::pair<std::string_view, std::string_view>> ownerAndGroup(std::string_view line)
{
    // The words are views into the caller's buffer and last only until it is overwritten, here by
    // the next directory entry.
    std::array<std::string_view, 4> words;
    std::size_t found = 0;
    std::size_t at = 0;
    while (found < words.size()) {
        // Runs of spaces used to align columns count as one gap. In "-rw-r--r-- 1 owner group 7"
        // the words start at 0, 11, 13 and 19, and the last two are returned.
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos)
            return std::nullopt;
        // A word that ends the line has no space after it: find gives npos, which min turns into
        // the line's length.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words[found++] = line.substr(at, end - at);
        at = end;
    }
    return std::pair{words[2], words[3]};
}

// The text of the last bytes given, made again only when the bytes differ: a folder's entries
// mostly share an owner and a group, which then share one string instead of 100,000 copies.
class RepeatedText {
public:
    QString operator()(std::string_view bytes)
    {
        // An empty first value already equals the empty bytes_, so made_ is what makes the first
        // call convert.
        if (!made_ || bytes != std::string_view(bytes_.constData(), static_cast<std::size_t>(bytes_.size()))) {
            // A copy is needed for the next comparison, because the view points into a buffer that
            // the next entry reuses.
            bytes_ = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
            // Invalid bytes become replacement characters here. Unlike a bad file name, a bad
            // owner or group does not hide the entry.
            text_ = QString::fromUtf8(bytes_);
            made_ = true;
        }
        return text_;
    }

private:
    bool made_ = false;
    QByteArray bytes_;
    QString text_;
};

} // namespace

// Common path for requests that are a single libssh2 call returning zero on success. The call gets
// the channel as an argument when its turn comes, and the path is used only to describe a failure.
QCoro::Task<Result<void>> SFTPClient::simple(
    QString path, QString sentLine, std::stop_token stop, std::function<int(LIBSSH2_SFTP*)> call)
{
    // The body captures a bare this. Holding self in the coroutine frame keeps the client alive
    // until the awaited job is over, even if the caller drops its own pointer.
    auto self = shared_from_this();
    Body<void> body = [this, path, call](const std::stop_token& token) -> Result<void> {
        // Checked in the body and not before the wait, since an operation ahead in the queue can
        // leave the connection unusable.
        if (auto usable = channelCheck(); !usable)
            return usable;
        const int result = call(sftp_);
        if (result != 0)
            return fail(failure(result, path, token));
        return {};
    };
    co_return co_await cancellable<void>(std::move(stop), std::move(sentLine), std::move(body));
}

// Looks without following links, so a dangling link exists. Only notFound means false: any other
// error is passed on, so that "could not tell" is never taken for "free". It makes a request on
// the channel at once, so call it from inside a body.
Result<bool> SFTPClient::exists(const QString& path, const std::stop_token& stop)
{
    auto item = statNow(path, false, stop);
    if (item)
        return true;
    if (item.error().kind() == RemoteError::Kind::notFound)
        return false;
    return fail(item.error());
}

QCoro::Task<Result<std::vector<RemoteItem>>> SFTPClient::list(QString folderPath, std::stop_token stop)
{
    auto self = shared_from_this();
    Body<std::vector<RemoteItem>> body
        = [this, folderPath](const std::stop_token& token) { return listNow(folderPath, token); };
    // With an empty line runLocked records nothing, so a listing leaves no request line.
    QString noLine;
    co_return co_await cancellable<std::vector<RemoteItem>>(std::move(stop), std::move(noLine), std::move(body));
}

// Reads the whole folder or fails: an error or a stop request part way through discards the items
// gathered so far. Links cost one more request each, made while the folder handle is still open.
Result<std::vector<RemoteItem>> SFTPClient::listNow(const QString& path, const std::stop_token& stop)
{
    if (auto usable = channelCheck(); !usable)
        return fail(usable.error());
    const QByteArray pathBytes = path.toUtf8();
    LIBSSH2_SFTP_HANDLE* folder = libssh2_sftp_open_ex(
        sftp_, pathBytes.constData(), static_cast<unsigned int>(pathBytes.size()), 0, 0, LIBSSH2_SFTP_OPENDIR);
    // A failed open gives only a null handle, with no code of its own, so the reason has to be
    // fetched from the session before another call replaces it.
    if (!folder)
        return fail(failure(lastErrno(), path, stop));

    std::vector<char> name(listingBufferSize);
    std::vector<char> longEntry(listingBufferSize);
    std::vector<RemoteItem> items;
    int rejected = 0;
    // The root already ends in a slash: "/" gives "/etc", while "/srv" becomes "/srv/" and gives
    // "/srv/etc".
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    // Every return after the open goes through this, or the server would keep the folder handle
    // open.
    auto finish = [&](Result<std::vector<RemoteItem>> result) {
        libssh2_sftp_close_handle(folder);
        return result;
    };
    if (stop.stop_requested())
        return finish(fail(RemoteError::cancelled()));

    // One memory for each column. A single one would see owner and group in turn and convert again
    // on nearly each call whenever the two differ.
    RepeatedText owners;
    RepeatedText groups;
    for (;;) {
        // libssh2 ends the long form it copies with a NUL; an entry it gives none of stays empty.
        longEntry[0] = '\0';
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        // The result is the name's length in bytes, zero after the last entry, or a negative error
        // code. The name is used by that length and not by a closing NUL.
        const int length = libssh2_sftp_readdir_ex(
            folder, name.data(), name.size(), longEntry.data(), longEntry.size(), &attributes);
        if (length == 0)
            break;
        if (length < 0)
            return finish(fail(failure(length, path, stop)));

        const std::optional<QString> decoded = utf8Name(name.data(), length);
        // An undecodable name becomes empty here, which is neither "." nor "..", so it reaches the
        // branch that counts hidden items.
        const QString entryName = decoded.value_or(QString());
        if (entryName != QStringLiteral(".") && entryName != QStringLiteral("..")) {
            if (!decoded || !RemotePath::validateName(entryName)) {
                // A name with a line break or a slash could forge a listing line or a path
                // elsewhere in the application, and one that is not UTF-8 cannot be asked for
                // again: it is hidden, and the user told how many.
                ++rejected;
            } else {
                RemoteItem item = itemFromAttributes(entryName, prefix + entryName, attributes);
                // strnlen keeps the search for the NUL inside the buffer.
                const std::string_view longLine(longEntry.data(), strnlen(longEntry.data(), longEntry.size()));
                if (!longLine.empty()) {
                    // The long form is preferred because it can carry names where the attributes
                    // have only numbers. If it has fewer than four words, the owner and group stay
                    // unset and the numbers are not used instead.
                    if (const auto words = ownerAndGroup(longLine)) {
                        item.owner = owners(words->first);
                        item.group = groups(words->second);
                    }
                } else if (attributes.flags & LIBSSH2_SFTP_ATTR_UIDGID) {
                    item.owner = QString::number(attributes.uid);
                    item.group = QString::number(attributes.gid);
                }
                if (item.kind == RemoteItem::Kind::symlink) {
                    // A dangling link keeps its own attributes.
                    if (auto target = statNow(item.path, true, stop)) {
                        // The item stays a symlink under its own path; only these facts come from
                        // the target. A link with a size of 11 to a file of 5000 bytes is listed
                        // with 5000, while a link to a folder keeps its own size.
                        item.linkPointsToDirectory = target->kind == RemoteItem::Kind::directory;
                        if (target->kind == RemoteItem::Kind::file)
                            item.size = target->size;
                    }
                }
                items.push_back(std::move(item));
            }
        }
        // Asked after each entry, hidden ones included, so a huge folder can be left early.
        if (stop.stop_requested())
            return finish(fail(RemoteError::cancelled()));
    }
    // Reached only when the listing is complete, so the number covers the whole folder. The path
    // is filled in last, which keeps a "%1" inside it from being replaced.
    if (rejected > 0)
        info(QStringLiteral("Hid %1 item(s) in %2 with unsafe names.").arg(rejected).arg(path));
    return finish(std::move(items));
}

// Turns notFound into a successful empty answer, so callers can tell a missing item from a failed
// request. A link is described as itself, not as its target.
QCoro::Task<Result<std::optional<RemoteItem>>> SFTPClient::stat(QString path, std::stop_token stop)
{
    auto self = shared_from_this();
    Body<RemoteItem> body = [this, path](const std::stop_token& token) { return statNow(path, false, token); };
    QString noLine;
    auto item = co_await cancellable<RemoteItem>(std::move(stop), std::move(noLine), std::move(body));
    if (item)
        co_return std::optional<RemoteItem>(std::move(*item));
    if (item.error().kind() == RemoteError::Kind::notFound)
        co_return std::optional<RemoteItem>();
    co_return fail(item.error());
}

QCoro::Task<Result<std::optional<std::uint64_t>>> SFTPClient::sizeFollowingLinks(QString path, std::stop_token stop)
{
    auto self = shared_from_this();
    // stat, not lstat: the server follows the link to the file behind it.
    Body<RemoteItem> body = [this, path](const std::stop_token& token) { return statNow(path, true, token); };
    QString noLine;
    auto item = co_await cancellable<RemoteItem>(std::move(stop), std::move(noLine), std::move(body));
    // Empty also stands for a target that is not a regular file, or a file whose size the server
    // left out, so an empty answer does not prove that the path is missing.
    if (item)
        co_return item->kind == RemoteItem::Kind::file ? item->size : std::optional<std::uint64_t>();
    if (item.error().kind() == RemoteError::Kind::notFound)
        co_return std::optional<std::uint64_t>();
    co_return fail(item.error());
}

// Makes one attribute request, for the target when follow is set and for the link itself
// otherwise. The item carries the path that was asked for either way, never the target's. Like
// listNow, it must run inside a body.
Result<RemoteItem> SFTPClient::statNow(const QString& path, bool follow, const std::stop_token& stop)
{
    if (auto usable = channelCheck(); !usable)
        return fail(usable.error());
    const QByteArray bytes = path.toUtf8();
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int result = libssh2_sftp_stat_ex(sftp_, bytes.constData(), static_cast<unsigned int>(bytes.size()),
        follow ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, &attributes);
    if (result != 0)
        return fail(failure(result, path, stop));
    RemoteItem item = itemFromAttributes(RemotePath::lastComponent(path), path, attributes);
    // This reply has no long form, so the owner and group are numbers here even where a listing
    // shows names for the same item.
    if (attributes.flags & LIBSSH2_SFTP_ATTR_UIDGID) {
        item.owner = QString::number(attributes.uid);
        item.group = QString::number(attributes.gid);
    }
    return item;
}

QCoro::Task<Result<void>> SFTPClient::makeDirectory(QString folderPath, std::stop_token stop)
{
    auto self = shared_from_this();
    // SFTP version 3 has no "already exists" status: servers answer a make-folder of an existing
    // name with a plain failure. Asking first gives the user the real reason.
    Body<void> body = [this, folderPath](const std::stop_token& token) -> Result<void> {
        if (auto usable = channelCheck(); !usable)
            return usable;
        // Runs within the same turn at the gate as the mkdir, so no other operation of this client
        // comes between them. Another program still can, and then the mkdir's own failure is
        // reported.
        auto taken = exists(folderPath, token);
        if (!taken)
            return fail(taken.error());
        if (*taken)
            return fail(RemoteError::alreadyExists(folderPath));
        const QByteArray bytes = folderPath.toUtf8();
        // The new folder is requested with 0755: full access for the owner, read and enter for the
        // others.
        const int result
            = libssh2_sftp_mkdir_ex(sftp_, bytes.constData(), static_cast<unsigned int>(bytes.size()), 0755);
        if (result != 0)
            return fail(failure(result, folderPath, token));
        return {};
    };
    QString line = QStringLiteral("mkdir ") + folderPath;
    co_return co_await cancellable<void>(std::move(stop), std::move(line), std::move(body));
}

QCoro::Task<Result<void>> SFTPClient::rename(QString oldPath, QString newPath, std::stop_token stop)
{
    auto self = shared_from_this();
    // Never onto an existing item: SFTP version 3 servers refuse that without saying why, and
    // some replace what is there (one replaced a broken link and reported success). The target
    // is looked at without following links, so a link of any kind counts as taken.
    Body<void> body = [this, oldPath, newPath](const std::stop_token& token) -> Result<void> {
        if (auto usable = channelCheck(); !usable)
            return usable;
        auto taken = exists(newPath, token);
        if (!taken)
            return fail(taken.error());
        if (*taken)
            return fail(RemoteError::alreadyExists(newPath));
        const QByteArray from = oldPath.toUtf8();
        const QByteArray to = newPath.toUtf8();
        // The overwrite flag is left out, so the request itself does not ask for a replacement
        // either.
        const int result = libssh2_sftp_rename_ex(sftp_, from.constData(), static_cast<unsigned int>(from.size()),
            to.constData(), static_cast<unsigned int>(to.size()), LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
        // The failure is described with the old path, even when the new one caused it.
        if (result != 0)
            return fail(failure(result, oldPath, token));
        return {};
    };
    QString line = QStringLiteral("rename ") + oldPath + QStringLiteral(" → ") + newPath;
    co_return co_await cancellable<void>(std::move(stop), std::move(line), std::move(body));
}

QCoro::Task<Result<void>> SFTPClient::deleteFile(QString path, std::stop_token stop)
{
    auto self = shared_from_this();
    // Converted here and captured by value, because the call runs later on the worker and needs
    // bytes that are still alive then.
    const QByteArray bytes = path.toUtf8();
    std::function<int(LIBSSH2_SFTP*)> call = [bytes](LIBSSH2_SFTP* sftp) {
        return libssh2_sftp_unlink_ex(sftp, bytes.constData(), static_cast<unsigned int>(bytes.size()));
    };
    QString line = QStringLiteral("rm ") + path;
    co_return co_await simple(path, std::move(line), std::move(stop), std::move(call));
}

// Sends one rmdir and does not walk the folder. Where the server takes only empty folders, the
// caller has to remove the contents first.
QCoro::Task<Result<void>> SFTPClient::deleteDirectory(QString folderPath, std::stop_token stop)
{
    auto self = shared_from_this();
    const QByteArray bytes = folderPath.toUtf8();
    std::function<int(LIBSSH2_SFTP*)> call = [bytes](LIBSSH2_SFTP* sftp) {
        return libssh2_sftp_rmdir_ex(sftp, bytes.constData(), static_cast<unsigned int>(bytes.size()));
    };
    QString line = QStringLiteral("rmdir ") + folderPath;
    co_return co_await simple(folderPath, std::move(line), std::move(stop), std::move(call));
}

QCoro::Task<Result<void>> SFTPClient::setPermissions(QString path, std::uint16_t mode, std::stop_token stop)
{
    auto self = shared_from_this();
    // Drops any file type bits: a mode of 0100644 becomes 0644 and is logged as "chmod 0644" and
    // the path. Setuid, setgid and sticky are kept.
    const unsigned permissions = mode & 07777u;
    QString line = QStringLiteral("chmod %1 %2").arg(permissions, 4, 8, QLatin1Char('0')).arg(path);
    const QByteArray bytes = path.toUtf8();
    std::function<int(LIBSSH2_SFTP*)> call = [bytes, permissions](LIBSSH2_SFTP* sftp) {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        // Only flagged fields are sent, so the size, the owner and the dates stay as they are.
        attributes.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        attributes.permissions = permissions;
        return libssh2_sftp_stat_ex(
            sftp, bytes.constData(), static_cast<unsigned int>(bytes.size()), LIBSSH2_SFTP_SETSTAT, &attributes);
    };
    co_return co_await simple(path, std::move(line), std::move(stop), std::move(call));
}

// Success is always true and a refusal is an error; false is never returned.
QCoro::Task<Result<bool>> SFTPClient::setModificationDate(QString path, QDateTime date, std::stop_token stop)
{
    auto self = shared_from_this();
    // Whole seconds, rounded down; before 1970 (or no valid date) becomes 0.
    unsigned long seconds = 0;
    if (date.isValid()) {
        const qint64 milliseconds = date.toMSecsSinceEpoch();
        // 1999 milliseconds give 1 second, and -500 give 0. The clamp comes before the cast
        // because a negative value would turn into a huge unsigned one.
        const qint64 whole = milliseconds >= 0 ? milliseconds / 1000 : 0;
        seconds = static_cast<unsigned long>(whole);
    }
    const QByteArray bytes = path.toUtf8();
    std::function<int(LIBSSH2_SFTP*)> call = [bytes, seconds](LIBSSH2_SFTP* sftp) {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        // One flag covers both times, so the access time cannot be left out and is set to the same
        // second.
        attributes.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
        attributes.atime = seconds;
        attributes.mtime = seconds;
        return libssh2_sftp_stat_ex(
            sftp, bytes.constData(), static_cast<unsigned int>(bytes.size()), LIBSSH2_SFTP_SETSTAT, &attributes);
    };
    QString noLine;
    auto set = co_await simple(path, std::move(noLine), std::move(stop), std::move(call));
    if (!set)
        co_return fail(set.error());
    co_return true;
}

QCoro::Task<Result<std::uint64_t>> SFTPClient::download(
    QString remotePath, std::uint64_t offset, int localFile, ProgressCallback progress, std::stop_token stop)
{
    auto self = shared_from_this();
    // Taken before the first suspension: the caller may close its number as soon as it has
    // the task.
    auto file = std::make_shared<FileDescriptorCopy>(localFile);
    if (!file->isValid()) {
        co_return fail(RemoteError::localFile(
            QStringLiteral("Couldn't write the downloaded data: %1").arg(file->errorText())));
    }
    // The body shares ownership of the descriptor copy, which keeps it open for as long as the job
    // can still write to it.
    Body<std::uint64_t> body = [this, remotePath, offset, file, progress](const std::stop_token& token) {
        return downloadNow(remotePath, offset, file->handle(), progress, token);
    };
    QString line = QStringLiteral("get ") + remotePath
        + (offset ? QStringLiteral(" from byte ") + QString::number(offset) : QString());
    co_return co_await cancellable<std::uint64_t>(std::move(stop), std::move(line), std::move(body));
}

// Appends the remote bytes from offset onwards at the local descriptor's current position, which
// the caller must have set. The result counts only this call's bytes, while progress includes the
// offset: with an offset of 1000 and 500 bytes received, progress ends at 1500 and the result is
// 500.
Result<std::uint64_t> SFTPClient::downloadNow(const QString& path, std::uint64_t offset, int localFile,
    const ProgressCallback& progress, const std::stop_token& stop)
{
    if (auto usable = channelCheck(); !usable)
        return fail(usable.error());
    const QByteArray bytes = path.toUtf8();
    LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open_ex(
        sftp_, bytes.constData(), static_cast<unsigned int>(bytes.size()), LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
    if (!file)
        return fail(failure(lastErrno(), path, stop));
    auto finish = [file](Result<std::uint64_t> result) {
        libssh2_sftp_close_handle(file);
        return result;
    };
    // Only moves the position kept in the handle; the next read asks the server for bytes from
    // there.
    if (offset != 0)
        libssh2_sftp_seek64(file, offset);
    std::vector<char> buffer(transferChunkSize);
    if (stop.stop_requested())
        return finish(fail(RemoteError::cancelled()));

    std::uint64_t total = 0;
    for (;;) {
        // A read may return less than the buffer holds without being at the end. Only zero means
        // the end of the file.
        const ssize_t received = libssh2_sftp_read(file, buffer.data(), buffer.size());
        if (received == 0)
            return finish(total);
        if (received < 0)
            return finish(fail(failure(static_cast<int>(received), path, stop)));
        if (const int error = SystemCalls::writeAll(localFile, buffer.data(), static_cast<std::size_t>(received)); error != 0) {
            return finish(fail(RemoteError::localFile(
                QStringLiteral("Couldn't write the downloaded data: %1").arg(SystemCalls::errorText(error)))));
        }
        SystemCalls::startWritingBack(localFile);
        total += static_cast<std::uint64_t>(received);
        if (progress)
            progress(offset + total);
        // The chunk is already written and counted by now, so a cancelled download leaves whole
        // chunks in the local file.
        if (stop.stop_requested())
            return finish(fail(RemoteError::cancelled()));
    }
}

QCoro::Task<Result<std::uint64_t>> SFTPClient::upload(int localFile, std::uint64_t offset, std::uint64_t length,
    QString remotePath, ProgressCallback progress, std::stop_token stop)
{
    auto self = shared_from_this();
    // Taken before the first suspension, as for a download.
    auto file = std::make_shared<FileDescriptorCopy>(localFile);
    if (!file->isValid()) {
        co_return fail(RemoteError::localFile(
            QStringLiteral("Couldn't read the file to upload: %1").arg(file->errorText())));
    }
    Body<std::uint64_t> body = [this, file, offset, length, remotePath, progress](const std::stop_token& token) {
        return uploadNow(file->handle(), offset, length, remotePath, progress, token);
    };
    QString line = QStringLiteral("put ") + remotePath
        + (offset ? QStringLiteral(" from byte ") + QString::number(offset) : QString());
    co_return co_await cancellable<std::uint64_t>(std::move(stop), std::move(line), std::move(body));
}

// The offset applies to the remote file only: local reading starts wherever the descriptor stands,
// so the caller must place it to match. Exactly length bytes are sent or the call fails. As with a
// download, the result leaves the offset out and progress includes it.
Result<std::uint64_t> SFTPClient::uploadNow(int localFile, std::uint64_t offset, std::uint64_t length,
    const QString& path, const ProgressCallback& progress, const std::stop_token& stop)
{
    if (auto usable = channelCheck(); !usable)
        return fail(usable.error());
    const QByteArray bytes = path.toUtf8();
    // Truncating is right only for a fresh start. When resuming, it would erase the part that was
    // sent before.
    const unsigned long flags
        = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (offset == 0 ? LIBSSH2_FXF_TRUNC : 0);
    LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open_ex(
        sftp_, bytes.constData(), static_cast<unsigned int>(bytes.size()), flags, 0644, LIBSSH2_SFTP_OPENFILE);
    if (!file)
        return fail(failure(lastErrno(), path, stop));
    // On the way out after an error the close's own result adds nothing.
    auto abandon = [file](RemoteError error) -> Result<std::uint64_t> {
        libssh2_sftp_close_handle(file);
        return fail(std::move(error));
    };
    // The server may report a write it could not complete (quota, a full disk, a late I/O
    // error) only in its answer to the close: the upload counts as sent only when the close
    // succeeded too.
    auto finish = [this, file, &path, &stop](std::uint64_t sentBytes) -> Result<std::uint64_t> {
        const int closed = libssh2_sftp_close_handle(file);
        if (closed != 0)
            return fail(failure(closed, path, stop));
        return sentBytes;
    };
    if (offset != 0)
        libssh2_sftp_seek64(file, offset);
    // The open alone has created or emptied the file when the offset is zero, so an empty upload
    // still has its effect and needs only the close.
    if (length == 0)
        return finish(0);

    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(transferChunkSize, length)));
    std::uint64_t count = 0;
    while (count < length) {
        // Asked before each chunk but not after the last, so a stop request that arrives once
        // everything is written does not keep the file from being closed properly.
        if (stop.stop_requested())
            return abandon(RemoteError::cancelled());
        // Never reads beyond length, even if the local file has grown since. With a buffer of 1000
        // and a length of 2500, full reads take 1000, 1000 and 500.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - count));
        const ssize_t got = SystemCalls::readRetrying(localFile, buffer.data(), wanted);
        if (got < 0) {
            return abandon(RemoteError::localFile(
                QStringLiteral("Couldn't read the file to upload: %1").arg(SystemCalls::errorText(errno))));
        }
        // The end came before length bytes were read. Without this the loop would never finish, as
        // count would stop growing.
        if (got == 0)
            return abandon(RemoteError::localFile(QStringLiteral("The file got shorter while it was being uploaded.")));
        std::size_t written = 0;
        // libssh2 may accept only part of the data. If 1000 bytes were read and 600 accepted, the
        // next call offers the 400 that start at position 600.
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t accepted
                = libssh2_sftp_write(file, buffer.data() + written, static_cast<std::size_t>(got) - written);
            if (accepted < 0)
                return abandon(failure(static_cast<int>(accepted), path, stop));
            written += static_cast<std::size_t>(accepted);
        }
        count += static_cast<std::uint64_t>(got);
        if (progress)
            progress(offset + count);
    }
    return finish(count);
}

} // namespace Kestrova
