#pragma once
// Who is at the other end of a local connection, and accepting connections for a poll loop.

#include <sys/types.h>

#include <optional>

#include "unix/UniqueFd.h"

namespace kirvo::platform {

struct PeerCredentials {
    uid_t uid = 0;
    std::optional<pid_t> pid; ///< absent when the kernel reports none (below 1)
};

/** The kernel's credentials of the connection's peer, taken when it connected; nothing when
    unknown. */
std::optional<PeerCredentials> peerCredentials(int fd);

/** Accepts one pending connection, close-on-exec and non-blocking; invalid when none is pending
    or accepting failed. */
UniqueFd acceptNonBlocking(int listenFd);

} // namespace kirvo::platform
