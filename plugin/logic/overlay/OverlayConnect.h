#pragma once

#include "unix/UniqueFd.h"

#include <string>
#include <sys/types.h>

namespace kirvo {

/// "<directory>/overlay.sock".
std::string overlaySocketPath(const std::string& directory);

/// Connects to the overlay host's socket in `directory` without blocking. Invalid unless the path
/// is shorter than 104 bytes, the directory (no link) and the socket (no link) are owned by
/// `owner` with no group or other permission bit, the connection is made at once and its peer
/// runs as `owner`. With no overlay host this costs one lstat.
platform::UniqueFd connectOverlayHost(const std::string& directory, uid_t owner);

} // namespace kirvo
