/*
 * Fills the two LAN routes that are still unset with handlers that only write a log record.
 */
#include "shell/SelfTestRoutes.h"

#include "shell/LineWriter.h"

#include <string_view>

namespace kirvo {

void applyEchoLanSwitch(const LaunchConfig& config, const char* echoSwitch, NativeRoutes& routes,
                        std::function<void(const JsonValue& record)> log) {
    if (!config.scriptSelfTest || !echoSwitch || std::string_view(echoSwitch) != "1") return;
    // Each handler keeps its own copy of log but only a view of cmd, which stays valid because
    // both names are string literals.
    const auto echo = [log](std::string_view cmd) {
        return [log, cmd](const JsonValue&) { log(logRecord("info", std::string(cmd) + " reached its handler")); };
    };
    if (!routes.handleLanShare) routes.handleLanShare = echo("lanShare");
    if (!routes.handleLanJoin) routes.handleLanJoin = echo("lanJoin");
}

} // namespace kirvo
