/*
 * Wraps the IPv4 socket calls so that callers deal in host-order endpoints, owned descriptors and
 * small status values instead of errno. An outgoing connection starts in connectTcp and is asked
 * about through connectProgress; an incoming one comes from acceptTcp on the descriptor listenTcp
 * returned. Both then move bytes through receiveSome and sendSome. Nothing is remembered between
 * calls: UniqueFd owns a descriptor, and the later calls borrow it as a plain int.
 */
#include "lan/transport/platform/TcpSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

namespace kirvo::lan::platform {
namespace {

sockaddr_in socketAddress(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

UniqueFd streamSocket() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    return fd;
}

void sendWithoutDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

std::optional<Ipv4Endpoint> parseEndpoint(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // inet_pton needs a terminated string, which a view into the text does not promise, hence the
    // copy.
    const std::string host(text.substr(0, colon));
    const std::string_view portText = text.substr(colon + 1);
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return std::nullopt;
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first non-digit, so "80x" parses as 80 and only the end check
    // refuses it; "70000" fits an unsigned and is refused by the range check.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        return std::nullopt;
    }
    return Ipv4Endpoint{ntohl(address.s_addr), static_cast<std::uint16_t>(port)};
}

std::string addressText(std::uint32_t address) {
    in_addr raw{};
    raw.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}

UniqueFd listenTcp(const Ipv4Endpoint& at, int backlog, Ipv4Endpoint& bound) {
    UniqueFd fd = streamSocket();
    if (!fd.valid()) return {};
    // Has to be set before bind to count: it lets a restarted listener take a port whose old
    // connections still linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = socketAddress(at);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    if (::listen(fd.get(), backlog) != 0) return {};
    socklen_t length = sizeof address;
    // With port 0 the system picks the port during bind, so the address is read back rather than
    // copied from the request.
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    bound = Ipv4Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
    return fd;
}

UniqueFd acceptTcp(int listenFd) {
    for (;;) {
        // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both
        // flags are asked for again here.
        UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (fd.valid()) {
            sendWithoutDelay(fd.get());
            return fd;
        }
        // A connection reset while it waited is gone; the next one may still be there.
        if (errno != EINTR && errno != ECONNABORTED) return {};
    }
}

UniqueFd connectTcp(const Ipv4Endpoint& to) {
    UniqueFd fd = streamSocket();
    if (!fd.valid()) return {};
    sendWithoutDelay(fd.get());
    const sockaddr_in address = socketAddress(to);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    // A non-blocking connect interrupted by a signal carries on in the background like EINPROGRESS.
    if (errno == EINPROGRESS || errno == EINTR) return fd;
    return {};
}

ConnectProgress connectProgress(int fd) {
    pollfd probe{fd, POLLOUT, 0};
    int rc = 0;
    do {
        rc = ::poll(&probe, 1, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return ConnectProgress::failed;
    if (rc == 0) return ConnectProgress::pending;
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection wakes poll just as a completed one does; SO_ERROR tells them apart.
    // Reading it also clears it, so the first failed answer is the one to keep.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return ConnectProgress::failed;
    return ConnectProgress::connected;
}

IoResult receiveSome(int fd, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
        if (n > 0) return {IoStatus::progressed, static_cast<std::size_t>(n)};
        // Zero means end of stream only because the buffer is not empty; an empty one could also
        // give zero.
        if (n == 0) return {IoStatus::closed, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::wouldBlock, 0};
        return {IoStatus::failed, 0};
    }
}

IoResult sendSome(int fd, std::span<const std::uint8_t> from) {
    for (;;) {
        const ssize_t n = ::send(fd, from.data(), from.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        // The count may be less than from.size(), in which case the caller still has the rest to
        // send.
        if (n > 0) return {IoStatus::progressed, static_cast<std::size_t>(n)};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {IoStatus::wouldBlock, 0};
        return {IoStatus::failed, 0};
    }
}

} // namespace kirvo::lan::platform
