/*
 * Finds the WebKit helpers among this process's children through /proc, waits for them to end and
 * signals those that stay. endWebKitChildren takes the list from webKitChildren once and then
 * polls it with anyAlive, which also reaps what has ended. A child started after the list was
 * taken is not followed.
 */
#include "platform/webkit/WebKitChildren.h"

#include <glib.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kirvo {

namespace {

// The command name and parent of /proc/<pid>/stat ("pid (comm) state ppid …").
bool readStat(const std::string& pid, std::string& comm, pid_t& parent) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto open = line.find('(');
    // The command name may itself hold parentheses, so it ends at the last one: "12 (a) b) S 1"
    // gives the name "a) b" and the parent 1.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    comm = line.substr(open + 1, close - open - 1);
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) return false;
    parent = static_cast<pid_t>(ppid);
    // A zombie has already ended, so it is treated like a failed read and left out of the list.
    return state != 'Z';
}

bool anyAlive(const std::vector<pid_t>& pids) {
    return std::any_of(pids.begin(), pids.end(), [](pid_t pid) {
        int status = 0;
        // The result is 0 while the child runs; a child reaped now, or gone before (-1), counts as
        // ended. any_of stops at the first running child, so those after it are reaped by later
        // calls.
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        return reaped == 0;
    });
}

} // namespace

std::vector<pid_t> webKitChildren() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::string comm;
        pid_t parent = 0;
        if (readStat(name, comm, parent) && parent == self && comm.starts_with("WebKit"))
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    ::closedir(proc);
    return children;
}

void endWebKitChildren(std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    std::vector<pid_t> children = webKitChildren();
    while (anyAlive(children) && std::chrono::steady_clock::now() < deadline) {
        // Dispatches whatever is ready without blocking; the sleep after it keeps the loop from
        // spinning.
        while (g_main_context_iteration(nullptr, FALSE)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (!anyAlive(children)) return;
        for (const pid_t pid : children) ::kill(pid, signal);
        // Each signal gets up to 50 polls of 10 ms, about half a second, to take effect.
        for (int i = 0; i < 50 && anyAlive(children); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace kirvo
