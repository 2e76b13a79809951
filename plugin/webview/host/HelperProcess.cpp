/*
 * Starts the helper on one end of a socketpair and later makes sure that neither it nor its
 * descendants in the same process group remain. The spawn makes the child's pid its group id, and
 * the functions that end it depend on that: they signal -pid and look for the group in /proc.
 * Waiting is done by polling, so reapHelper blocks its caller.
 */
#include "host/HelperProcess.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kirvo::webview {

namespace {

constexpr int kChildLinkFd = 3;

// waitpid gives 0 while the child runs. ECHILD means there is no such child left to wait for, for
// instance because other code in the process reaped it, and counts as done.
bool reaped(pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

// Tests before it looks at the clock, so even a limit of 0 reaps a child that has already ended.
bool waitReaped(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

std::optional<SpawnedHelper> spawnHelper(const std::string& executable, unsigned long parentWindow) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
    platform::UniqueFd mine(fds[0]);
    // Our copy of the child's end closes on return; if it stayed open, the link would not see end
    // of file when the helper ends.
    platform::UniqueFd theirs(fds[1]);

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "GDK_BACKEND=", 12) != 0) env.emplace_back(*e);
    // The environment must be complete before the pointers are taken below, as a later append
    // could move the strings.
    env.emplace_back("GDK_BACKEND=x11");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string windowArg = std::to_string(parentWindow);
    std::string fdArg = std::to_string(kChildLinkFd);
    std::string exe = executable;
    std::string socketFlag = "--socket-fd";
    std::string windowFlag = "--window";
    char* argv[] = {exe.data(), socketFlag.data(), fdArg.data(), windowFlag.data(), windowArg.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // dup2 onto 3 clears close-on-exec there; every other descriptor of ours stays behind.
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), kChildLinkFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // 0 makes the child the leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    // The mask and ignored signals are inherited across a spawn. Both are reset, so a host that
    // blocks or ignores SIGTERM does not make the helper deaf to it.
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    return SpawnedHelper{pid, std::move(mine)};
}

bool helperGroupAlive(pid_t group) {
    // Ended processes that wait for a parent other than us to reap them count as gone.
    DIR* proc = ::opendir("/proc");
    // Without /proc this is an approximation: kill with signal 0 also succeeds for ended processes
    // not yet reaped.
    if (!proc) return ::kill(-group, 0) == 0;
    bool alive = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The command name stands in parentheses and may itself contain spaces or ")", so fields
        // are read after the last one: "12 (a) b) S 1 12" gives state S, parent 1, group 12.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        long processGroup = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &processGroup) != 3) continue;
        if (processGroup == group && state != 'Z') {
            alive = true;
            break;
        }
    }
    ::closedir(proc);
    return alive;
}

void reapHelper(pid_t pid, std::chrono::milliseconds grace) {
    // A pid of 0 would make the kills below hit our own process group.
    if (pid <= 0) return;
    if (!waitReaped(pid, grace)) {
        ::kill(-pid, SIGTERM);
        if (!waitReaped(pid, std::chrono::milliseconds(500))) {
            ::kill(-pid, SIGKILL);
            waitReaped(pid, std::chrono::milliseconds(2000));
        }
    }
    // WebKit's processes live in the helper's group; a helper that was killed leaves them behind.
    for (int i = 0; i < 200 && helperGroupAlive(pid); ++i) {
        ::kill(-pid, i < 100 ? SIGTERM : SIGKILL);
        // 200 rounds of 5 ms: about half a second of SIGTERM, then as long of SIGKILL, and then it
        // gives up.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace kirvo::webview
