/*
 * Wraps two Linux socket calls and keeps no state of its own.
 */
#include "unix/PeerCredentials.h"

#include <sys/socket.h>

namespace kirvo::platform {

std::optional<PeerCredentials> peerCredentials(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // A length other than the full structure counts as unknown, so half-filled credentials are
    // never returned.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    PeerCredentials out;
    out.uid = cred.uid;
    if (cred.pid >= 1) out.pid = cred.pid;
    return out;
}

UniqueFd acceptNonBlocking(int listenFd) {
    return UniqueFd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

} // namespace kirvo::platform
