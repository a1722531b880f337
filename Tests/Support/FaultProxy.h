#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace KestrovaTest {

// A TCP proxy on 127.0.0.1 that breaks connections on purpose: it forwards every connection it
// accepts to a target (host:port) and, by the faults it is given, cuts, resets or stalls a
// connection once a given number of bytes has passed in one direction. It runs on a thread of
// its own (no event loop needed), so GoogleTest programs and benchmarks can both use it.
//
//     FaultProxy proxy(server.port());
//     proxy.addFault({.connection = 1, .direction = FaultProxy::Direction::toClient,
//         .afterBytes = 4096, .action = FaultProxy::Action::cut});
//     config.port = proxy.port(); // connect through the proxy
//
// FTP mode (plain FTP only: the control connection must be readable): the proxy also rewrites
// the server's passive replies (227 for PASV, 229 for EPSV) so that each passive data
// connection goes through a listener of the proxy as well, where faults of channel `data` apply:
//
//     FaultProxy proxy(server.ftpPort(), FaultProxy::Mode::ftp);
//     // cut the 3rd data connection after 1 MiB from the server
//     proxy.addFault({.channel = FaultProxy::Channel::data, .connection = 3,
//         .direction = FaultProxy::Direction::toClient, .afterBytes = 1 << 20});
//
// A fault acts on the whole connection (both of its sockets) at the moment its direction has
// carried `afterBytes` bytes: exactly that many reach the other side first. A fault added while
// a matching connection is open counts that connection's bytes from its start, so one whose
// count is already past acts at once (`afterBytes` 0: "from now on"). Faults stay for the
// proxy's life. Actions:
//   cut   - closes both sockets (each side sees the connection end normally);
//   reset - closes both with SO_LINGER 0 (each side sees a reset);
//   stall - stops forwarding and reading in both directions and keeps both sockets open until
//           the proxy goes (each side sees a server or client that stopped answering).
class FaultProxy {
public:
    enum class Mode { tcp, ftp };
    // `control`: the connections accepted on port() (an SSH session, an FTP control connection);
    // `data`: FTP passive data connections.
    enum class Channel { control, data };
    // The stream whose bytes a fault counts.
    enum class Direction { toServer, toClient };
    enum class Action { cut, reset, stall };

    struct Fault {
        Channel channel = Channel::control;
        // The n-th connection of the channel the proxy accepted (counting from 1); 0: every one.
        int connection = 0;
        Direction direction = Direction::toClient;
        std::uint64_t afterBytes = 0;
        Action action = Action::cut;
    };

    // Forwards to `targetHost` (a numeric IPv4 address) port `targetPort`. Passive replies in
    // FTP mode name their own address, which the proxy then connects to.
    explicit FaultProxy(std::uint16_t targetPort, Mode mode = Mode::tcp, std::string targetHost = "127.0.0.1");
    // Closes every connection and listener, stalled ones included.
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    bool isRunning() const;
    std::uint16_t port() const;

    void addFault(Fault fault);

    // Connections of the channel accepted so far.
    int connectionCount(Channel channel) const;
    // Faults that have acted so far.
    int faultsActed() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace KestrovaTest
