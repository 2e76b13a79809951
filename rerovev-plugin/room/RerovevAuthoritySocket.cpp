#include "room/RerovevAuthoritySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "unix/PrivateFiles.h"
#include "unix/UnixSocket.h"

namespace kirvo::rerovevSocket {

platform::UniqueFd rerovevAuthority(const std::string& directory, int timeoutMs) {
    if (!platform::privateDirectoryOk(directory, ::getuid())) return {};
    const std::string path = directory + "/authority.sock";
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
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool readReply(int fd, std::string& reply, std::size_t cap) {
    reply.clear();
    while (reply.size() < cap) {
        char c = 0;
        if (::recv(fd, &c, 1, 0) != 1) return false;
        if (c == '\n') return true;
        reply.push_back(c);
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
