/*
 * Builds the shared state from its seeds and answers small lookups on it. The lookups take no lock
 * themselves, so callers must keep other threads from changing the maps and lists meanwhile.
 */
#include "warden/RoomState.h"

#include <chrono>

#include "warden/WireText.h"

namespace kirvo {

// The addition is unsigned: a seed of 41 gives the text "42", and the largest seed wraps to 0.
RoomState::RoomState(std::int32_t relaySeed, std::uint64_t epochSeed, std::uint64_t layoutSeed, std::uint64_t stemSeed)
    : resetAuthorityEpoch(decimalText(epochSeed + 1))
    , authority(groupIdentifier)
    , sharedPCM(static_cast<std::uint32_t>(relaySeed))
    , nextLayoutRequest(layoutSeed)
    , nextStemSession(stemSeed) {}

std::int64_t RoomState::steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RerovevTransportSync::Mode RoomState::syncMode(const std::string& roomId) const {
    const auto it = roomSync.find(roomId);
    return it == roomSync.end() ? RerovevTransportSync::Mode::Pause : it->second;
}

// Sources are searched first, so an active source wins over a group with the same id.
std::string RoomState::roomOfLocked(const std::string& id) const {
    for (const auto& s : authority.sources())
        if (s.id == id && s.active) return s.roomId;
    for (const auto& g : authority.groups())
        if (g.id == id && !g.onlineIds.empty()) return g.roomId;
    return {};
}

const char* syncModeName(RerovevTransportSync::Mode mode) {
    switch (mode) {
    case RerovevTransportSync::Mode::Continuous:
        return "continuous";
    case RerovevTransportSync::Mode::PauseReset:
        return "pause-reset";
    // Leaves the switch for the shared return, which also covers values outside the enum.
    case RerovevTransportSync::Mode::Pause:
        break;
    }
    return "pause";
}

} // namespace kirvo
