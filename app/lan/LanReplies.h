#pragma once

// The checks a joined room's JSON replies pass before anything reads them: each must name the
// route that was asked and the room state its request was pinned to. Pure functions of the reply
// and that pinned inventory and route, so the receiver and the fuzzer run the same code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lan/LanConnection.h"
#include "lan/RerovevLanInventory.h"
#include "room/RerovevRoomClient.h"

namespace kirvo::lan {

/// The longest LOUDNESS, RMS and bus-format replies read.
inline constexpr std::size_t maxLoudnessReply = 16'384;
inline constexpr std::size_t maxPlainRmsReply = 512;
inline constexpr std::size_t maxFormatReply = 16'384;

/// A LOUDNESS reply within its size, naming the route, the pinned epoch and a canonical non-zero
/// session serial (the inventory's own for the master).
bool loudnessReplyFits(std::string_view reply, const RerovevLanInventory& inventory,
                       const RerovevLanInventory::Route& route);
/// A history reply naming the route, the caller's session and the pinned epoch.
bool historyReplyFits(std::string_view reply, const RerovevLanInventory& inventory,
                      const RerovevLanInventory::Route& route, std::string_view session);
/// An RMS reply of exactly five members within its size, read under `uid`'s alias.
std::optional<RerovevRoomClient::PlainRms> plainRmsReply(std::string_view reply, const RerovevLanInventory& inventory,
                                                         const RerovevLanInventory::Route& route, std::string_view uid);
/// The shared wire uid of a route ("kirvo:connect:shared|", "m|" or "g|", its id), which its
/// bus-format replies and the heal builder name.
std::string sharedRouteUid(const RerovevLanInventory::Route& route);
/// The shared wire uid of one stem member ("kirvo:connect:shared|s|" and its source id).
std::string sharedStemUid(std::string_view sourceId);
/// A FORMATGET or FORMATSET reply of `route` naming `epoch`, as the control of the LAN `uid`:
/// every member of the route's channel count with a selection of its own source and generation.
std::optional<RerovevRoomClient::BusFormatControl> decodeFormat(std::span<const std::uint8_t> reply,
                                                                std::string_view uid,
                                                                const RerovevLanInventory::Route& route,
                                                                std::string_view epoch);
/// A heal reply is one JSON object naming the source, the session and the epoch asked.
bool healReplyNames(std::string_view reply, std::string_view sourceId, std::string_view session,
                    std::string_view epoch);
/// The last non-empty "|" piece of a uid.
std::optional<std::string_view> aliasOf(std::string_view uid);
/// `reply` (one JSON object) with "sourceId" set to the uid's alias; every other member stays
/// exactly as received.
std::optional<LanBytes> aliasWire(std::string_view reply, std::string_view uid);

} // namespace kirvo::lan
