/*
 * Runs the kv_ssh authentication and error calls and checks their results, mostly against live
 * local servers. An authentication test starts a server, opens a Session on its port and makes an
 * authentication call there; a second attempt gets a second Session, so it cannot inherit state
 * from the first. Agent tests also depend on process-wide state, because libssh2 finds the agent
 * through SSH_AUTH_SOCK. HangingUpAgent and AgentVariable together put an agent behind that
 * variable that answers the first request and then disappears.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <csignal>
#include <cstdio>
#include <atomic>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <libssh2.h>

#include "CKestrova/kv_init.h"
#include "CKestrova/kv_socket.h"
#include "CKestrova/kv_ssh.h"
#include "Support/ScriptedSshServer.h"
#include "Support/SshdServer.h"

using namespace KestrovaTest;

namespace {

// A handshaken session on its own socket, freed at the end of the test.
struct Session {
    int socket = -1;
    LIBSSH2_SESSION* session = nullptr;

    // A failure at any step leaves `session` null and raises no test failure by itself, so a test
    // has to check ready() before it uses the session.
    explicit Session(std::uint16_t port)
    {
        if (kv_global_init() != 0)
            return;
        std::array<char, 512> error{};
        socket = kv_tcp_connect("127.0.0.1", port, 10000, error.data(), error.size());
        if (socket < 0)
            return;
        session = kv_ssh_session_new();
        // Blocking mode lets the handshake run to its end in one call, with no retry loop for
        // LIBSSH2_ERROR_EAGAIN. The timeout, 10,000 ms, keeps a silent server from hanging the
        // test.
        libssh2_session_set_blocking(session, 1);
        libssh2_session_set_timeout(session, 10000);
        if (libssh2_session_handshake(session, socket) != 0) {
            libssh2_session_free(session);
            // Cleared so that ready() reports the failure and the destructor doesn't free the
            // session twice. The socket stays open until the destructor closes it.
            session = nullptr;
        }
    }
    ~Session()
    {
        // The session goes before the socket: libssh2 doesn't own the descriptor and may still
        // write to it while freeing.
        if (session)
            libssh2_session_free(session);
        if (socket >= 0)
            ::close(socket);
    }
    bool ready() const { return session != nullptr; }
};

// An agent on a Unix socket that lists one identity and then hangs up, so the signature request
// that follows is written to a socket whose peer is gone.
class HangingUpAgent {
public:
    // `publicKeyBlob`: the key the agent lists (one the server accepts, so the client goes on
    // to ask for a signature).
    explicit HangingUpAgent(std::string publicKeyBlob) : blob_(std::move(publicKeyBlob))
    {
        path_ = folder_.filePath(QStringLiteral("agent.sock")).toStdString();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path has to fit in sun_path with its terminator. A longer one would be cut, and the
        // socket would then not be where path() says.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        // Started last, once the listener is bound and listening: a client that connects before
        // the thread reaches accept() simply waits in the queue.
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(listener_, nullptr, nullptr);
                // The destructor's shutdown makes a blocked accept() fail, which ends the loop.
                // The flag covers a connection that arrives at the same moment.
                if (client < 0 || stopping_)
                    return;
                answerListThenHangUp(client, blob_);
                ::close(client);
            }
        });
    }
    ~HangingUpAgent()
    {
        // Set before the shutdown, so the thread sees it however accept() returns. The listener is
        // closed only after the join, because until then the thread may still be using that
        // descriptor number.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    const std::string& path() const { return path_; }

private:
    // Appends a string in SSH form: a four-byte big-endian length, then the bytes. "test" becomes
    // 00 00 00 04 followed by its four letters.
    static void putString(std::string& out, const std::string& text)
    {
        const std::uint32_t length = htonl(static_cast<std::uint32_t>(text.size()));
        out.append(reinterpret_cast<const char*>(&length), 4);
        out += text;
    }
    // A stream socket may deliver less than was asked for, so this loops until `length` bytes are
    // in. A closed peer (0) and an error (negative) both give false, with the buffer possibly part
    // filled.
    static bool readExactly(int socket, char* buffer, std::size_t length)
    {
        while (length > 0) {
            const ssize_t got = ::recv(socket, buffer, length, 0);
            if (got <= 0)
                return false;
            buffer += got;
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // Reads one length-prefixed request and replies only if its first byte is 11. A short, empty
    // or different request gets no reply; the caller closes the connection either way.
    static void answerListThenHangUp(int client, const std::string& blob)
    {
        std::uint32_t length = 0;
        if (!readExactly(client, reinterpret_cast<char*>(&length), 4))
            return;
        std::string request(ntohl(length), '\0');
        // The empty check comes first, so request[0] is read only when a byte has arrived.
        if (request.empty() || !readExactly(client, request.data(), request.size()) || request[0] != 11)
            return;
        std::string body(1, '\x0c'); // SSH2_AGENT_IDENTITIES_ANSWER
        // One identity follows: a key blob and its comment, each as an SSH string.
        const std::uint32_t count = htonl(1);
        body.append(reinterpret_cast<const char*>(&count), 4);
        putString(body, blob);
        putString(body, "test");
        std::string answer;
        // The frame has the same shape as an SSH string, so putString adds it. With a 51-byte
        // Ed25519 blob the body is 1 + 4 + (4 + 51) + (4 + 4) = 68 bytes and the answer 72.
        putString(answer, body);
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    std::string blob_;
    // Removed with its contents when the members are destroyed, after the destructor has joined
    // the thread and closed the listener.
    QTemporaryDir folder_;
    std::string path_;
    int listener_ = -1;
    // Atomic because the test's thread writes it while the agent's thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Points SSH_AUTH_SOCK somewhere for one scope.
struct AgentVariable {
    // Initialised before the constructor body runs, so it holds the value from before the change.
    QByteArray saved = qgetenv("SSH_AUTH_SOCK");
    explicit AgentVariable(const std::string& path) { qputenv("SSH_AUTH_SOCK", QByteArray::fromStdString(path)); }
    ~AgentVariable()
    {
        // A variable that was unset and one that was set but empty both read as empty here, and
        // both end up unset.
        if (saved.isEmpty())
            qunsetenv("SSH_AUTH_SOCK");
        else
            qputenv("SSH_AUTH_SOCK", saved);
    }
};

} // namespace

TEST(KvSshAuthPassword, FollowsWhatTheServerOffers)
{
    {
        // Only keyboard-interactive: each of its two prompts is answered with the password.
        ScriptedSshServer server(ScriptedSshMode::kbdint);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        Session right(server.port());
        ASSERT_TRUE(right.ready());
        EXPECT_EQ(kv_ssh_auth_password(right.session, "tester", server.password().toUtf8().constData()), 0);
        // The same server refuses another password, so the success above wasn't given to just
        // anyone.
        Session wrong(server.port());
        ASSERT_TRUE(wrong.ready());
        EXPECT_NE(kv_ssh_auth_password(wrong.session, "tester", "wrong"), 0);
    }
    {
        ScriptedSshServer server(ScriptedSshMode::publickey);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        Session session(server.port());
        ASSERT_TRUE(session.ready());
        // With nothing on offer that can carry a password, the result is a code of its own,
        // distinct from a rejected password. The method list must still be readable on the same
        // session afterwards.
        EXPECT_EQ(kv_ssh_auth_password(session.session, "tester", "whatever"), LIBSSH2_ERROR_METHOD_NOT_SUPPORTED);
        EXPECT_STREQ(kv_ssh_auth_methods(session.session, "tester"), "publickey");
    }
    {
        // "none" accepted: logged in without the password ever being sent.
        ScriptedSshServer server(ScriptedSshMode::none);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        Session session(server.port());
        ASSERT_TRUE(session.ready());
        // The wrong password is deliberate: success can then only come from "none".
        EXPECT_EQ(kv_ssh_auth_password(session.session, "tester", "not-the-password"), 0);
        EXPECT_TRUE(libssh2_userauth_authenticated(session.session));
    }
}

// Both sessions use the same server, user and key and differ only in the passphrase, so the second
// login shows that the first failed for that reason alone.
TEST(KvSshAuthKeyfile, LogsInWithTheRightPassphraseOnly)
{
    SshdServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const QByteArray user = SshdServer::currentUser().toUtf8();
    const QByteArray key = QFile::encodeName(server.makeUserKey(QStringLiteral("ecdsa"), QStringLiteral("pass")));
    Session wrong(server.port());
    ASSERT_TRUE(wrong.ready());
    EXPECT_NE(kv_ssh_auth_keyfile(wrong.session, user.constData(), key.constData(), "nope"), 0);
    // Starts at 0, so a non-zero value afterwards must have come from the call.
    int code = 0;
    EXPECT_STRNE(kv_ssh_last_error(wrong.session, &code), "");
    EXPECT_NE(code, 0);
    Session right(server.port());
    ASSERT_TRUE(right.ready());
    EXPECT_EQ(kv_ssh_auth_keyfile(right.session, user.constData(), key.constData(), "pass"), 0);
}

TEST(KvSshAuthAgent, ReportsAnEmptyAMissingAndAWorkingAgent)
{
    SshdServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const QByteArray user = SshdServer::currentUser().toUtf8();
    {
        SshAgent agent;
        ASSERT_TRUE(agent.isRunning());
        Session empty(server.port());
        ASSERT_TRUE(empty.ready());
        // An agent that answers but holds no keys counts as a failed login. The missing agent
        // below must give a different negative code, so that callers can tell the two apart.
        EXPECT_EQ(kv_ssh_auth_agent(empty.session, user.constData()), LIBSSH2_ERROR_AUTHENTICATION_FAILED);

        // An identity the server doesn't know comes first; the walk goes on to the next.
        ASSERT_TRUE(agent.add(server.makeUserKey(QStringLiteral("ed25519"), {}, false)));
        ASSERT_TRUE(agent.add(server.makeUserKey(QStringLiteral("ecdsa"))));
        Session working(server.port());
        ASSERT_TRUE(working.ready());
        EXPECT_EQ(kv_ssh_auth_agent(working.session, user.constData()), 0);
    }
    // Set only after the SshAgent above has gone out of scope; nothing listens at this path.
    AgentVariable missing("/nonexistent/agent.sock");
    Session session(server.port());
    ASSERT_TRUE(session.ready());
    const int code = kv_ssh_auth_agent(session.session, user.constData());
    EXPECT_LT(code, 0);
    EXPECT_NE(code, LIBSSH2_ERROR_AUTHENTICATION_FAILED);
}

TEST(KvSshAuthAgent, AnAgentThatHangsUpCannotKillTheProcessWithSigpipe)
{
    SshdServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    QFile publicKey(server.makeUserKey(QStringLiteral("ed25519")) + QStringLiteral(".pub"));
    ASSERT_TRUE(publicKey.open(QIODevice::ReadOnly));
    // A .pub line reads "type base64 comment", so field 1 is the key. It is decoded because the
    // agent protocol carries the raw blob.
    const QByteArray blob = QByteArray::fromBase64(publicKey.readAll().split(' ').value(1));
    HangingUpAgent dying(blob.toStdString());
    // Declared after the agent and therefore destroyed before it: the variable is restored while
    // the agent still exists.
    AgentVariable variable(dying.path());
    Session session(server.port());
    ASSERT_TRUE(session.ready());
    // libssh2 writes to the agent's socket without MSG_NOSIGNAL; without the guard the default
    // SIGPIPE action ends this test program here.
    EXPECT_NE(kv_ssh_auth_agent(session.session, SshdServer::currentUser().toUtf8().constData()), 0);
    // Surviving the call isn't enough. A SIGPIPE that was only blocked would stay pending and
    // strike once unblocked, so none may be left waiting.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(KvSshLastError, IsNeverNull)
{
    ASSERT_EQ(kv_global_init(), 0);
    LIBSSH2_SESSION* session = kv_ssh_session_new();
    ASSERT_NE(session, nullptr);
    // Starts at -1, so the 0 below proves that the call wrote it. The session has had no handshake
    // and so has no error to report.
    int code = -1;
    EXPECT_STREQ(kv_ssh_last_error(session, &code), "");
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(kv_ssh_last_error(session, nullptr), "");
    libssh2_session_free(session);
}
