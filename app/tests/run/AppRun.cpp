#include "AppRun.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kirvo::test {

namespace {

struct ProcInfo {
    std::string comm;
    pid_t parent = 0;
};

std::map<pid_t, ProcInfo> processes() {
    std::map<pid_t, ProcInfo> all;
    DIR* proc = ::opendir("/proc");
    if (!proc) return all;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in("/proc/" + name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || state == 'Z') continue;
        all[static_cast<pid_t>(std::stol(name))] = {line.substr(open + 1, close - open - 1), static_cast<pid_t>(ppid)};
    }
    ::closedir(proc);
    return all;
}

bool descendsFrom(const std::map<pid_t, ProcInfo>& all, pid_t pid, pid_t ancestor) {
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
        const auto it = all.find(pid);
        if (it == all.end()) return false;
        if (it->second.parent == ancestor) return true;
        pid = it->second.parent;
    }
    return false;
}

long peakResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return 0;
}

void reapOrphans() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
}

// WebKit runs its helpers in a bubblewrap sandbox, which needs user namespaces; a CI container
// may forbid them. There (only) the runs go without the sandbox.
bool sandboxUsable() {
    static const bool usable = std::system("bwrap --ro-bind / / --dev /dev --proc /proc true >/dev/null 2>&1") == 0;
    return usable;
}

} // namespace

bool haveXvfbRun() {
    return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

namespace {

/// A display number no X server seems to use: neither its lock file nor its socket exists, in
/// /tmp or in the abstract namespace. xvfb-run -a looks only at the lock files, so a server whose
/// /tmp is private (a mount namespace) escapes it, and its clients then reach that server. The
/// search starts at a number of this process's own, so concurrent test programs rarely meet.
int freeDisplayNumber() {
    std::ifstream in("/proc/net/unix");
    const std::string sockets((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int first = 100 + static_cast<int>(::getpid() % 800);
    for (int n = first;; ++n) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
        if (sockets.find(name + "\n") != std::string::npos) continue; // bound, abstract or not
        if (::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
        if (::access(name.c_str(), F_OK) == 0) continue;
        return n;
    }
}

AppRunResult runOnce(const AppRunOptions& options) {
    const std::string executable = meterExe();
    if (executable.empty()) return {};
    // Orphans of the run (helpers the application left behind) become ours, so they can be seen.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<std::string> argv;
    if (options.display) argv = {"xvfb-run", "-n", std::to_string(freeDisplayNumber())};
    // The display stays up a while after the application ends, so helpers it left behind stay
    // alive long enough to be seen.
    if (options.display && options.keepDisplay)
        argv.insert(argv.end(), {"sh", "-c", "\"$0\" \"$@\"; s=$?; sleep 1; exit $s"});
    argv.push_back(executable);
    argv.insert(argv.end(), options.args.begin(), options.args.end());

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    if (!sandboxUsable()) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    // The self-test deadlines' grace is a hang bound here: a run on a busy machine is late, not
    // wrong. A test of the deadline itself sets its own.
    env["KIRVO_SELFTEST_GRACE_MS"] = std::to_string(kRunGrace.count());
    for (const auto& [name, value] : options.env) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> argvPtr, envPtr;
    for (auto& a : argv) argvPtr.push_back(a.data());
    argvPtr.push_back(nullptr);
    for (auto& e : envText) envPtr.push_back(e.data());
    envPtr.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argvPtr[0], &actions, nullptr, argvPtr.data(), envPtr.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    AppRunResult result;
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool terminated = false;
    std::vector<bool> acted(options.when.size(), false);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    const auto noteOrphans = [&](const std::map<pid_t, ProcInfo>& all) {
        // A helper whose parent is this test outlived the application (it was reparented here).
        for (const auto& [pid, info] : all)
            if (info.comm.starts_with("WebKit") && info.parent == ::getpid() &&
                std::find(result.leftover.begin(), result.leftover.end(), info.comm) == result.leftover.end())
                result.leftover.push_back(info.comm);
    };
    const auto notePeakMemory = [&](const std::map<pid_t, ProcInfo>& all) {
        for (const auto& [pid, info] : all)
            if (info.comm == "kirvo-meter" && (pid == child || descendsFrom(all, pid, child)))
                result.peakResidentKiB = std::max(result.peakResidentKiB, peakResidentKiB(pid));
    };
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 50) < 0 && errno != EINTR) break;
        const auto all = processes();
        noteOrphans(all);
        notePeakMemory(all);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        if (options.terminateWhen && !terminated && result.out.find(*options.terminateWhen) != std::string::npos) {
            const auto all = processes();
            for (const auto& [pid, info] : all)
                if (info.comm == "kirvo-meter" && (pid == child || descendsFrom(all, pid, child))) ::kill(pid, SIGTERM);
            terminated = true;
        }
        for (std::size_t i = 0; i < options.when.size(); ++i) {
            if (acted[i] || result.out.find(options.when[i].text) == std::string::npos) continue;
            acted[i] = true;
            if (options.when[i].act) options.when[i].act(child);
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    if (open > 0) ::kill(child, SIGKILL);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);

    for (const auto& [pid, info] : processes())
        if (info.comm.starts_with("WebKit") &&
            (info.parent == ::getpid() || descendsFrom(processes(), pid, ::getpid())))
            result.leftover.push_back(info.comm);
    reapOrphans();
    return result;
}

} // namespace

AppRunResult runApp(const AppRunOptions& options) {
    // Another server can still take the chosen display number first: xvfb-run then ends at once
    // ("Xvfb failed to start"), or the application finds no display. Such a run starts again.
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        auto result = runOnce(options);
        const std::string printed = result.out + result.err;
        const bool noDisplay = (result.status == 1 && printed.find("Xvfb failed to start") != std::string::npos) ||
                               (result.status == 2 && printed.find("cannot open display") != std::string::npos);
        if (!options.display || attempt == attempts || !noDisplay) return result;
    }
}

int signalDescendants(pid_t ancestor, const std::string& prefix, int sig) {
    int reached = 0;
    for (const pid_t pid : descendantsNamed(ancestor, prefix))
        if (::kill(pid, sig) == 0) ++reached;
    return reached;
}

std::vector<pid_t> descendantsNamed(pid_t ancestor, const std::string& prefix) {
    const auto all = processes();
    std::vector<pid_t> found;
    for (const auto& [pid, info] : all)
        if (info.comm.starts_with(prefix) && descendsFrom(all, pid, ancestor)) found.push_back(pid);
    return found;
}

void writeToneWav(const std::string& path, int seconds) {
    constexpr std::uint32_t rate = 48000;
    const std::uint32_t frames = rate * static_cast<std::uint32_t>(seconds);
    const std::uint32_t bytes = frames * 2 * 4;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    u32(36 + bytes);
    out << "WAVEfmt ";
    u32(16);
    u16(3); // IEEE float
    u16(2);
    u32(rate);
    u32(rate * 8);
    u16(8);
    u16(32);
    out << "data";
    u32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 997.0 * i / rate));
        out.write(reinterpret_cast<const char*>(&x), 4);
        out.write(reinterpret_cast<const char*>(&x), 4);
    }
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kirvo-app-run-XXXXXX").string();
    path = ::mkdtemp(pattern.data()) ? pattern : std::string();
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> linesWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (line.starts_with(prefix)) lines.push_back(line);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

} // namespace kirvo::test
