#pragma once

// The windows a running process shows, looked up on its own X display (its DISPLAY and
// XAUTHORITY, read from /proc) with Xlib's XQueryTree.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kirvo::test {

struct XWindowSeen {
    unsigned width = 0;
    unsigned height = 0;
};

/// Every window under the root named `name`; nothing when the process's display cannot be opened.
std::optional<std::vector<XWindowSeen>> windowsNamed(pid_t process, const std::string& name);

} // namespace kirvo::test
