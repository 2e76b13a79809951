/*
 * Wraps the Unix-domain stream socket calls of a local server and its clients. `listenUnix` claims
 * a path, `waitReadable` and `acceptConnection` bring in a peer, and the remaining calls identify
 * it, bound its waits and move bytes. Failures come back as a status, false or an empty
 * descriptor.
 */
#include "warden/platform/UnixSocket.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kirvo::platform {
namespace {

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  if (path.size() > maxSocketPathBytes) return false;
  // Zeroing first leaves the copied path followed by NUL bytes, since only its own characters are
  // copied.
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool isOurPrivateSocket(const std::string& path) {
  struct stat st {};
  // lstat judges a symbolic link as itself, so a link to a socket is not taken for one.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISSOCK(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// A connect that succeeds means a live server owns the path.
bool liveServerAt(const std::string& path) { return connectUnix(path).valid(); }

int bindTo(int fd, const sockaddr_un& addr) {
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

}  // namespace

ListenStatus listenUnix(const std::string& path, UniqueFd& out) {
  sockaddr_un addr {};
  if (!fillAddress(path, addr)) return ListenStatus::BindFailed;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return ListenStatus::CreateFailed;

  // The mask makes bind create the socket file without group or other permissions. It applies to
  // the whole process, so the old one is restored on success and failure alike.
  const mode_t previousMask = ::umask(077);
  int rc = bindTo(fd.get(), addr);
  // A socket file outlives the process that bound it and keeps the path in use. It is removed only
  // if it is a private socket of this user and no server answers there; then bind gets one more
  // try.
  if (rc != 0 && errno == EADDRINUSE) {
    if (isOurPrivateSocket(path) && !liveServerAt(path)) {
      ::unlink(path.c_str());
      rc = bindTo(fd.get(), addr);
    }
  }
  ::umask(previousMask);
  if (rc != 0) return ListenStatus::BindFailed;
  if (::listen(fd.get(), 16) != 0) return ListenStatus::ListenFailed;
  // `out` changes only here, so a failed call leaves the caller's descriptor as it was.
  out = std::move(fd);
  return ListenStatus::Ok;
}

bool waitReadable(int fd, int timeoutMs) {
  // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set.
  if (fd < 0 || fd >= FD_SETSIZE) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval tv {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // A time-out, an error and an interrupting signal all give false, which lets the caller check
  // its stop condition.
  return ::select(fd + 1, &set, nullptr, nullptr, &tv) > 0 && FD_ISSET(fd, &set);
}

UniqueFd acceptConnection(int listenFd) {
  return UniqueFd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
}

bool peerUserId(int fd, uid_t& uid) {
  ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  uid = cred.uid;
  return true;
}

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500,000 us. A value of 0
// means no time limit.
bool setTimeouts(int fd, int receiveMs, int sendMs) {
  const timeval rcv {receiveMs / 1000, (receiveMs % 1000) * 1000};
  const timeval snd {sendMs / 1000, (sendMs % 1000) * 1000};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) == 0;
}

bool sendAll(int fd, std::string_view text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // A signal that interrupts a send before any byte went out is not the peer's fault; a time-out
    // (EAGAIN from the send time-out) is: a peer that stops reading loses its connection.
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

// `capacity` must be above 0, since a zero-length read returns 0 and would look like a closed
// peer.
ReceiveStatus receiveSome(int fd, char* buffer, std::size_t capacity, std::size_t& received) {
  const ssize_t n = ::recv(fd, buffer, capacity, 0);
  if (n > 0) {
    received = static_cast<std::size_t>(n);
    return ReceiveStatus::Data;
  }
  received = 0;
  if (n == 0) return ReceiveStatus::Closed;
  // Covers an expired receive time-out and a signal; the connection is still usable.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReceiveStatus::Retry;
  return ReceiveStatus::Failed;
}

UniqueFd connectUnix(const std::string& path) {
  sockaddr_un addr {};
  if (!fillAddress(path, addr)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

}  // namespace kirvo::platform
