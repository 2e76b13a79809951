/*
 * Opens IPv4 stream sockets that only this machine can reach. listenLoopbackTcp lets the system
 * choose a port and reports it; a client passes that number to connectLoopbackTcp.
 */
#include "unix/LoopbackTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace kirvo::platform {
namespace {
// Takes the port in host order and stores it in network order.
sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}
} // namespace

UniqueFd listenLoopbackTcp(int backlog, std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    sockaddr_in address = loopbackAddress(0);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    if (::listen(fd.get(), backlog) != 0) return {};
    socklen_t length = sizeof address;
    // Binding to port 0 makes the system choose, so the real number has to be read back from the
    // socket.
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    // Written last, so a failed call leaves the caller's value alone.
    port = ntohs(address.sin_port);
    return fd;
}

UniqueFd connectLoopbackTcp(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    const sockaddr_in address = loopbackAddress(port);
    int rc = 0;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return {};
    return fd;
}

} // namespace kirvo::platform
