#pragma once

// What the room-host window shows for one share status: a pure function of the status object
// and the number of listed interfaces, so that any shape of status renders.

#include "json/JsonValue.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kirvo {

struct RoomHostLook {
    bool interfacesEnabled = false;
    bool busFormatEnabled = false;
    /// Set only when the status carries a Boolean "allowBusFormat".
    std::optional<bool> busFormatOn;
    std::string toggleTitle;
    bool toggleEnabled = false;
    bool copyEnabled = false;
    std::string status;
    bool operator==(const RoomHostLook&) const = default;
};

/// "starting" or "sharing": the share holds the room, and its settings are locked.
bool roomShareActive(const JsonValue& status);

/// The window's look; missing keys and values of another type count as missing.
RoomHostLook roomHostLook(const JsonValue& status, std::size_t interfaceCount);

} // namespace kirvo
