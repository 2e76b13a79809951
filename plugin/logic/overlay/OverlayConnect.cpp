/*
 * Builds the overlay host's socket path, checks the directory and the socket file, and returns a
 * connected non-blocking descriptor, or an invalid one as soon as a step fails.
 */
#include "logic/overlay/OverlayConnect.h"

#include "unix/PrivateFiles.h"
#include "unix/UnixSocket.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace kirvo {

std::string overlaySocketPath(const std::string& directory) {
    return directory + "/overlay.sock";
}

platform::UniqueFd connectOverlayHost(const std::string& directory, uid_t owner) {
    const std::string path = overlaySocketPath(directory);
    // The length limit must hold before the memcpy below, which copies the path and its
    // terminating zero into sun_path.
    if (path.size() > platform::maxSocketPathBytes || !platform::privateDirectoryOk(directory, owner)) return {};
    struct stat st {};
    // lstat looks at the entry itself, so a link fails S_ISSOCK. Mode 0600 passes the last test;
    // 0660 leaves 060 and fails.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != owner || (st.st_mode & 077) != 0)
        return {};

    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    // The file test covers the path only; this one asks who is at the other end of the connection
    // just made.
    uid_t peer = 0;
    if (!platform::peerUserId(fd.get(), peer) || peer != owner) return {};
    return fd;
}

} // namespace kirvo
