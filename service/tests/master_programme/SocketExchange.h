#pragma once
// One handler's reply read off a socket pair, for the in-process rooms of the tests and the soak
// bench: the handler runs on its own thread and writes, the caller reads everything it wrote.

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace kirvo::programme_testing {

/// One reply read off a socket pair: the head line (without its newline), the rest, and what the
/// handler returned.
struct Reply {
    std::string head;
    std::string payload;
    bool written = false;
};

/// Runs `handler(socket)` on its own thread and reads everything it writes. The read gives up after
/// half a minute (long enough for a slow handler on a starved machine), so a handler that waits for
/// a lock the test holds shows as an empty reply.
template <class Handler>
Reply exchange(Handler handler, int timeoutSeconds = 30) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    timeval timeout{timeoutSeconds, 0};
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    Reply reply;
    std::thread writer([&] {
        reply.written = handler(pair[0]);
        ::shutdown(pair[0], SHUT_WR);
    });
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pair[1], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    const std::size_t newline = all.find('\n');
    reply.head = all.substr(0, newline);
    if (newline != std::string::npos) reply.payload = all.substr(newline + 1);
    return reply;
}

} // namespace kirvo::programme_testing
