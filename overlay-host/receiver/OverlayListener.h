#pragma once

// The receiver's files in the per-user socket folder: the folder itself (mode 0700), the lock
// "overlay.lock" held for the receiver's life so that one overlay host per user listens, and the
// listening socket "overlay.sock" (mode 0600). Opening refuses anything it did not make or that
// another user could reach, and never removes what is not a socket.

#include "unix/UniqueFd.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace kirvo::overlay {

struct OverlayListener {
    static constexpr int backlog = 8;

    platform::UniqueFd lock;   // locked exclusively
    platform::UniqueFd socket; // listening, close-on-exec, non-blocking
    std::string socketPath;

    // Takes the folder for owner: an absolute directory whose socket path fits 103 bytes, created
    // 0700 when missing, otherwise a real directory of owner's with no group or other bit. Replaces
    // a stale socket of owner's; fails on a regular file, a link or anything else in its place,
    // and when another receiver holds the lock. Nothing is left open on failure.
    static std::optional<OverlayListener> open(const std::string& directory, uid_t owner);

    // Unlinks the socket file; the descriptors close with the object.
    void unlinkSocket() noexcept;
};

} // namespace kirvo::overlay
