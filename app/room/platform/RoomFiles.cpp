/*
 * Wraps the directory, file, process and lock calls so that callers get an optional, a bool or a
 * PathState and need not read errno. The functions share no state, and descriptors opened here are
 * closed before returning.
 */
#include "room/platform/RoomFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "unix/UniqueFd.h"

namespace kirvo::room::platform {

std::optional<std::vector<std::string>> entryNames(const std::string& directory) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error. Clearing errno before the call
        // lets the test after the loop tell a complete listing from a broken one.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) return std::nullopt;
    return names;
}

std::optional<std::string> readPrivateSmallFile(const std::string& path, uid_t owner, std::size_t maxBytes) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the regular file test then
    // rejects it.
    kirvo::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    // fstat examines the file already open, so replacing the path afterwards cannot change which
    // file is checked and read.
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) || st.st_uid != owner || (st.st_mode & 077) != 0) return std::nullopt;
    if (st.st_size < 1 || static_cast<std::size_t>(st.st_size) > maxBytes) return std::nullopt;
    // The spare byte reveals growth after fstat: with maxBytes 10 and a size of 10, a file grown
    // to 11 reads as 11 and is refused.
    std::string text(maxBytes + 1, '\0');
    const ssize_t got = ::read(fd.get(), text.data(), text.size());
    if (got != st.st_size) return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    return text;
}

bool processExists(std::int64_t pid) {
    // kill gives 0 and negative numbers a process group meaning, so they must not reach it.
    if (pid < 1 || pid > std::numeric_limits<pid_t>::max()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

PathState pathState(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return PathState::Present;
    return errno == ENOENT ? PathState::Missing : PathState::Unknown;
}

bool makePrivateDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0;
}

bool lockShared(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

} // namespace kirvo::room::platform
