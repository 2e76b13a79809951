#pragma once

// WebKit's helper processes (web, network, GPU) are children of the application. They end by
// themselves some time after the application's connection closes; the application waits for
// them at exit instead, so none outlives it.

#include <chrono>
#include <sys/types.h>
#include <vector>

namespace kirvo {

/// Children of this process whose command name begins with "WebKit".
std::vector<pid_t> webKitChildren();

/// Lets the main loop run until every WebKit child has ended or `grace` has passed, then ends
/// the rest (SIGTERM, then SIGKILL) and reaps them. Other children are left alone.
void endWebKitChildren(std::chrono::milliseconds grace);

} // namespace kirvo
