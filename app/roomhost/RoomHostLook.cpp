/*
 * Turns one share status object into the flags and texts the window displays, keeping no state
 * between calls. roomHostLook() asks roomShareActive() once and derives the locks, the toggle's
 * title and the status line from that answer. Lookups that fail fall through to a default, so an
 * empty status shows an idle share.
 */
#include "roomhost/RoomHostLook.h"

namespace kirvo {
namespace {

bool stateIs(const JsonValue& status, std::string_view state) {
    const std::string* text = status.findString("state");
    return text && *text == state;
}

/// The decimal text of an integer "port"; a fraction, text or other value counts as missing.
std::optional<std::string> portOf(const JsonValue& status) {
    const JsonValue* port = status.find("port");
    if (!port) return std::nullopt;
    if (const auto* u = port->uint64()) return std::to_string(*u);
    if (const auto* i = port->int64()) return std::to_string(*i);
    return std::nullopt;
}

// The first match wins: an address outranks a message, and a message outranks the active and idle
// texts. Host "studio" with port 7000 gives "Sharing on studio:7000".
std::string statusText(const JsonValue& status, bool active, std::size_t interfaceCount) {
    const std::string* host = status.findString("host");
    if (const auto port = portOf(status); host && port) return "Sharing on " + *host + ":" + *port;
    if (const std::string* message = status.findString("message")) return *message;
    if (active) return "Starting secure room sharing\u2026";
    if (interfaceCount == 0) return "No private network interface is available.";
    return "Room sharing is off.";
}

} // namespace

bool roomShareActive(const JsonValue& status) {
    return stateIs(status, "sharing") || stateIs(status, "starting");
}

RoomHostLook roomHostLook(const JsonValue& status, std::size_t interfaceCount) {
    const bool active = roomShareActive(status);
    RoomHostLook look;
    look.interfacesEnabled = !active && interfaceCount > 0;
    look.busFormatEnabled = !active;
    if (const JsonValue* allow = status.find("allowBusFormat"); allow && allow->boolean())
        look.busFormatOn = *allow->boolean();
    look.toggleTitle = active ? "Stop Sharing" : "Share Room";
    // An active share can be stopped even when no interface is left.
    look.toggleEnabled = active || interfaceCount > 0;
    look.copyEnabled = stateIs(status, "sharing") && status.findString("key");
    look.status = statusText(status, active, interfaceCount);
    return look;
}

} // namespace kirvo
