#include "room/platform/ServiceSpawner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

extern char** environ;

namespace kirvo::room::platform {
namespace {

class WatchedChild final : public ChildProcess {
public:
    bool running() const override { return !exited_.load(std::memory_order_acquire); }
    /// Blocks until the child exits and reaps it (on the watch thread).
    void watch(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        exited_.store(true, std::memory_order_release);
    }

private:
    std::atomic<bool> exited_{false};
};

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
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool prepare() {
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

} // namespace

bool PosixServiceSpawner::executable(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::shared_ptr<ChildProcess> PosixServiceSpawner::spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return nullptr;
    SpawnSetup setup;
    if (!setup.prepare()) return nullptr;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ) != 0) return nullptr;
    auto child = std::make_shared<WatchedChild>();
    try {
        std::thread([child, pid] { child->watch(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a watch the child would stay a zombie after it exits; reap it here instead.
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
        return nullptr;
    }
    return child;
}

std::optional<std::string> locateRoomWarden(const ServiceSpawner& spawner, const std::string& installDirectory) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = (self.parent_path() / "room-warden").string();
        if (spawner.executable(beside)) return beside;
    }
    const auto installed = installDirectory + "/room-warden";
    if (spawner.executable(installed)) return installed;
    return std::nullopt;
}

} // namespace kirvo::room::platform
