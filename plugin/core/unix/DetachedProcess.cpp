/*
 * Launches a program cut off from this process's terminal, signals and descriptors, and waits for
 * its exit on a separate thread. spawnDetached fills a SpawnSetup, passes it to posix_spawn and
 * hands the pid to a detached thread, which reaps the child before it calls onExit.
 */
#include "unix/DetachedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace kirvo::platform {
namespace {

/// Owns the spawn attributes and file actions for the length of one launch.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would destroy the same attributes and file actions twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool prepare() {
        // The signal mask and ignored signals survive an exec, so without these two sets the child
        // would inherit whatever the host process has blocked or ignored.
        sigset_t empty, defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        return posix_spawnattr_setflags(&attr, flags) == 0 && posix_spawnattr_setsigmask(&attr, &empty) == 0 &&
               posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    }
};

void reap(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; any other error ends it. The exit
    // status is dropped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

} // namespace

bool executableFile(const std::string& path) {
    struct stat st {};
    // The regular-file test is needed because a directory with its search bit set also passes
    // X_OK. stat follows symbolic links, so a link to a program counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool spawnDetached(const std::vector<std::string>& argv, std::function<void()> onExit) {
    if (argv.empty()) return false;
    SpawnSetup setup;
    if (!setup.prepare()) return false;
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the posix_spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path.
    if (posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ) != 0) return false;
    try {
        std::thread([pid, onExit = std::move(onExit)] {
            reap(pid);
            if (onExit) onExit();
        }).detach();
    } catch (const std::system_error&) {
        // Without a reaping thread the child would stay a zombie after it exits.
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
        return false;
    }
    return true;
}

} // namespace kirvo::platform
