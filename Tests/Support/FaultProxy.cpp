/*
 * Relays TCP connections on one thread with a single poll loop and breaks them at chosen byte
 * counts. Each pass of State::run attaches new faults, acts on those that are due, polls, accepts
 * connections and then moves bytes. A Link pairs two Streams, and a stream drains what it has read
 * before it reads again, so a fault can wait until the bytes ahead of it are out. Calling threads
 * share the fault list, the counters and the stopping flag with the loop under one mutex, and wake
 * it through an eventfd. The destructor joins the thread before it closes the sockets.
 */
#include "Support/FaultProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace KestrovaTest {

namespace {

constexpr std::size_t readSize = 64 * 1024;

sockaddr_in ipv4Address(const std::string& host, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// A non-blocking listener on an ephemeral loopback port; -1 when none could be made.
int listenOnLoopback(std::uint16_t& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = ipv4Address("127.0.0.1", 0);
    socklen_t length = sizeof address;
    // Binding to port 0 makes the kernel choose a port, and getsockname then overwrites `address`
    // with that choice, so the order of this chain matters.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// A connected, non-blocking socket to the target; -1 when it refused. Loopback connects finish
// (or fail) at once, so the blocking connect costs the proxy thread nothing.
int connectTo(const std::string& host, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = ipv4Address(host, port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void closeWithReset(int fd)
{
    // Linger on with a timeout of 0 makes close drop unsent data and send a reset instead of the
    // normal end.
    const linger immediately{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    ::close(fd);
}

struct Trigger {
    std::uint64_t afterBytes;
    FaultProxy::Action action;
};

// One direction of a connection: bytes read from `from`, waiting to be written to `to`.
struct Stream {
    int from = -1;
    int to = -1;
    std::vector<char> pending;
    // Bytes before this offset have been sent. A partial send moves the offset and leaves the
    // vector alone.
    std::size_t pendingOffset = 0;
    std::uint64_t carried = 0; // bytes read from `from` so far
    bool ended = false; // `from` reached its end
    // Set once `to` has been shut down for writing. When both streams of a link have it, the link
    // is closed.
    bool endPassedOn = false;
    std::vector<Trigger> triggers;
    std::optional<FaultProxy::Action> reached; // acts once `pending` has gone out
    // FTP control replies: the incomplete last line, held until its line feed arrives.
    std::string partialLine;

    bool hasPending() const { return pendingOffset < pending.size(); }
    // The smallest threshold still ahead, which read uses as its limit: with triggers at 100 and
    // 300 and nothing carried yet, it is 100.
    std::optional<std::uint64_t> nextThreshold() const
    {
        std::optional<std::uint64_t> next;
        for (const auto& trigger : triggers) {
            if (trigger.afterBytes > carried && (!next || trigger.afterBytes < *next))
                next = trigger.afterBytes;
        }
        return next;
    }
    // The first due trigger in the order added wins, and a later one never replaces it. One is
    // enough, since each action ends forwarding on the whole link.
    void checkTriggers()
    {
        if (reached)
            return;
        for (const auto& trigger : triggers) {
            if (trigger.afterBytes <= carried) {
                reached = trigger.action;
                return;
            }
        }
    }
};

struct Link {
    FaultProxy::Channel channel;
    // Counts from 1 within the channel, to be compared with Fault::connection.
    int index;
    int client;
    int server;
    Stream toServer;
    Stream toClient;
    bool stalled = false;
    // Only a mark: run removes the link at its next pass, because pointers to it may still be in
    // use in the current one.
    bool closed = false;
    bool rewritesPassiveReplies = false;
    // How many entries of State::faults this link has looked at. This works because faults are
    // only ever appended.
    std::size_t faultsSeen = 0;

    Stream& stream(FaultProxy::Direction direction)
    {
        return direction == FaultProxy::Direction::toServer ? toServer : toClient;
    }
};

// Serves a single data connection: run closes and drops it as soon as one client has been
// accepted.
struct PassiveListener {
    int fd;
    std::string targetHost;
    std::uint16_t targetPort;
};

} // namespace

struct FaultProxy::State {
    // The constructor sets these values and both descriptors before the thread starts, so the loop
    // reads them without the mutex.
    Mode mode;
    std::string targetHost;
    std::uint16_t targetPort;
    std::uint16_t port = 0;
    int listener = -1;
    int wake = -1;
    std::thread thread;

    std::mutex mutex; // guards everything below
    bool stopping = false;
    std::vector<Fault> faults;
    int controlCount = 0;
    int dataCount = 0;
    int acted = 0;

    // Proxy thread only.
    std::list<Link> links;
    std::vector<PassiveListener> passiveListeners;

    void run();
    void accept(int fd, Channel channel, const std::string& host, std::uint16_t targetPort);
    void attachNewFaults(Link& link);
    void read(Link& link, Stream& stream);
    void write(Link& link, Stream& stream);
    void act(Link& link, Action action);
    void closeLink(Link& link);
    std::string rewritePassiveReply(const std::string& line);
};

FaultProxy::FaultProxy(std::uint16_t targetPort, Mode mode, std::string targetHost)
    : state_(std::make_unique<State>())
{
    state_->mode = mode;
    state_->targetHost = std::move(targetHost);
    state_->targetPort = targetPort;
    state_->listener = listenOnLoopback(state_->port);
    state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread starts only when both descriptors exist. Its raw pointer stays valid because the
    // destructor joins before the State is freed.
    if (state_->listener >= 0 && state_->wake >= 0)
        state_->thread = std::thread([state = state_.get()] { state->run(); });
}

FaultProxy::~FaultProxy()
{
    {
        // The flag has to be set before the wake-up. The other way round, the loop could wake, see
        // false and go back to an endless poll.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    if (state_->wake >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(state_->wake, &one, sizeof one);
    }
    // Once joined, nothing else uses the links and listeners, so they are closed below without a
    // lock.
    if (state_->thread.joinable())
        state_->thread.join();
    for (auto& link : state_->links)
        state_->closeLink(link);
    for (const auto& passive : state_->passiveListeners)
        ::close(passive.fd);
    if (state_->listener >= 0)
        ::close(state_->listener);
    if (state_->wake >= 0)
        ::close(state_->wake);
}

bool FaultProxy::isRunning() const
{
    return state_->thread.joinable();
}

// Stays 0 when no listener could be made.
std::uint16_t FaultProxy::port() const
{
    return state_->port;
}

void FaultProxy::addFault(Fault fault)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->faults.push_back(fault);
    }
    // Without this wake-up, a fault that is already due would leave an idle connection open until
    // some other traffic ended the poll.
    const std::uint64_t one = 1;
    (void)!::write(state_->wake, &one, sizeof one);
}

// A connection counts only after the proxy has reached the target, so a client turned away because
// the target refused is not included.
int FaultProxy::connectionCount(Channel channel) const
{
    std::lock_guard lock(state_->mutex);
    return channel == Channel::control ? state_->controlCount : state_->dataCount;
}

// A fault for connection 0 counts once for each link it acts on. The count rises just before the
// action, so a caller may see it while the sockets are still open.
int FaultProxy::faultsActed() const
{
    std::lock_guard lock(state_->mutex);
    return state_->acted;
}

void FaultProxy::State::run()
{
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
        }
        for (auto& link : links) {
            if (!link.closed)
                attachNewFaults(link);
        }
        // Faults that are already due act before anything else moves.
        for (auto& link : links) {
            // The conditions are tested again for the second stream because acting on the first
            // may have closed or stalled the link.
            for (Stream* stream : {&link.toServer, &link.toClient}) {
                if (!link.closed && !link.stalled && stream->reached && !stream->hasPending())
                    act(link, *stream->reached);
            }
        }
        links.remove_if([](const Link& link) { return link.closed; });

        std::vector<pollfd> entries;
        entries.push_back({wake, POLLIN, 0});
        entries.push_back({listener, POLLIN, 0});
        for (const auto& passive : passiveListeners)
            entries.push_back({passive.fd, POLLIN, 0});
        // Entry i here belongs to the poll entry i places after the wake, listener and passive
        // ones, so both vectors must grow together.
        struct Watched {
            Link* link;
            Stream* stream;
            bool reading;
        };
        std::vector<Watched> watched;
        for (auto& link : links) {
            // Unread data would keep a stalled socket readable and make the loop spin, so it is
            // left out of the poll.
            if (link.stalled)
                continue;
            for (Stream* stream : {&link.toServer, &link.toClient}) {
                // Waiting to write excludes reading, so a slow receiver holds back the sender
                // instead of growing the buffer.
                if (stream->hasPending()) {
                    entries.push_back({stream->to, POLLOUT, 0});
                    watched.push_back({&link, stream, false});
                } else if (!stream->ended && !stream->reached) {
                    entries.push_back({stream->from, POLLIN, 0});
                    watched.push_back({&link, stream, true});
                }
            }
        }
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Reading sets the eventfd back to zero; otherwise each later poll would return at once.
        // Several wake-ups may merge into one.
        if (entries[0].revents) {
            std::uint64_t count;
            (void)!::read(wake, &count, sizeof count);
        }
        if (entries[1].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0)
                accept(client, Channel::control, targetHost, targetPort);
        }
        // After an erase the index stays put, since the next listener has moved into its place.
        // The matching poll entry is erased too, which keeps 2 + index correct.
        for (std::size_t index = 0; index < passiveListeners.size();) {
            if (entries[2 + index].revents & POLLIN) {
                const int client = ::accept4(passiveListeners[index].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client >= 0) {
                    // Copied because the erase destroys the element before its target is used.
                    const PassiveListener passive = passiveListeners[index];
                    ::close(passive.fd);
                    passiveListeners.erase(passiveListeners.begin() + static_cast<std::ptrdiff_t>(index));
                    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(2 + index));
                    accept(client, Channel::data, passive.targetHost, passive.targetPort);
                    continue;
                }
            }
            ++index;
        }
        // Taken after the erasures and before any read, as a read may add listeners that have no
        // poll entry yet. With one listener left, the streams start at entry 3.
        const std::size_t firstStream = 2 + passiveListeners.size();
        for (std::size_t index = 0; index < watched.size(); ++index) {
            const auto& entry = entries[firstStream + index];
            Link& link = *watched[index].link;
            // The link's other stream may have closed or stalled it earlier in this pass. Hang-ups
            // and errors also go on to read or write, which find out from the failing call.
            if (!entry.revents || link.closed || link.stalled)
                continue;
            if (watched[index].reading)
                read(link, *watched[index].stream);
            else
                write(link, *watched[index].stream);
        }
    }
}

void FaultProxy::State::accept(int client, Channel channel, const std::string& host, std::uint16_t port)
{
    const int server = connectTo(host, port);
    if (server < 0) {
        ::close(client);
        return;
    }
    // A list keeps the addresses of existing links stable, so the pointers in `watched` survive
    // this insertion.
    Link& link = links.emplace_back();
    link.channel = channel;
    link.client = client;
    link.server = server;
    link.toServer.from = client;
    link.toServer.to = server;
    link.toClient.from = server;
    link.toClient.to = client;
    link.rewritesPassiveReplies = mode == Mode::ftp && channel == Channel::control;
    {
        std::lock_guard lock(mutex);
        link.index = channel == Channel::control ? ++controlCount : ++dataCount;
    }
    // A fault with `afterBytes` 0 becomes due here and acts at the start of the next pass, before
    // any byte is forwarded.
    attachNewFaults(link);
}

void FaultProxy::State::attachNewFaults(Link& link)
{
    std::lock_guard lock(mutex);
    for (; link.faultsSeen < faults.size(); ++link.faultsSeen) {
        const Fault& fault = faults[link.faultsSeen];
        if (fault.channel != link.channel || (fault.connection != 0 && fault.connection != link.index))
            continue;
        Stream& stream = link.stream(fault.direction);
        stream.triggers.push_back({fault.afterBytes, fault.action});
        // `carried` runs from the start of the connection, so a fault added late may be due at
        // once.
        stream.checkTriggers();
    }
}

void FaultProxy::State::read(Link& link, Stream& stream)
{
    std::size_t wanted = readSize;
    // Stops the read exactly on the threshold: with 4000 bytes carried and a trigger at 4096, at
    // most 96 are asked for.
    if (const auto next = stream.nextThreshold())
        wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *next - stream.carried));
    std::vector<char> buffer(wanted);
    const ssize_t got = ::recv(stream.from, buffer.data(), wanted, 0);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return;
        closeLink(link);
        return;
    }
    if (got == 0) {
        stream.ended = true;
        // The last line came without a line feed, so it is passed on as it is.
        if (!stream.partialLine.empty()) {
            stream.pending.insert(stream.pending.end(), stream.partialLine.begin(), stream.partialLine.end());
            stream.partialLine.clear();
        }
    } else {
        // Counted before any rewriting, so thresholds refer to the bytes the server sent, even if
        // the rewritten reply has another length.
        stream.carried += static_cast<std::uint64_t>(got);
        if (link.rewritesPassiveReplies && &stream == &link.toClient) {
            stream.partialLine.append(buffer.data(), static_cast<std::size_t>(got));
            std::size_t lineEnd;
            // One read may bring several lines or only part of one; the rest waits in
            // `partialLine`.
            while ((lineEnd = stream.partialLine.find('\n')) != std::string::npos) {
                const std::string line = rewritePassiveReply(stream.partialLine.substr(0, lineEnd + 1));
                stream.pending.insert(stream.pending.end(), line.begin(), line.end());
                stream.partialLine.erase(0, lineEnd + 1);
            }
        } else {
            stream.pending.insert(stream.pending.end(), buffer.data(), buffer.data() + got);
        }
        stream.checkTriggers();
        // A fault in the middle of a reply line still lets the bytes before it through.
        if (stream.reached && !stream.partialLine.empty()) {
            stream.pending.insert(stream.pending.end(), stream.partialLine.begin(), stream.partialLine.end());
            stream.partialLine.clear();
        }
    }
    if (stream.hasPending())
        write(link, stream);
    else if (stream.ended && !stream.endPassedOn) {
        ::shutdown(stream.to, SHUT_WR);
        stream.endPassedOn = true;
    }
    // The write above may have closed the link already, in which case closeLink does nothing.
    if (link.toServer.endPassedOn && link.toClient.endPassedOn)
        closeLink(link);
}

void FaultProxy::State::write(Link& link, Stream& stream)
{
    while (stream.hasPending()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; a SIGPIPE would by default
        // end the whole test program. A full socket buffer leaves the rest for the next POLLOUT.
        const ssize_t sent = ::send(stream.to, stream.pending.data() + stream.pendingOffset,
            stream.pending.size() - stream.pendingOffset, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            closeLink(link);
            return;
        }
        stream.pendingOffset += static_cast<std::size_t>(sent);
    }
    stream.pending.clear();
    stream.pendingOffset = 0;
    // Comes before passing on the end, and returns because the action may have closed the link.
    if (stream.reached) {
        act(link, *stream.reached);
        return;
    }
    // Only the writing side is shut, so the opposite direction can still carry data, such as a
    // reply sent after the request has ended.
    if (stream.ended && !stream.endPassedOn) {
        ::shutdown(stream.to, SHUT_WR);
        stream.endPassedOn = true;
        if (link.toServer.endPassedOn && link.toClient.endPassedOn)
            closeLink(link);
    }
}

void FaultProxy::State::act(Link& link, Action action)
{
    {
        std::lock_guard lock(mutex);
        ++acted;
    }
    switch (action) {
    case Action::cut:
        closeLink(link);
        break;
    case Action::reset:
        closeWithReset(link.client);
        closeWithReset(link.server);
        link.client = link.server = -1;
        link.closed = true;
        break;
    case Action::stall:
        // `reached` stays set, but run skips stalled links, so the action is not repeated.
        link.stalled = true;
        break;
    }
}

void FaultProxy::State::closeLink(Link& link)
{
    // Closing twice could hit a descriptor number that the system has since given to another
    // socket.
    if (link.closed)
        return;
    ::close(link.client);
    ::close(link.server);
    link.client = link.server = -1;
    link.closed = true;
}

// Opens a listener for the announced data connection, remembers the server's own address for it
// and returns the reply with the proxy's address in its place.
std::string FaultProxy::State::rewritePassiveReply(const std::string& line)
{
    // 227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)  and  229 Entering Extended Passive Mode (|||port|)
    static const std::regex passive(R"((\d+),(\d+),(\d+),(\d+),(\d+),(\d+))");
    static const std::regex extended(R"(\(\|\|\|(\d+)\|\))");
    std::smatch match;
    std::string host;
    std::uint16_t port = 0;
    if (line.rfind("227", 0) == 0 && std::regex_search(line, match, passive)) {
        host = match[1].str() + "." + match[2].str() + "." + match[3].str() + "." + match[4].str();
        // The port comes as two bytes: 195,80 means 195 * 256 + 80 = 50000.
        port = static_cast<std::uint16_t>(std::stoi(match[5].str()) * 256 + std::stoi(match[6].str()));
    } else if (line.rfind("229", 0) == 0 && std::regex_search(line, match, extended)) {
        // A 229 reply names only a port, so the data connection goes to the host of the control
        // connection.
        host = targetHost;
        port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
    } else {
        return line;
    }
    std::uint16_t ownPort = 0;
    const int fd = listenOnLoopback(ownPort);
    if (fd < 0)
        return line;
    // The socket is listening before the client sees the reply, so an early connection waits in
    // its backlog until the next poll.
    passiveListeners.push_back({fd, host, port});
    char replacement[64];
    if (line[2] == '7')
        std::snprintf(replacement, sizeof replacement, "127,0,0,1,%d,%d", ownPort / 256, ownPort % 256);
    else
        std::snprintf(replacement, sizeof replacement, "(|||%d|)", ownPort);
    // Prefix and suffix keep the reply text and line ending. The 227 pattern leaves the
    // parentheses outside the match, while the 229 one includes them, so only that replacement
    // writes its own.
    return match.prefix().str() + replacement + match.suffix().str();
}

} // namespace KestrovaTest
