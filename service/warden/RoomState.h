#pragma once
// The service's room state: every object that the connection threads and the housekeeping share,
// guarded by the one mutex `authorityMutex`. Created in this order at start and destroyed in reverse.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "warden/BusyMutex.h"
#include "warden/SourceLayout.h"
#include "warden/SourceTimecode.h"
#include "room/RerovevRoomAuthority.h"
#include "room/RerovevSharedPCM.h"
#include "wire/RerovevTransportSync.h"

namespace kirvo {

struct RoomState {
    /** `relaySeed` seeds the relay's serial counter (31 bits); `epochSeed`, `layoutSeed` and
        `stemSeed` are fresh session seeds. */
    RoomState(std::int32_t relaySeed, std::uint64_t epochSeed, std::uint64_t layoutSeed, std::uint64_t stemSeed);

    /// Guards every member below; adds up its held time for load figures.
    BusyMutex authorityMutex;
    /// Decimal text of the session seed plus 1; identifies this run of the service in replies.
    std::string resetAuthorityEpoch;
    RerovevRoomAuthority authority;
    RerovevSharedPCM sharedPCM;
    std::map<std::string, SourceTimecode> sourceTimecode;
    /// Transport-sync mode per room; a room without an entry is in pause. Entries are never removed.
    std::map<std::string, RerovevTransportSync::Mode> roomSync;
    /// Last known transport state byte of each master source.
    std::map<std::string, std::uint8_t> lastMasterTransport;
    /// Bus-format record of each source whose publisher reported one, keyed by source id.
    std::map<std::string, SourceLayout> sourceLayouts;
    /// The last bus-format request id handed out.
    std::uint64_t nextLayoutRequest = 0;
    std::string recoveryPath;
    std::uint64_t nextStemSession = 0;

    /** Steady-clock nanoseconds. */
    static std::int64_t steadyNow();
    /** The clock every command reads once as its `now` (tests replace it). */
    std::int64_t (*clock)() = &RoomState::steadyNow;

    /** The mode of a room, pause when it was never set. */
    RerovevTransportSync::Mode syncMode(const std::string& roomId) const;

    /** The room of an active source with the id, else of a group of that id with an online member;
        empty when none. Call with `authorityMutex` held. */
    std::string roomOfLocked(const std::string& id) const;
};

/** The text form of a transport-sync mode. */
const char* syncModeName(RerovevTransportSync::Mode mode);

} // namespace kirvo
