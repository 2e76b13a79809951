/*
 * Fills a uniquely named sibling file, syncs it and renames it over the target, with one flag that
 * skips the rename after a failure yet still lets the descriptor close.
 */
#include "files/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kirvo {

bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error) {
    const auto failed = [error] {
        if (error) *error = std::strerror(errno);
        return false;
    };
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return failed();
    // umask() reveals the current mask only by replacing it, so it is put back at once; 077 would
    // give mode 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0644 & ~mask) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (ok) return true;
    const int cause = errno;
    ::unlink(temp.c_str());
    // unlink() may change errno, which failed() turns into text.
    errno = cause;
    return failed();
}

} // namespace kirvo
