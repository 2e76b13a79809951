#pragma once

// Non-blocking IPv4 TCP sockets for the LAN connections: the host's listener and its accepted
// connections, the receiver's outgoing connection. Every socket is close-on-exec, non-blocking and
// sends without delay (one small request waits for one reply).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "unix/UniqueFd.h"

namespace kirvo::lan::platform {

using kirvo::platform::UniqueFd;

struct Ipv4Endpoint {
    std::uint32_t address = 0; ///< host order
    std::uint16_t port = 0;
    bool operator==(const Ipv4Endpoint&) const = default;
};

/// "A.B.C.D:PORT" with a dotted-quad address and a decimal port 0 to 65535; nothing otherwise.
std::optional<Ipv4Endpoint> parseEndpoint(std::string_view text);
/// The dotted-quad text of an address in host order.
std::string addressText(std::uint32_t address);

/// A listening socket bound to `at` (port 0: the system picks); `bound` receives the address
/// with the actual port. Invalid (and `bound` untouched) on any failure.
UniqueFd listenTcp(const Ipv4Endpoint& at, int backlog, Ipv4Endpoint& bound);

/// One pending connection from a non-blocking listener; invalid when none waits or on failure.
UniqueFd acceptTcp(int listenFd);

/// A socket whose connection to `to` has started (it may still be in progress: the TLS
/// connection waits for it to become writable); invalid when it could not start.
UniqueFd connectTcp(const Ipv4Endpoint& to);

enum class ConnectProgress { connected, pending, failed };
/// Where a started connection stands, without blocking.
ConnectProgress connectProgress(int fd);

enum class IoStatus {
    progressed, ///< `bytes` (at least one) moved
    wouldBlock, ///< nothing now; wait until the socket is ready
    closed,     ///< the peer ended the stream (receive only)
    failed,
};
struct IoResult {
    IoStatus status = IoStatus::failed;
    std::size_t bytes = 0;
};

/// One non-blocking receive into `into` (not empty).
IoResult receiveSome(int fd, std::span<std::uint8_t> into);
/// One non-blocking send of `from` (not empty) that never raises SIGPIPE.
IoResult sendSome(int fd, std::span<const std::uint8_t> from);

} // namespace kirvo::lan::platform
