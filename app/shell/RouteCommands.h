#pragma once

// The page's three route commands ("resetRerovevRoute", "rerovevHeal", "rerovevBusFormat"),
// reached through the privileged gate. Each is entered on the main thread with the whole body:
//   - a requestId that is not canonical decimal text: dropped, no reply at all;
//   - the command already in flight, or its fields missing: the refusal at once
//     ("rerovevRouteReset" {requestId, ok false}; "rerovevHealReply" / "rerovevBusFormatReply"
//     {requestId, result null});
//   - otherwise the work runs on the work queue and exactly one reply follows from the main
//     queue, holding only a liveness token: "rerovevRouteReset" {requestId, ok, outcome},
//     "rerovevHealReply" {requestId, result (object or array, else null)},
//     "rerovevBusFormatReply" {requestId, result} (see BusFormatRequest.h).
// Routes whose uid begins with "kirvo:connect:lan|" go to the LAN receiver, all others to the
// room client. Each command has its own in-flight flag; the three run independently.

#include "input/MainExecutor.h"
#include "unix/WorkQueue.h"
#include "shell/BusFormatRequest.h"
#include "json/JsonValue.h"
#include "shell/RouteServices.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kirvo {

class RouteCommands {
public:
    struct Services {
        RouteRoom& room;
        RouteLan& lan;
        /// Must accept tasks from any thread.
        MainExecutor& main;
        WorkQueue& work;
        /// Sends an event to the page (main thread).
        std::function<void(std::string_view event, const JsonValue& payload)> dispatch;
        BusFormatTiming timing;
    };

    explicit RouteCommands(Services services);
    ~RouteCommands();
    RouteCommands(const RouteCommands&) = delete;
    RouteCommands& operator=(const RouteCommands&) = delete;

    void resetRerovevRoute(const JsonValue& body);
    void rerovevHeal(const JsonValue& body);
    void rerovevBusFormat(const JsonValue& body);

    bool resetPending() const noexcept { return rerovevRouteResetPending_; }
    bool healPending() const noexcept { return rerovevHealPending_; }
    bool busFormatPending() const noexcept { return rerovevBusFormatPending_; }

private:
    /// Work run on the work queue; its payload is sent as the reply. alive tells whether the
    /// command object still exists.
    using Work = std::function<JsonValue(const std::function<bool()>& alive)>;

    /// The common frame: requestId check, refusal, flag, work, one reply.
    void run(const JsonValue& body, bool RouteCommands::*pending, std::string_view replyEvent,
             const std::function<std::optional<Work>(const std::string& requestId)>& accept,
             const std::function<JsonValue(const std::string& requestId)>& refusal);

    Services s_;
    bool rerovevRouteResetPending_ = false;
    bool rerovevHealPending_ = false;
    bool rerovevBusFormatPending_ = false;
    /// Read and reset on the main thread only.
    std::shared_ptr<RouteCommands*> alive_;
};

/// Whether a route uid names a route of a joined LAN room.
bool isLanRoute(std::string_view uid);

} // namespace kirvo
