#include "unix/PrivateFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kirvo::platform {

bool privateDirectoryOk(const std::string& path, uid_t owner) {
    // lstat follows a link named with a trailing slash ("link/"): look at the name without it.
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

UniqueFd openPrivateLock(const std::string& path, uid_t owner) {
    // O_NOFOLLOW: a link planted in our directory must not redirect the lock to another file.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode) || st.st_uid != owner || (st.st_mode & 077) != 0) return {};
    return fd;
}

bool tryLockExclusive(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

} // namespace kirvo::platform
