#pragma once
// The dispatcher of every text command that the connection loop does not handle itself:
// registration and heartbeats, roles and capabilities, transport-sync mode, room resets, the room
// listing, the heal information and clear words, and the hand-off of the meter reads and bus-format
// words to their builders. Each command runs under the service mutex on a freshly ticked room.

#include <cstdint>
#include <string>
#include <vector>

namespace kirvo {

struct RoomState;
class ProgrammeServices;

class CommandDispatcher {
public:
    CommandDispatcher(RoomState& state, ProgrammeServices& services) : state_(state), services_(services) {}

    /** Runs one command. `fields` is the split line; `connection` the connection's name;
        `registeredId` the connection's registered source id (set by "R", cleared by "D"); `scope` the
        LAN room of a rewritten LAN heal word, empty otherwise. Returns the whole reply, ending in "\n". */
    std::string command(const std::vector<std::string>& fields, const std::string& connection,
                        std::string& registeredId, const std::string& scope = {});

    // The helpers below expect `authorityMutex` to be held.

    /** The room of an active source, else of a group with an online member; empty when none. */
    std::string roomOfLocked_(const std::string& id) const;
    /** Resets the room of `id` in the relay, clears the clock anchors of its sources and marks its
        meters for reset; false when the id has no room. */
    bool resetRerovevRoomLocked_(const std::string& id);
    /** The guarded reset of "XR" and of the LAN reset. */
    bool resetScopedRoomLocked_(const std::string& id, const std::string& kind, std::uint64_t sessionSerial);
    /** The reply of "L". */
    std::string stateJsonLocked_() const;

private:
    std::string dispatchLocked_(const std::vector<std::string>& f, const std::string& connection,
                                std::string& registeredId, const std::string& scope, std::int64_t now);
    std::string registrationLocked_(const std::vector<std::string>& f, const std::string& connection,
                                    std::string& registeredId, std::int64_t now);
    std::string syncModeLocked_(const std::vector<std::string>& f, const std::string& connection,
                                const std::string& registeredId);
    std::string roomResetLocked_(const std::vector<std::string>& f, const std::string& connection,
                                 const std::string& registeredId);
    std::string scopedResetLocked_(const std::vector<std::string>& f, const std::string& registeredId);
    std::string healInfoLocked_(const std::vector<std::string>& f, const std::string& scope);
    std::string healClearLocked_(const std::vector<std::string>& f, const std::string& registeredId,
                                 const std::string& scope);
    bool isSelfMasterLocked_(const std::string& id, const std::string& connection,
                             const std::string& registeredId) const;
    bool healIdentityLocked_(const std::vector<std::string>& f, const std::string& scope) const;

    RoomState& state_;
    ProgrammeServices& services_;
};

} // namespace kirvo
