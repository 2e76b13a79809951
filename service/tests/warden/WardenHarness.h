#pragma once
// Helpers for tests that run the real room-warden executable: short temporary directories, a child
// process with its standard output and error captured (always killed and reaped), and socket clients.

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "warden/platform/UniqueFd.h"
#include "warden/platform/UnixSocket.h"

extern char** environ;

namespace kirvo::test {

inline const char* wardenPath() {
    return KIRVO_ROOM_WARDEN_PATH;
}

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

/** One room-warden child process. The destructor kills and reaps it if it still runs. */
class WardenProcess {
public:
    WardenProcess() = default;
    WardenProcess(const WardenProcess&) = delete;
    WardenProcess& operator=(const WardenProcess&) = delete;
    ~WardenProcess() { kill(SIGKILL); }

    bool start(const std::vector<std::string>& args) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        if (::pipe2(err, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all{wardenPath()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, wardenPath(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_.reset(out[0]);
        err_.reset(err[0]);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    /** Reads standard output up to the first newline; empty on time-out or end of output. */
    std::string readLine(int timeoutMs = 5000) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char c = 0;
            if (::read(out_.get(), &c, 1) != 1) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return {};
    }

    /** Waits until the ready line arrives; true when it names `socketPath`. */
    bool waitReady(const std::string& socketPath, int timeoutMs = 5000) {
        return readLine(timeoutMs) == "AUTHORITY_READY " + socketPath;
    }

    /** Everything on standard error so far (after the process ended). */
    std::string errorText() {
        std::string text;
        char buf[512];
        pollfd p{err_.get(), POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(err_.get(), buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }

    /** The exit status, -1 while it still runs after `timeoutMs`, 128 + n when killed by signal n. */
    int waitExit(int timeoutMs = 5000) {
        if (pid_ < 0) return status_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    void kill(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    platform::UniqueFd out_;
    platform::UniqueFd err_;
};

/** A blocking client of the service socket with a receive time-out. */
class Client {
public:
    explicit Client(const std::string& path, int receiveTimeoutMs = 3000) : fd_(platform::connectUnix(path)) {
        if (fd_.valid()) platform::setTimeouts(fd_.get(), receiveTimeoutMs, 3000);
    }
    bool connected() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    bool send(const std::string& text) { return platform::sendAll(fd_.get(), text); }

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

/** A running service on a fresh private directory. */
struct RunningWarden {
    TempDir dir;
    WardenProcess process;
    std::string socket;
    bool ready = false;

    explicit RunningWarden(const std::vector<std::string>& extra = {}) {
        socket = dir.file("authority.sock");
        std::vector<std::string> args{dir.path()};
        args.insert(args.end(), extra.begin(), extra.end());
        ready = process.start(args) && process.waitReady(socket);
    }
    /** SIGTERM and the exit status. */
    int stop(int timeoutMs = 5000) {
        process.signal(SIGTERM);
        return process.waitExit(timeoutMs);
    }
};

} // namespace kirvo::test
