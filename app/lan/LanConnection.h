#pragma once

// What the listener and the receiver connection need of a LAN connection, a listening socket, the
// service advertisement and the name resolution. The platform layer implements them over TLS
// sockets, epoll and Avahi; the tests over fakes. Every call is made, and every callback runs, on
// the owner's serial queue.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kirvo {

using LanBytes = std::vector<std::uint8_t>;

/// One connection carrying frames (4-byte big-endian length, then the payload).
class LanConnection {
public:
    /// Only ready, failed and cancelled matter to the listener and the peer.
    enum class State { connecting, handshaking, ready, failed, cancelled };
    using StateHandler = std::function<void(State)>;
    using SendDone = std::function<void(bool)>;
    using ReceiveDone = std::function<void(std::optional<LanBytes>)>;

    virtual ~LanConnection() = default;
    /// Starts connecting (once); the handler hears the states that follow.
    virtual void start(StateHandler onState) = 0;
    /// True once the connection negotiated TLS 1.2 with the one pre-shared-key suite.
    virtual bool authenticated() const = 0;
    /// One frame: done(false), perhaps before this returns, when the payload is empty or above
    /// `limit` or the connection breaks; done(true) once it is handed to the system.
    virtual void send(const LanBytes& payload, std::size_t limit, SendDone done) = 0;
    /// One frame: done(none) on a length of 0 or above `limit` (nothing more is read), a short or
    /// broken stream, or an error; else done(payload).
    virtual void receive(std::size_t limit, ReceiveDone done) = 0;
    /// Ends the connection; outstanding operations complete (false, none) and no state is reported.
    virtual void cancel() = 0;
};

/// A listening socket handing on each accepted connection (not started).
class LanAcceptor {
public:
    enum class State { setup, waiting, ready, failed, cancelled };
    using StateHandler = std::function<void(State, std::optional<std::uint16_t> port)>;
    using Accepted = std::function<void(std::shared_ptr<LanConnection>)>;

    virtual ~LanAcceptor() = default;
    virtual void start(StateHandler onState, Accepted onConnection) = 0;
    /// Stops accepting; no further report.
    virtual void cancel() = 0;
};

/// The advertised record of a shared room.
struct LanService {
    std::string name;
    std::string type;
};

/// Publishes a room's service while its listener is ready.
class Advertiser {
public:
    virtual ~Advertiser() = default;
    virtual void advertise(const LanService& service, std::uint16_t port) = 0;
    virtual void withdraw() = 0;
};

/// Where a receiver connects: an IPv4 address and port, a host name and port, or an advertised
/// service.
struct LanIpv4Endpoint {
    std::uint32_t address = 0; ///< host order
    std::uint16_t port = 0;
    bool operator==(const LanIpv4Endpoint&) const = default;
};
struct LanHostEndpoint {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const LanHostEndpoint&) const = default;
};
struct LanServiceEndpoint {
    std::string name;
    std::string type;
    std::string domain;
    bool operator==(const LanServiceEndpoint&) const = default;
};
using LanEndpoint = std::variant<LanIpv4Endpoint, LanHostEndpoint, LanServiceEndpoint>;

/// Turns a named host or an advertised service into an IPv4 endpoint; the answer (none when it
/// cannot) arrives on the caller's queue.
class EndpointResolver {
public:
    using Resolved = std::function<void(std::optional<LanIpv4Endpoint>)>;
    virtual ~EndpointResolver() = default;
    virtual void resolve(const LanEndpoint& endpoint, Resolved done) = 0;
    /// Abandons an outstanding resolution; its answer is not delivered.
    virtual void cancel() = 0;
};

} // namespace kirvo
