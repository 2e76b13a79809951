#pragma once

// The host side of every LAN request: checks one request frame's payload field by field, applies
// the share's permissions, turns it into one "LAN…" command of room-warden with the room name as
// its second field, exchanges it through the room client's socket client and shapes the answer
// into the reply frame's payload. Stateless; safe to call from several threads at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "room/RerovevRoomClient.h"

namespace kirvo {

/// What the share lets its receivers do beyond reading.
struct LanPermissions {
    bool allowReset = false;
    bool allowHeal = false;
    bool allowBusFormat = false;
    bool any() const noexcept { return allowReset || allowHeal || allowBusFormat; }
};

/// One exchange with room-warden: command (no newline), private directory, payload limit.
using LanAuthorityExchange = std::function<std::optional<RerovevRoomClient::AuthorityReply>(
    std::string_view command, const std::string& directory, std::int64_t maxPayloadBytes)>;

/// The payload limit the gateway gives the socket client.
inline constexpr std::int64_t lanGatewayPayloadLimit = 1'100'000;

/// The reply bytes for `request`: room-warden's answer shaped for the receiver, or "ERR invalid",
/// "ERR read-only" or "ERR unavailable". The exchange defaults to the room client's socket client.
std::vector<std::uint8_t> lanGatewayReply(std::span<const std::uint8_t> request, std::string_view room,
                                          const std::string& directory, LanPermissions permissions,
                                          const LanAuthorityExchange& exchange);
std::vector<std::uint8_t> lanGatewayReply(std::span<const std::uint8_t> request, std::string_view room,
                                          const std::string& directory, LanPermissions permissions);

} // namespace kirvo
