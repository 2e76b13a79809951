#pragma once
// The per-user private directory and the lock files inside it.

#include <sys/types.h>

#include <string>

#include "unix/UniqueFd.h"

namespace kirvo::platform {

/** True when `path` (checked with lstat, so a symbolic link fails, also when named with trailing
    slashes) is a directory owned by `owner` with no group or other permission bit. Room-warden
    passes the real user id, the overlay the effective one. */
bool privateDirectoryOk(const std::string& path, uid_t owner);

/** Opens `path` for reading and writing, creating it with mode 0600, close-on-exec, without
    following a symbolic link. The open file must be a regular file owned by `owner` with no group
    or other permission bit; otherwise it is closed and an invalid descriptor is returned. */
UniqueFd openPrivateLock(const std::string& path, uid_t owner);

/** Non-blocking exclusive flock; true when taken. */
bool tryLockExclusive(int fd);

} // namespace kirvo::platform
