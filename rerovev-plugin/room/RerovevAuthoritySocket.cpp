/*
 * Opens a stream to the authority socket in a directory of the real user and trades newline-ended
 * lines over it. A request goes out whole before its reply is read. After a false result part of a
 * line or a late reply may be left in the stream, so another exchange on it could read the wrong
 * answer.
 */
#include "room/RerovevAuthoritySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "unix/PrivateFiles.h"
#include "unix/UnixSocket.h"

namespace kirvo::rerovevSocket {

platform::UniqueFd rerovevAuthority(const std::string& directory, int timeoutMs) {
    if (!platform::privateDirectoryOk(directory, ::getuid())) return {};
    const std::string path = directory + "/authority.sock";
    // The bound keeps the copy below inside sun_path, and the zeroed address supplies the bytes
    // after the name.
    if (path.size() > platform::maxSocketPathBytes) return {};
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || !setExchangeTimeouts(fd.get(), timeoutMs)) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

bool setExchangeTimeouts(int fd, int timeoutMs) {
    return platform::setTimeouts(fd, timeoutMs, timeoutMs);
}

bool sendBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part: of 10 bytes with 4 accepted, the remaining 6 go out in the
        // next round.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool readReply(int fd, std::string& reply, std::size_t cap) {
    reply.clear();
    char buffer[2048];
    while (reply.size() < cap) {
        // Peek, then consume only up to the newline: whatever follows the line stays unread.
        const ssize_t seen = ::recv(fd, buffer, std::min(sizeof buffer, cap - reply.size()), MSG_PEEK);
        if (seen <= 0) return false;
        const auto* newline = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(seen)));
        // With "OK\nAB" waiting, the peek sees 5 bytes, 3 are consumed and "OK" is kept. The
        // newline counts toward the cap, so a cap of 2048 admits at most 2047 bytes of text.
        const std::size_t take =
            newline != nullptr ? static_cast<std::size_t>(newline - buffer) + 1 : static_cast<std::size_t>(seen);
        if (::recv(fd, buffer, take, 0) != static_cast<ssize_t>(take)) return false;
        reply.append(buffer, newline != nullptr ? take - 1 : take);
        if (newline != nullptr) return true;
    }
    return false;
}

bool exchange(int fd, std::string_view line, std::string& reply, std::size_t cap) {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line).push_back('\n');
    return sendBytes(fd, bytes) && readReply(fd, reply, cap);
}

} // namespace kirvo::rerovevSocket
