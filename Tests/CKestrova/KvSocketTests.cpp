/*
 * Exercises the cancellable connect, the canceller, the shutdown and the peer check on real
 * loopback sockets. Most cases go through connectTo(), which pairs the returned descriptor with
 * the sentence written to the error buffer. Listener stands for a server that answers,
 * UnansweredListener for one that lets a connect run into its timeout. Where a second thread is
 * involved, it is joined before its plain results are read, and descriptors from successful
 * connects are closed by the test itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "CKestrova/kv_socket.h"
#include "Support/FreePort.h"
#include "Support/ScriptedSshServer.h"

using namespace std::chrono_literals;

namespace {

// A negative socket means failure, and error then holds the sentence; after a success the tests
// use it only as failure output.
struct Attempt {
    int socket = -1;
    std::string error;
};

Attempt connectTo(const char* host, int port, int timeoutMs, int canceller = -1, std::size_t bufferSize = 512)
{
    // Filled with a nonzero byte, so a missing terminator would show up as stray characters in
    // error. A canceller of -1 means the attempt can't be cancelled.
    std::string buffer(bufferSize, '\x7f');
    Attempt attempt;
    attempt.socket = kv_tcp_connect_cancellable(host, port, timeoutMs, canceller, buffer.data(), buffer.size());
    attempt.error = buffer.c_str();
    return attempt;
}

// A listener that accepts (the kernel completes the handshake before accept()).
struct Listener {
    int socket = -1;
    int port = 0;
    Listener()
    {
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket, 8);
        // The address was bound with port 0, which lets the kernel pick a free port; it has to be
        // read back and turned into host byte order.
        socklen_t length = sizeof address;
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(socket); }
};

// Does nothing, but having a handler at all makes the signal interrupt a system call instead of
// ending the process.
void ignoreSignal(int) {}

} // namespace

TEST(KvTcpConnect, GivesABlockingCloseOnExecSocket)
{
    Listener listener;
    const Attempt attempt = connectTo("127.0.0.1", listener.port, 5000);
    ASSERT_GE(attempt.socket, 0) << attempt.error;
    // A program the application starts (an editor) must not inherit the connection.
    EXPECT_TRUE(::fcntl(attempt.socket, F_GETFD) & FD_CLOEXEC);
    // The connect is bounded by a timeout, yet the caller must get a socket whose reads and writes
    // wait.
    EXPECT_FALSE(::fcntl(attempt.socket, F_GETFL) & O_NONBLOCK);
    ::close(attempt.socket);
}

TEST(KvTcpConnect, ReportsEachFailureWithItsSentence)
{
    const int closedPort = KestrovaTest::freeLoopbackPort();
    const Attempt refused = connectTo("127.0.0.1", closedPort, 5000);
    EXPECT_EQ(refused.socket, -1);
    EXPECT_EQ(refused.error, "Could not connect to 127.0.0.1 port " + std::to_string(closedPort) + " (Connection refused).");

    // The .invalid domain is reserved and never resolves.
    const Attempt unknown = connectTo("no-such-host.invalid", 22, 5000);
    EXPECT_EQ(unknown.socket, -1);
    // rfind() from position 0 tests the start of the text. The reason in brackets comes from the
    // system's resolver and may vary, so only the start and the closing full stop are checked.
    EXPECT_EQ(unknown.error.rfind("Could not find the server \u201Cno-such-host.invalid\u201D (", 0), 0u) << unknown.error;
    EXPECT_EQ(unknown.error.back(), '.');

    KestrovaTest::UnansweredListener silent;
    ASSERT_TRUE(silent.isReady());
    const Attempt timedOut = connectTo("127.0.0.1", silent.port(), 300);
    EXPECT_EQ(timedOut.socket, -1);
    EXPECT_EQ(timedOut.error,
        "Could not connect to 127.0.0.1 port " + std::to_string(silent.port()) + " (Connection timed out).");
}

TEST(KvTcpConnect, CutsALongSentenceToTheBufferAndEndsItWithNul)
{
    const Attempt attempt = connectTo("127.0.0.1", KestrovaTest::freeLoopbackPort(), 5000, -1, 10);
    EXPECT_EQ(attempt.socket, -1);
    // Nine characters and the terminating NUL fill the ten bytes exactly.
    EXPECT_EQ(attempt.error, "Could not");
}

TEST(KvTcpConnect, ASignalDuringTheWaitDoesNotEndIt)
{
    KestrovaTest::UnansweredListener silent;
    ASSERT_TRUE(silent.isReady());
    // The handler is in place before the thread starts, as an unhandled SIGUSR1 would end the
    // whole test process. The previous one is restored after the join.
    struct sigaction action{};
    action.sa_handler = ignoreSignal; // no SA_RESTART: poll() returns EINTR
    struct sigaction previous{};
    ::sigaction(SIGUSR1, &action, &previous);

    std::atomic<bool> done{false};
    Attempt attempt;
    std::thread connecting([&] {
        attempt = connectTo("127.0.0.1", silent.port(), 600);
        done = true;
    });
    const pthread_t target = connecting.native_handle();
    // Signals arrive about every 20 ms during a wait of 600 ms. The wait must go on with the time
    // that remains: starting the full timeout again after each signal would never let it expire,
    // and this loop would not end.
    while (!done) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(20ms);
    }
    // Only after the join may attempt be read, as the other thread writes it.
    connecting.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(attempt.socket, -1);
    EXPECT_NE(attempt.error.find("(Connection timed out)"), std::string::npos) << attempt.error;
}

TEST(KvTcpConnect, FiringTheCancellerEndsAWaitingConnectAtOnce)
{
    KestrovaTest::UnansweredListener silent;
    ASSERT_TRUE(silent.isReady());
    const int canceller = kv_canceller_new();
    ASSERT_GE(canceller, 0);
    EXPECT_FALSE(kv_canceller_is_fired(canceller));
    const auto start = std::chrono::steady_clock::now();
    std::thread cancelling([canceller] {
        std::this_thread::sleep_for(100ms);
        kv_canceller_fire(canceller);
    });
    // Without the canceller this would wait out the whole minute.
    const Attempt attempt = connectTo("127.0.0.1", silent.port(), 60000, canceller);
    cancelling.join();
    EXPECT_EQ(attempt.socket, -1);
    EXPECT_EQ(attempt.error, "Connection cancelled.");
    // Far above the 100 ms delay, to allow for a slow machine, and far below the 60 s timeout, so
    // only the canceller can explain the early end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(kv_canceller_is_fired(canceller));

    // Fired before the attempt starts: no connection is made at all.
    Listener listener;
    // The canceller stays fired, so it can be used again as it is. This listener would accept,
    // which leaves the canceller as the only reason to fail.
    const Attempt late = connectTo("127.0.0.1", listener.port, 5000, canceller);
    EXPECT_EQ(late.socket, -1);
    EXPECT_EQ(late.error, "Connection cancelled.");
    kv_canceller_free(canceller);
}

TEST(KvSocketShutdown, BreaksABlockedReadAndIgnoresNegativeDescriptors)
{
    kv_socket_shutdown(-1);
    Listener listener;
    const Attempt attempt = connectTo("127.0.0.1", listener.port, 5000);
    ASSERT_GE(attempt.socket, 0);
    // Starts at 1, so the 0 expected later must come from recv(), where it means an orderly end of
    // the stream; an error would be -1.
    std::atomic<ssize_t> received{1};
    std::thread reading([&] {
        char byte;
        received = ::recv(attempt.socket, &byte, 1, 0);
    });
    // Gives the thread time to block in recv(). Should the shutdown come first all the same,
    // recv() still returns 0, so the result doesn't depend on the timing.
    std::this_thread::sleep_for(50ms);
    kv_socket_shutdown(attempt.socket);
    reading.join();
    EXPECT_EQ(received.load(), 0);
    // Still open: the number can't be given to another socket while a thread may use it.
    EXPECT_NE(::fcntl(attempt.socket, F_GETFD), -1);
    ::close(attempt.socket);
}

// What an idle connection's socket says about the peer, read without waiting.
TEST(KvSocketPeerClosed, SeesThePeersEndAlsoBehindUnreadBytes)
{
    // A negative descriptor counts as not closed.
    EXPECT_EQ(kv_socket_peer_closed(-1), 0);
    struct Case {
        const char* name;
        const char* sent; // by the peer before it stops, if anything
        bool peerCloses;
        int expected;
    };
    for (const Case& row : {Case{"open and quiet", nullptr, false, 0}, Case{"open with bytes waiting", "ping", false, 0},
             Case{"closed", nullptr, true, 1}, Case{"closed after a goodbye message", "bye", true, 1}}) {
        Listener listener;
        const Attempt attempt = connectTo("127.0.0.1", listener.port, 5000);
        ASSERT_GE(attempt.socket, 0) << row.name;
        // The server's end of the connection, used to send and to close.
        const int peer = ::accept(listener.socket, nullptr, nullptr);
        ASSERT_GE(peer, 0) << row.name;
        if (row.sent)
            ASSERT_EQ(::send(peer, row.sent, std::strlen(row.sent), 0), static_cast<ssize_t>(std::strlen(row.sent)));
        if (row.peerCloses)
            ::close(peer);
        // Loopback delivers at once, but not within the send call.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        // Peeks at one byte without waiting and leaves it in the socket, so the check after the
        // loop still finds everything. Rows that send nothing have nothing to wait for.
        const auto arrived = [&] {
            char byte;
            return !row.sent || ::recv(attempt.socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
        };
        // Both conditions are needed: in the "ping" row the expected 0 already holds before the
        // bytes arrive, and in the "bye" row the bytes may arrive ahead of the close. The deadline
        // turns a wrong answer into a failed check, not an endless loop.
        while ((!arrived() || kv_socket_peer_closed(attempt.socket) != row.expected)
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(kv_socket_peer_closed(attempt.socket), row.expected) << row.name;
        // Nothing was taken from the socket.
        if (row.sent) {
            // Room for the longest message, so the exact length, 4 for "ping" and 3 for "bye",
            // shows that the peer check consumed nothing.
            std::array<char, 8> received{};
            EXPECT_EQ(::recv(attempt.socket, received.data(), received.size(), MSG_DONTWAIT),
                static_cast<ssize_t>(std::strlen(row.sent)))
                << row.name;
        }
        // Closed only where the row hasn't done so already; a second close could hit a descriptor
        // whose number is in use again.
        if (!row.peerCloses)
            ::close(peer);
        ::close(attempt.socket);
    }
}

TEST(KvTcpConnect, TriesEachResolvedAddressInTurn)
{
    // A name, not an address. Where "localhost" also resolves to ::1 (first, on hosts with
    // IPv6), that address is refused, as only 127.0.0.1 listens, and the next one connects.
    Listener listener;
    // Where ::1 comes first, giving up at its refusal would return -1 here.
    const Attempt attempt = connectTo("localhost", listener.port, 5000);
    ASSERT_GE(attempt.socket, 0) << attempt.error;
    ::close(attempt.socket);
}
