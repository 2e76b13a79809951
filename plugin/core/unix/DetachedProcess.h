#pragma once
// Starting a program that outlives nothing of ours: no shell, a new session, standard input, output
// and error on /dev/null, no other descriptor inherited, default signal dispositions and an empty
// signal mask. A thread of its own reaps the child, so no zombie stays.

#include <functional>
#include <string>
#include <vector>

namespace kirvo::platform {

/// True when `path` names a regular file this process may execute.
bool executableFile(const std::string& path);

/// Starts `argv[0]` with exactly `argv`. False when the launch fails (the program could not be
/// executed, or no thread was left to reap it). `onExit` runs on the reaping thread once the child
/// has exited and was reaped.
bool spawnDetached(const std::vector<std::string>& argv, std::function<void()> onExit = {});

} // namespace kirvo::platform
