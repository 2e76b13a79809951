#pragma once
// The scope of a LAN history read: the room, master, authority epoch and programme session a remote
// receiver read from the room inventory. A scoped read is answered only while the scope still
// describes the live master programme of that room, so a receiver never mixes two sessions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kirvo {

struct RoomState;
class ProgrammeServices;

/// Longest room id of a LAN line.
inline constexpr std::size_t kMaxLanRoomBytes = 64;

struct LanHistoryScope {
    std::string room;                ///< 1..64 bytes
    std::string masterId;            ///< as the receiver carried it, unchecked
    std::string authorityEpoch;      ///< as the receiver carried it, unchecked
    std::uint64_t sessionSerial = 0; ///< not 0

    /** Call with `authorityMutex` held. Brings the master programme up to date with the registry,
        then holds only when, in this order: the authority epoch is the service's reset authority
        epoch; the programme's session serial is the scope's; the programme's source id and the
        elected master id are the scope's master id; the master's room and the room of `id` are the
        scope's room. */
    bool activeFor(RoomState& state, ProgrammeServices& services, const std::string& id) const;
};

/** The scope of a LAN line of exactly `count` fields: room (field 1, 1..64 bytes), master id
    (field 2), authority epoch (field 3), session serial (field 4, an ordinal other than 0); field 5
    must be "M" or "G" but is not stored. None otherwise. */
std::optional<LanHistoryScope> parseLanHistoryScope(const std::vector<std::string>& fields, std::size_t count);

} // namespace kirvo
