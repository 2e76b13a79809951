#pragma once
// What the service tests and the in-process load bench share: short temporary directories, a
// blocking client of the service socket, and the wait for an event with a bound only a hang reaches.

#include <ftw.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "WaitUntil.h"
#include "unix/UniqueFd.h"
#include "unix/UnixSocket.h"

namespace kirvo::test {

/// The bound of a wait for something that must happen, for the socket calls' time-outs.
inline constexpr int hangBoundMs = static_cast<int>(std::chrono::milliseconds(kHangBound).count());

/** A fresh directory "/tmp/kwXXXXXX" with the given mode, removed with everything in it. */
class TempDir {
public:
    explicit TempDir(mode_t mode = 0700) {
        char pattern[] = "/tmp/kwXXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
        ::chmod(path_.c_str(), mode);
    }
    ~TempDir() {
        if (path_.empty()) return;
        ::chmod(path_.c_str(), 0700);
        ::nftw(
            path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/** A blocking client of the service socket with a receive time-out. */
class Client {
public:
    explicit Client(const std::string& path, int receiveTimeoutMs = hangBoundMs) : fd_(platform::connectUnix(path)) {
        if (fd_.valid()) platform::setTimeouts(fd_.get(), receiveTimeoutMs, hangBoundMs);
    }
    bool connected() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    void setReceiveTimeout(int ms) { platform::setTimeouts(fd_.get(), ms, hangBoundMs); }
    /** Sends all of `text`, blocking up to the send time-out (the service's own sendAll gives up
        after 2 s without progress, too soon for a service starved on a busy machine). */
    bool send(const std::string& text) {
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::send(fd_.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return false;
        }
        return true;
    }
    /** True once the service has read everything sent so far (nothing of ours left in its queue). */
    bool allTaken() const {
        int queued = 0;
        return ::ioctl(fd_.get(), SIOCOUTQ, &queued) == 0 && queued == 0;
    }
    /** Bytes that arrived and were not read yet. */
    int pending() const {
        int n = 0;
        return ::ioctl(fd_.get(), SIOCINQ, &n) == 0 ? n : 0;
    }

    /** One reply line without its newline; nullopt on time-out, error, end of stream, or when `cap`
        bytes arrived without a newline. */
    std::optional<std::string> line(std::size_t cap = 1 << 20) {
        for (;;) {
            const std::size_t nl = buffer_.find('\n');
            if (nl != std::string::npos && nl <= cap) {
                std::string out = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return out;
            }
            if (buffer_.size() > cap) return std::nullopt;
            if (!receive_()) return std::nullopt;
        }
    }
    /** Exactly `count` bytes (after whatever line was read before); nullopt when they do not come. */
    std::optional<std::string> bytes(std::size_t count) {
        while (buffer_.size() < count)
            if (!receive_()) return std::nullopt;
        std::string out = buffer_.substr(0, count);
        buffer_.erase(0, count);
        return out;
    }
    /** Sends one command line and returns its one-line reply. */
    std::optional<std::string> ask(const std::string& command) {
        if (!send(command + "\n")) return std::nullopt;
        return line();
    }
    /** True when the service closed the connection with nothing more to read (end of stream, or a
        reset because bytes we sent were left unread); false on data or time-out. */
    bool closedByPeer() {
        if (!buffer_.empty()) return false;
        char c = 0;
        const ssize_t n = ::recv(fd_.get(), &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    bool receive_() {
        char buf[8192];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    platform::UniqueFd fd_;
    std::string buffer_;
};

} // namespace kirvo::test
