#pragma once
// The system calls of the authority socket client: the socket file check, the connection, one
// whole send and the receives of the reply line and its payload.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "unix/UniqueFd.h"

namespace kirvo::room::platform {

/** True when `path` itself (lstat) is a socket owned by `owner` with no group or other bit. */
bool privateSocketFile(const std::string& path, uid_t owner);

/** Connects to the socket at `path` with the given time-outs per receive and per send; invalid on
    failure (the time-outs are best effort). */
kirvo::platform::UniqueFd connectAuthority(const std::string& path, int receiveMs, int sendMs);

/** One send call without SIGPIPE; true only when every byte went out. */
bool sendOnce(int fd, std::string_view bytes);

/** Looks at up to `capacity` waiting bytes without consuming them (blocks for the first one);
    the number seen, 0 on end of stream, -1 on an error or time-out. */
long peekSome(int fd, char* buffer, std::size_t capacity);

/** Consumes exactly `count` bytes already seen by peekSome; false when fewer arrive. */
bool consumeExactly(int fd, char* buffer, std::size_t count);

/** Reads `count` bytes into `buffer`, stopping at the first receive that returns 0 or fails;
    the number read. */
std::size_t receiveUpTo(int fd, unsigned char* buffer, std::size_t count);

} // namespace kirvo::room::platform
