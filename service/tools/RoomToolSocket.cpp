/*
 * Runs a request and reply exchange over a Unix stream socket. Stream reads ignore message
 * borders, so fill_() appends whatever arrives to buffer_, and readLine() and readBytes() take
 * their part from its front and leave the rest. That lets a payload which arrived together with
 * its reply line be read next. connect() must succeed before the other calls.
 */
#include "tools/RoomToolSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kirvo::tools {

namespace {
constexpr std::size_t kMaxLine = 1 << 20;
}

bool RoomToolSocket::connect(const std::string& dir, std::string& error) {
    const std::string path = dir + "/authority.sock";
    sockaddr_un address{};
    // Equal size is refused too, because the copy below includes the terminating zero.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd_.get() < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "connect " + path + ": " + std::strerror(errno);
        fd_.reset();
        return false;
    }
    return true;
}

bool RoomToolSocket::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool RoomToolSocket::fill_(int timeoutMs) {
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // Zero means the time-out passed. The time-out covers one wait, so a line arriving in several
    // pieces can take longer in total.
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n = 0;
    do {
        n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    // Zero from recv means the peer closed the connection.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

bool RoomToolSocket::readLine(std::string& line, int timeoutMs) {
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        // The limit is tested only while no newline is buffered, which stops an endless line from
        // growing the buffer.
        if (buffer_.size() > kMaxLine || !fill_(timeoutMs)) return false;
    }
}

bool RoomToolSocket::readBytes(std::size_t count, std::string& out, int timeoutMs) {
    while (buffer_.size() < count)
        if (!fill_(timeoutMs)) return false;
    out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return true;
}

bool payloadBytes(const std::string& line, std::size_t& count) {
    std::size_t at = 0;
    if (line.rfind("DATA\t", 0) == 0)
        at = 5;
    else if (line.rfind("STATE\t", 0) == 0)
        at = 6;
    else
        return false;
    // Stops after 19 digits, as any 19-digit number fits an unsigned 64-bit value. "DATA\t120\tx"
    // gives 120.
    std::size_t end = at;
    while (end < line.size() && end - at < 19 && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == at) return false;
    count = 0;
    for (std::size_t i = at; i < end; ++i) count = count * 10 + static_cast<std::size_t>(line[i] - '0');
    return true;
}

} // namespace kirvo::tools
