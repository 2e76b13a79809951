#pragma once

// The page's LAN room commands, reached through the privileged gate; main thread.
//
// "lanShare" reads the interface list first, whatever the action, then by `action`:
//   "interfaces"  "lanShareInterfaces" [{name, address}] in the share's order
//   "status"      "lanShareState" with the share's status
//   "stop"        stops sharing; "lanShareState" with the status afterwards
//   "start"       `address` must be one of the listed addresses, else "lanShareState"
//                 {state "error", message "Choose an active network interface."} and nothing
//                 starts; otherwise the share starts on it (root: the room's directory,
//                 advertised; `allowReset`, `allowHeal`, `allowBusFormat` default false) and
//                 every state it reports goes out as "lanShareState"
// "lanJoin" by `action`: "status", "restore", "browse", "browseStop", "joinDiscovered" (`room`,
// `key`, `remember`), "join" (`host`, `port`, `key`, `remember`), "reconnect", "leave"; texts
// default to "", `port` to 0, `remember` is absent unless a boolean; loopback is never allowed.
// Discovery reports go out as "lanDiscovery" and receiver states as "lanReceiverState".
// Any other action, or none, does nothing. The reporting functions hold a liveness token and do
// nothing once the commands are gone.
//
// The "sharing" state carries the room's pairing key to the page: state objects are never logged.

#include "json/JsonValue.h"
#include "shell/LanServices.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kirvo {

class LanCommands {
public:
    struct Services {
        LanShare& share;
        LanReceiver& receiver;
        /// The room's private directory, shared as the room's root.
        std::string roomDirectory;
        /// Sends an event to the page (main thread).
        std::function<void(std::string_view event, const JsonValue& payload)> dispatch;
    };

    explicit LanCommands(Services services);
    ~LanCommands();
    LanCommands(const LanCommands&) = delete;
    LanCommands& operator=(const LanCommands&) = delete;

    void handleLanShare(const JsonValue& body);
    void handleLanJoin(const JsonValue& body);
    /// At termination: the share stops, then the receiver's browsing (forced) and the receiver.
    void stopForTermination();

private:
    /// A reporting function that dispatches what it gets as event while this object lives.
    std::function<void(const JsonValue&)> reportAs(std::string_view event) const;
    void start(const JsonValue& body, const std::vector<LanInterface>& interfaces);

    Services s_;
    /// Read and reset on the main thread only.
    std::shared_ptr<LanCommands*> alive_;
};

} // namespace kirvo
