/*
 * Parses the scope fields of a LAN line into a value without judging them against the room, then
 * compares that value with the live state under the caller's lock.
 */
#include "warden/LanHistoryScope.h"

#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"

namespace kirvo {

bool LanHistoryScope::activeFor(RoomState& state, ProgrammeServices& services, const std::string& id) const {
    // The comparisons below read the programme's identity, so it has to follow the current
    // election first.
    services.sync(state);
    if (authorityEpoch != state.resetAuthorityEpoch) return false;
    const MasterIdentity master = services.masterIdentity(state);
    if (master.sessionSerial != sessionSerial) return false;
    if (master.sourceId != masterId || state.authority.masterId() != masterId) return false;
    return state.roomOfLocked(masterId) == room && state.roomOfLocked(id) == room;
}

std::optional<LanHistoryScope> parseLanHistoryScope(const std::vector<std::string>& fields, std::size_t count) {
    // The lower bound of 6 keeps fields[4] and fields[5] in range even if a caller passes a
    // smaller count.
    if (fields.size() != count || count < 6) return std::nullopt;
    std::uint64_t serial = 0;
    if (fields[1].empty() || fields[1].size() > kMaxLanRoomBytes) return std::nullopt;
    if (!unsignedOrdinal(fields[4], serial) || serial == 0) return std::nullopt;
    if (fields[5] != "M" && fields[5] != "G") return std::nullopt;
    return LanHistoryScope{fields[1], fields[2], fields[3], serial};
}

} // namespace kirvo
