#pragma once

// Test switch KIRVO_SELFTEST_ECHO_LAN, honoured only in a script self-test: in place of their
// handlers, "lanShare" and "lanJoin" commands that pass the privileged gate are logged as
// {"type":"log","level":"info","msg":"<cmd> reached its handler"}, so a script run can tell an
// accepted privileged command from a refused one. Routes already set are left alone.

#include "shell/LaunchConfig.h"
#include "shell/NativeCommandRouter.h"

#include <functional>

namespace kirvo {

void applyEchoLanSwitch(const LaunchConfig& config, const char* echoSwitch, NativeRoutes& routes,
                        std::function<void(const JsonValue& record)> log);

} // namespace kirvo
