#pragma once

// Routes the page's "native" commands. Unprivileged commands ("list", "start", "stop", "meter",
// "rerovevStemDelay", "resetRoom", "transportSync") go to handleNative from any sender of the
// application's pages; an unknown unprivileged one is ignored. Privileged ones ("resetRerovevRoute",
// "rerovevHeal", "rerovevBusFormat", "lanShare", "lanJoin", "windowFloat",
// "boardPresetWindowSize" and every command beginning with "overlay") are accepted only from the
// main frame of the main web view showing the application's own page: the percent-decoded path
// of the posting document's URL must equal bundleIndexPath exactly (query and fragment are not
// looked at; an empty bundleIndexPath refuses everything). A refused command is logged as
// {"type":"log","level":"warn","msg":"rejected <cmd> command from an unexpected document"}.
// Every handler gets the whole body. Main thread only.

#include "shell/BridgeMessages.h"
#include "json/JsonValue.h"

#include <functional>
#include <optional>
#include <string>

namespace kirvo {

/// The command handlers; an unset one ignores its commands.
struct NativeRoutes {
    using Handler = std::function<void(const JsonValue& body)>;
    Handler handleNative;
    std::function<void(const std::optional<std::string>& mode)> setWindowFloatMode;
    Handler resetRerovevRoute;
    Handler rerovevHeal;
    Handler rerovevBusFormat;
    Handler handleLanShare;
    Handler handleLanJoin;
    Handler applyBoardPresetWindowSize;
    Handler handleOverlayNative;
};

/// Whether cmd needs the privileged gate.
bool isPrivilegedCommand(std::string_view cmd);

/// Whether a sender passes the privileged gate: the main frame of the main web view, showing the
/// application URL (scheme, host and path) of the page at bundleIndexPath. An empty
/// bundleIndexPath refuses everything.
bool passesPrivilegedGate(const MessageSender& sender, const std::string& bundleIndexPath);

class NativeCommandRouter {
public:
    NativeCommandRouter(NativeRoutes routes, std::function<void(const JsonValue& record)> log)
        : routes_(std::move(routes)), log_(std::move(log)) {}

    /// body is a "native" message whose cmd is a text.
    void route(const JsonValue& body, const MessageSender& sender, const std::string& bundleIndexPath);

private:
    NativeRoutes routes_;
    std::function<void(const JsonValue&)> log_;
};

} // namespace kirvo
