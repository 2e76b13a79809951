// "LANFORMATGET", "LANFORMATSTATUS" and "LANFORMATSET": a remote receiver's bus-format reads and
// changes, checked against its scope and mapped onto the bus-format words of the local socket.

#include <cstdint>
#include <mutex>

#include "limits/CoreLimits.h"
#include "warden/BusFormatCommands.h"
#include "warden/LanHistoryScope.h"
#include "warden/LanRoomHandlers.h"
#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {

const std::string errInvalid = "ERR invalid\n";

constexpr std::size_t kMaxSelectionBytes = 8'192;

bool sized(const std::string& text, std::size_t max) {
    return !text.empty() && text.size() <= max;
}

/** The shape checks made without the mutex; empty when the line is good. */
std::string checkShape(const std::vector<std::string>& f, const std::string& registeredId) {
    const std::string& word = f[0];
    const bool status = word == "LANFORMATSTATUS", set = word == "LANFORMATSET";
    const std::size_t count = status ? 8 : set ? 9 : 7;
    if (f.size() != count) return errInvalid;
    std::uint64_t value = 0;
    if (!sized(f[1], kMaxLanRoomBytes) || !sized(f[2], limits::kMaxSourceIdBytes) ||
        !sized(f[6], limits::kMaxSourceIdBytes) || !unsignedOrdinal(f[4], value) || value == 0)
        return errInvalid;
    if (status) {
        if (f[5] != "S" || !unsignedOrdinal(f[7], value) || value == 0) return errInvalid;
    } else if (f[5] != "M" && f[5] != "G") {
        return errInvalid;
    }
    if (set && !sized(f[8], kMaxSelectionBytes)) return errInvalid;
    if (set && !registeredId.empty()) return "ERR refused\n";
    return {};
}

/** "LANFORMATSTATUS" (locked): the source's layout while its record still names the request. */
std::string statusLocked(RoomState& state, const std::vector<std::string>& f, const std::string& connection,
                         const std::string& registeredId) {
    if (f[3] != state.resetAuthorityEpoch || state.authority.masterId() != f[2] || state.roomOfLocked(f[2]) != f[1] ||
        state.roomOfLocked(f[6]) != f[1])
        return replyUnavailable;
    std::string reply = layoutCommand(state, {"FORMATGET", f[6]}, connection, registeredId);
    std::uint64_t requestId = 0;
    unsignedOrdinal(f[7], requestId);
    const auto record = state.sourceLayouts.find(f[6]);
    if (!reply.starts_with("{") || record == state.sourceLayouts.end() || record->second.requestId != requestId)
        return replyUnavailable;
    return reply;
}

/** "LANFORMATGET" and "LANFORMATSET" (locked), once the scope held. */
std::string mappedLocked(RoomState& state, const std::vector<std::string>& f, const std::string& connection,
                         const std::string& registeredId) {
    const bool set = f[0] == "LANFORMATSET";
    if (f[5] == "G") {
        if (!set) return groupLayoutCommand(state, {"FORMATGROUPGET", f[6]}, registeredId);
        return groupLayoutCommand(state, {"FORMATGROUPSET", f[6], f[3], f[7], f[8]}, registeredId);
    }
    std::string reply = layoutCommand(state, {"FORMATGET", f[6]}, connection, registeredId);
    if (!set) return reply;
    // A change must quote the selection the receiver read, so it only changes what it has seen.
    const auto record = state.sourceLayouts.find(f[6]);
    if (!reply.starts_with("{") || record == state.sourceLayouts.end() || layoutSelection(f[6], record->second) != f[8])
        return replyUnavailable;
    const std::string generation = std::to_string(record->second.generation);
    return layoutCommand(state, {"FORMATSET", f[6], generation, f[7], f[3]}, connection, registeredId);
}

} // namespace

bool serveLanFormat(RoomState& state, ProgrammeServices& services, const std::vector<std::string>& f,
                    const std::string& connection, const std::string& registeredId, const LanSend& send) {
    if (std::string error = checkShape(f, registeredId); !error.empty()) return send(error);
    std::string reply;
    {
        std::lock_guard lock(state.authorityMutex);
        state.authority.tick(state.clock());
        state.sharedPCM.prune(state.authority);
        if (f[0] == "LANFORMATSTATUS") {
            reply = statusLocked(state, f, connection, registeredId);
        } else {
            std::uint64_t serial = 0;
            unsignedOrdinal(f[4], serial);
            const LanHistoryScope scope{f[1], f[2], f[3], serial};
            // Under "M" the target is the master itself.
            if (!scope.activeFor(state, services, f[6]) || (f[5] == "M" && f[6] != f[2]))
                reply = replyUnavailable;
            else
                reply = mappedLocked(state, f, connection, registeredId);
        }
    }
    return send(reply);
}

} // namespace kirvo
