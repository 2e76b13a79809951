/*
 * Sorts a page command by its name and hands the body to the handler set for it. The privileged
 * test comes first; names that fail it must be in a fixed list, while names that pass it must also
 * come from a sender the gate accepts.
 */
#include "shell/NativeCommandRouter.h"

#include "shell/LineWriter.h"
#include "shell/ApplicationUrl.h"

#include <algorithm>
#include <array>

namespace kirvo {

namespace {

constexpr std::array<std::string_view, 7> kUnprivileged = {
    "list", "start", "stop", "meter", "rerovevStemDelay", "resetRoom", "transportSync"};

void call(const NativeRoutes::Handler& handler, const JsonValue& body) {
    if (handler) handler(body);
}

} // namespace

bool isPrivilegedCommand(std::string_view cmd) {
    static constexpr std::array<std::string_view, 7> kPrivileged = {
        "resetRerovevRoute", "rerovevHeal", "rerovevBusFormat",     "lanShare",
        "lanJoin",           "windowFloat", "boardPresetWindowSize"};
    return cmd.starts_with("overlay") || std::find(kPrivileged.begin(), kPrivileged.end(), cmd) != kPrivileged.end();
}

bool passesPrivilegedGate(const MessageSender& sender, const std::string& bundleIndexPath) {
    if (!sender.fromMainView || !sender.isMainFrame || bundleIndexPath.empty()) return false;
    // The application's own page: its scheme and host as well as its path.
    const auto path = applicationPath(sender.url);
    return path && *path == bundleIndexPath;
}

void NativeCommandRouter::route(const JsonValue& body, const MessageSender& sender,
                                const std::string& bundleIndexPath) {
    // Dereferenced without a test, which rests on the precondition that cmd is a text.
    const std::string& cmd = *body.findString("cmd");
    if (!isPrivilegedCommand(cmd)) {
        // A name in neither list is dropped without a log record, unlike a privileged one refused
        // below.
        if (std::find(kUnprivileged.begin(), kUnprivileged.end(), cmd) != kUnprivileged.end())
            call(routes_.handleNative, body);
        return;
    }
    if (!passesPrivilegedGate(sender, bundleIndexPath)) {
        log_(logRecord("warn", "rejected " + cmd + " command from an unexpected document"));
        return;
    }
    if (cmd == "windowFloat") {
        if (!routes_.setWindowFloatMode) return;
        const std::string* mode = body.findString("mode");
        // A missing or non-text mode still reaches the handler, as nullopt.
        routes_.setWindowFloatMode(mode ? std::optional(*mode) : std::nullopt);
    } else if (cmd == "resetRerovevRoute") {
        call(routes_.resetRerovevRoute, body);
    } else if (cmd == "rerovevHeal") {
        call(routes_.rerovevHeal, body);
    } else if (cmd == "rerovevBusFormat") {
        call(routes_.rerovevBusFormat, body);
    } else if (cmd == "lanShare") {
        call(routes_.handleLanShare, body);
    } else if (cmd == "lanJoin") {
        call(routes_.handleLanJoin, body);
    } else if (cmd == "boardPresetWindowSize") {
        call(routes_.applyBoardPresetWindowSize, body);
    } else {
        // Only "overlay" names arrive here, because the seven listed privileged names have
        // branches above. A name added to kPrivileged without its own branch would land here too.
        call(routes_.handleOverlayNative, body);
    }
}

} // namespace kirvo
