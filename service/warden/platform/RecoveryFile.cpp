#include "warden/platform/RecoveryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "unix/UniqueFd.h"

namespace kirvo::platform {

bool readRecoveryFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    // Non-blocking, so that a FIFO planted at the path cannot hold up the start; fstat refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_size < 0 || size < minRecoveryBytes || size > maxRecoveryBytes) return false;
    bytes.assign(static_cast<std::size_t>(size), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done == bytes.size();
}

bool writeRecoveryFile(const std::string& path, const std::vector<std::uint8_t>& bytes, WriteCall write) {
    if (!write) write = &::write;
    const std::string temporary = path + ".tmp";
    // A leftover from an interrupted save (or a stray file of any mode) must not shape the new one.
    ::unlink(temporary.c_str());
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool saved = done == bytes.size() && ::fsync(fd.get()) == 0;
    fd.reset();
    if (saved) saved = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!saved) ::unlink(temporary.c_str());
    return saved;
}

} // namespace kirvo::platform
