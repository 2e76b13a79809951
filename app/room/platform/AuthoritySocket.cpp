/*
 * Makes the socket calls behind one exchange with the authority. The descriptor from
 * connectAuthority carries the command through sendOnce; peekSome then shows reply bytes without
 * taking them, so that consumeExactly can remove the line and leave the payload queued for
 * receiveUpTo. Sends and receives interrupted by a signal are repeated.
 */
#include "room/platform/AuthoritySocket.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

#include "unix/UnixSocket.h"

namespace kirvo::room::platform {

bool privateSocketFile(const std::string& path, uid_t owner) {
    struct stat st {};
    // lstat does not follow a link at the end of the path, so a link to a socket fails the
    // S_ISSOCK test.
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

kirvo::platform::UniqueFd connectAuthority(const std::string& path, int receiveMs, int sendMs) {
    auto fd = kirvo::platform::connectUnix(path);
    if (fd.valid()) kirvo::platform::setTimeouts(fd.get(), receiveMs, sendMs);
    return fd;
}

bool sendOnce(int fd, std::string_view bytes) {
    ssize_t sent = 0;
    do {
        sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A partial send is not resumed: 10 of 40 bytes sent gives false, with those 10 already gone.
    return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

long peekSome(int fd, char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, capacity, MSG_PEEK);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

bool consumeExactly(int fd, char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::recv(fd, buffer + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::size_t receiveUpTo(int fd, unsigned char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::recv(fd, buffer + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace kirvo::room::platform
