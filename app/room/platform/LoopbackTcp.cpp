/*
 * Runs a whole request and response over a fresh non-blocking IPv4 connection. Connect, send and
 * receive are tried first, and waitFor polls the socket when one of them would block. The end of
 * the response is the server's close, so the request has to make the server close the connection.
 * Every early return closes the socket through UniqueFd.
 */
#include "room/platform/LoopbackTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "unix/UniqueFd.h"

namespace kirvo::room::platform {
namespace {

using Clock = std::chrono::steady_clock;

/// Waits for `events` until the deadline; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Recomputed on every pass, so an interrupted poll does not start the wait afresh. The
        // cast drops fractions: with 0.9 ms left the count is 0 and the wait counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        // poll also returns above 0 for POLLERR and POLLHUP, so true means that the socket call is
        // worth trying, not that it will succeed.
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

} // namespace

std::optional<std::string> loopbackExchange(int port, std::string_view request, std::size_t maxBytes,
                                            Clock::time_point deadline) {
    // Non-blocking throughout, so that the one deadline bounds connect, send and receive alike.
    kirvo::platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS || !waitFor(fd.get(), POLLOUT, deadline)) return std::nullopt;
        int error = 0;
        socklen_t length = sizeof error;
        // Writability ends a pending connect whether it worked or not; SO_ERROR tells a refused
        // connection (non-zero) from an established one.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd.get(), POLLOUT, deadline)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    std::string response;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            // Tested before appending, so the response never grows beyond maxBytes; exactly
            // maxBytes is still accepted.
            if (response.size() + static_cast<std::size_t>(n) > maxBytes) return std::nullopt;
            response.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return response;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd.get(), POLLIN, deadline)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
}

} // namespace kirvo::room::platform
