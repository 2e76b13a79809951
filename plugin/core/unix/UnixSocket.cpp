/*
 * Opens, accepts and drives Unix stream sockets. listenUnix claims a path and uses connectUnix as
 * a probe to tell a live server from a leftover file. On a connection, setTimeouts bounds the
 * blocking receiveSome, while sendWhole never blocks in send and keeps its own time limits with
 * poll.
 */
#include "unix/UnixSocket.h"

#include "unix/PeerCredentials.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kirvo::platform {
namespace {

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    if (path.size() > maxSocketPathBytes) return false;
    // Clearing the address first leaves a terminator after the copied path, which is at most 103
    // bytes.
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

bool isOurPrivateSocket(const std::string& path, uid_t owner) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link to a socket is not taken for ours.
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

// A connect that succeeds means a live server owns the path.
bool liveServerAt(const std::string& path) {
    return connectUnix(path).valid();
}

int bindTo(int fd, const sockaddr_un& addr) {
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

} // namespace

ListenStatus listenUnix(const std::string& path, uid_t owner, UniqueFd& out) {
    sockaddr_un addr{};
    if (!fillAddress(path, addr)) return ListenStatus::BindFailed;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return ListenStatus::CreateFailed;

    // The mask applies as the file is created, so there is no moment when other users could
    // connect. It belongs to the whole process, so files other threads create meanwhile get it
    // too; rc is kept and checked only after the mask is restored.
    const mode_t previousMask = ::umask(077);
    int rc = bindTo(fd.get(), addr);
    if (rc != 0 && errno == EADDRINUSE) {
        // Ownership is checked before the probe, so a file that is not our private socket is
        // neither contacted nor removed.
        if (isOurPrivateSocket(path, owner) && !liveServerAt(path)) {
            ::unlink(path.c_str());
            rc = bindTo(fd.get(), addr);
        }
    }
    ::umask(previousMask);
    if (rc != 0) return ListenStatus::BindFailed;
    if (::listen(fd.get(), 16) != 0) return ListenStatus::ListenFailed;
    out = std::move(fd);
    return ListenStatus::Ok;
}

bool waitReadable(int fd, int timeoutMs) {
    // poll, not select: select cannot watch a descriptor of 1,024 or more.
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}

UniqueFd acceptConnection(int listenFd) {
    return UniqueFd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
}

bool peerUserId(int fd, uid_t& uid) {
    const auto credentials = peerCredentials(fd);
    if (!credentials) return false;
    uid = credentials->uid;
    return true;
}

bool setTimeouts(int fd, int receiveMs, int sendMs) {
    // 1,500 ms becomes 1 s and 500,000 µs; 0 means no time-out.
    const timeval rcv{receiveMs / 1000, (receiveMs % 1000) * 1000};
    const timeval snd{sendMs / 1000, (sendMs % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) == 0;
}

bool sendWhole(int fd, std::string_view text, bool (*stop)()) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed for the whole text, while stallEnd moves on with each chunk that goes
    // out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(sendDeadlineMs);
    auto stallEnd = Clock::now() + std::chrono::milliseconds(sendStallMs);
    std::size_t sent = 0;
    while (sent < text.size()) {
        // Between chunks: a stop does not wait for a slow reader, and no reply takes longer than the deadline.
        if (stop != nullptr && stop()) return false;
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            stallEnd = Clock::now() + std::chrono::milliseconds(sendStallMs);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // The peer's buffer is full: wait for room a slice at a time, so the stop flag is seen promptly.
        const auto now = Clock::now();
        const auto limit = std::min(deadline, stallEnd);
        if (now >= limit) return false; // a peer that stopped reading, or reads too slowly, loses its connection
        // The cast drops fractions, so 0.4 ms left would give 0 and make poll return at once in a
        // busy loop; adding 1 makes it 1 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
        // The result of poll is not needed: the next pass checks the stop and tries the send again
        // either way.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, sendSliceMs)));
    }
    return true;
}

// `capacity` must be above 0, since a receive of zero bytes also returns 0 and would be reported
// as Closed.
ReceiveStatus receiveSome(int fd, char* buffer, std::size_t capacity, std::size_t& received) {
    const ssize_t n = ::recv(fd, buffer, capacity, 0);
    if (n > 0) {
        received = static_cast<std::size_t>(n);
        return ReceiveStatus::Data;
    }
    received = 0;
    if (n == 0) return ReceiveStatus::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReceiveStatus::Retry;
    return ReceiveStatus::Failed;
}

UniqueFd connectUnix(const std::string& path, int timeoutMs) {
    sockaddr_un addr{};
    if (!fillAddress(path, addr)) return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    if (timeoutMs > 0 && !setTimeouts(fd.get(), timeoutMs, timeoutMs)) return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

} // namespace kirvo::platform
