#pragma once

// The helper process of one web view: started with posix_spawn (no shell, GDK_BACKEND=x11, the
// link's end as descriptor 3, in a process group of its own so that WebKit's processes under it
// end with it), and reaped by its owner.

#include "unix/UniqueFd.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kirvo::webview {

struct SpawnedHelper {
    pid_t pid = -1;
    platform::UniqueFd link; ///< the plug-in's end of the socketpair (close-on-exec)
};

/// Starts executable with the plug's parent window (0: a window of its own). Nothing when the
/// socketpair or the spawn fails.
std::optional<SpawnedHelper> spawnHelper(const std::string& executable, unsigned long parentWindow);

/// True while a process of the helper's group (its id is the group's) has not ended.
bool helperGroupAlive(pid_t group);

/// Waits up to grace for pid to end by itself, then ends its process group (SIGTERM, then
/// SIGKILL) and reaps it. Any process the helper left in its group is ended too.
void reapHelper(pid_t pid, std::chrono::milliseconds grace);

} // namespace kirvo::webview
