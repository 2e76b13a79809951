/*
 * Opens the listening socket in steps where each protects the next: the folder is checked, the
 * lock is taken, an old socket is removed, and only then is the new one bound. A failed step
 * returns nothing, and the descriptors opened so far close with their local objects.
 */
#include "receiver/OverlayListener.h"

#include "unix/PrivateFiles.h"
#include "unix/UnixSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kirvo::overlay {

namespace {

// Something at path: only a socket of owner's is a stale one to unlink. Nothing there is fine.
bool clearStaleSocket(const std::string& path, uid_t owner) {
    struct stat st {};
    // lstat does not follow links, so a link fails the socket test below instead of leading to its
    // target.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != owner) return false;
    return ::unlink(path.c_str()) == 0;
}

platform::UniqueFd bindSocket(const std::string& path) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminator is already there: open limits the length, and the address starts zeroed.
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    // Connecting works only after listen, so the mode is set by then.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), OverlayListener::backlog) != 0) {
        ::unlink(path.c_str());
        return {};
    }
    return fd;
}

} // namespace

std::optional<OverlayListener> OverlayListener::open(const std::string& directory, uid_t owner) {
    const std::string socketPath = directory + "/overlay.sock";
    if (!directory.starts_with('/') || socketPath.size() > platform::maxSocketPathBytes) return std::nullopt;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!platform::privateDirectoryOk(directory, owner)) return std::nullopt;
    OverlayListener listener;
    listener.lock = platform::openPrivateLock(directory + "/overlay.lock", owner);
    if (!listener.lock.valid() || !platform::tryLockExclusive(listener.lock.get())) return std::nullopt;
    // The lock is held here, so a socket found is not that of a live host.
    if (!clearStaleSocket(socketPath, owner)) return std::nullopt;
    listener.socket = bindSocket(socketPath);
    if (!listener.socket.valid()) return std::nullopt;
    listener.socketPath = socketPath;
    return listener;
}

void OverlayListener::unlinkSocket() noexcept {
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
    socketPath.clear();
}

} // namespace kirvo::overlay
