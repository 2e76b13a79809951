#pragma once
// Helpers for tests that run the real room-warden executable: a child process with its standard
// output and error captured (always killed and reaped), besides the temporary directories and
// socket clients of WardenClient.h.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestPaths.h"
#include "WardenClient.h"
#include "unix/UniqueFd.h"

extern char** environ;

namespace kirvo::test {

/** The room-warden executable a test runs: ctest passes it in KIRVO_ROOM_WARDEN_PATH (the test
    fails, naming the variable, without it). */
inline std::string wardenPath() {
    return pathFromEnvironment("KIRVO_ROOM_WARDEN_PATH");
}

/** One room-warden child process. The destructor kills and reaps it if it still runs. */
class WardenProcess {
public:
    WardenProcess() = default;
    WardenProcess(const WardenProcess&) = delete;
    WardenProcess& operator=(const WardenProcess&) = delete;
    ~WardenProcess() { kill(SIGKILL); }

    bool start(const std::vector<std::string>& args) {
        const std::string executable = wardenPath();
        if (executable.empty()) return false;
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        if (::pipe2(err, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all{executable};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_.reset(out[0]);
        err_.reset(err[0]);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    /** Reads standard output up to the first newline; empty on time-out or end of output. */
    std::string readLine(int timeoutMs = hangBoundMs) {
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
    bool waitReady(const std::string& socketPath, int timeoutMs = hangBoundMs) {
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
    int waitExit(int timeoutMs = hangBoundMs) {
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
    int stop(int timeoutMs = hangBoundMs) {
        process.signal(SIGTERM);
        return process.waitExit(timeoutMs);
    }
};

} // namespace kirvo::test
