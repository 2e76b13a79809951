/*
 * Wraps the POSIX calls for reading a bounded file, replacing a file in one step and holding an
 * advisory lock. Writers are meant to take the lock first, then read, then replace; the lock file
 * is separate from the data file because the rename puts a new inode at the target path, which a
 * lock on the old one would not cover.
 */
#include "FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kirvo::files {
namespace {

constexpr std::size_t kWriteBuffer = 16384;

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // write may take only part of the data, so the loop moves on by what was accepted.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

ReadStatus readWholeFile(const std::string& path, std::size_t maxBytes, std::string& out) {
    out.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG check below
    // then refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return errno == ENOENT ? ReadStatus::missing : ReadStatus::failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > maxBytes)
        return ReadStatus::failed;
    if (st.st_size == 0) return ReadStatus::empty;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // An end of file before the expected size means the file shrank after fstat; the partial
        // text is discarded below.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done != out.size()) {
        out.clear();
        return ReadStatus::failed;
    }
    return ReadStatus::ok;
}

bool makeFolders(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Asked separately because create_directories returns false for a folder that already exists.
    return std::filesystem::is_directory(folder, ec);
}

bool writeCompleteTextFile(const std::string& path, std::string_view text) {
    const std::filesystem::path target(path);
    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system and is atomic. mkostemp replaces the X characters in this string, which then names
    // the file to rename or remove.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return false;
    bool ok = true;
    for (std::size_t at = 0; ok && at < text.size(); at += kWriteBuffer)
        ok = writeAll(fd.get(), text.data() + at, std::min(kWriteBuffer, text.size() - at));
    struct stat st {};
    // The data is synchronised before the rename, so that a crash does not leave the new name on
    // unwritten contents.
    ok = ok && ::fsync(fd.get()) == 0 && ::fstat(fd.get(), &st) == 0 &&
         static_cast<std::uint64_t>(st.st_size) == text.size();
    // close comes first in the condition so that it also runs after an earlier failure.
    ok = ::close(fd.release()) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

namespace {

LockResult takeLock(const std::string& path, bool wait) {
    LockResult result;
    result.fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!result.fd.valid()) return result;
    result.opened = true;
    while (::flock(result.fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Only a lock held elsewhere is busy; any other failure is a file that cannot be locked.
        result.busy = errno == EWOULDBLOCK;
        // A busy lock still reports opened, but without a descriptor. Callers must therefore test
        // busy or fd.valid() before relying on the lock.
        result.opened = result.busy;
        result.fd = UniqueFd();
        break;
    }
    return result;
}

} // namespace

LockResult tryLockFile(const std::string& path) {
    return takeLock(path, false);
}

LockResult lockFile(const std::string& path) {
    return takeLock(path, true);
}

} // namespace kirvo::files
