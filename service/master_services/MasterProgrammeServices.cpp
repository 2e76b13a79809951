/*
 * Connects room events to one master programme and to the meters kept per stem and group. Before a
 * master packet is metered, recovery is tried and the pause rule set from the room's sync mode.
 * Master packets are then ingested at once, while other packets may come back as deferred work
 * that is run and then published. The programme and the meter maps are shared state, used under
 * the room's authority mutex.
 */
#include "master_services/MasterProgrammeServices.h"

#include <new>

#include "master_services/LentMetering.h"
#include "warden/RoomState.h"

namespace kirvo {

void MasterProgrammeServices::sync(RoomState& state) {
    programme_.sync(state.authority);
}

void MasterProgrammeServices::resetRoom(RoomState& state, const std::string& id) {
    programme_.resetRoom(state.authority, id);
}

MasterIdentity MasterProgrammeServices::masterIdentity(const RoomState&) const {
    const RerovevMasterProgramme::View& view = programme_.view;
    MasterIdentity identity;
    identity.sourceId = view.sourceId;
    identity.sessionSerial = view.sessionSerial;
    // The view's generation is tested before the cast because a negative value would wrap: -1
    // would become 18446744073709551615 instead of 0.
    identity.generation = view.generation > 0 ? static_cast<std::uint64_t>(view.generation) : 0;
    // An unmeasured programme still counts as resettable after a heal clock edit, unless
    // healWithoutClockEdit is set.
    identity.resettable = view.measured || (programme_.healClockEdited && !programme_.healWithoutClockEdit);
    return identity;
}

void MasterProgrammeServices::beforeMasterPacket(RoomState& state, const std::string& sourceId,
                                                 const AnalysisSnapshot&) {
    recoverLocked_(state, sourceId);
    std::string room;
    for (const auto& s : state.authority.sources())
        if (s.id == sourceId) room = s.roomId;
    // An unknown source leaves the room id empty, and the mode is then looked up for that empty
    // id.
    programme_.pauseWhenStopped = state.syncMode(room) != RerovevTransportSync::Mode::Continuous;
}

void MasterProgrammeServices::meterPacket(RoomState& state, const std::string& sourceId, const std::string& connection,
                                          bool master, bool followsStem, const AnalysisSnapshot* packet,
                                          const RerovevHostTimecode& timecode) {
    // A true result from publishLocked means more work was taken on, so run and publish repeat
    // until it returns false.
    if (const auto deferred = meterPacketDeferred(state, sourceId, connection, master, followsStem, packet, timecode))
        do deferred->run();
        while (deferred->publishLocked(state));
}

std::unique_ptr<ProgrammeServices::DeferredMetering>
MasterProgrammeServices::meterPacketDeferred(RoomState& state, const std::string& sourceId,
                                             const std::string& connection, bool master, bool followsStem,
                                             const AnalysisSnapshot* packet, const RerovevHostTimecode& timecode) {
    if (!master) {
        const std::int64_t now = state.clock();
        auto stem = meterStemPacket_(state, sourceId, connection, packet, timecode, now);
        // Without a packet there is no frame count to feed the group, yet the stem call above
        // still receives the null.
        auto group = packet ? feedGroupMeter_(state, sourceId, packet->actualFrames, now) : nullptr;
        if (!stem && !group) return nullptr;
        return std::make_unique<UploadMetering>(*this, std::move(stem), std::move(group));
    }
    // Erased before the null check, so a source that became master loses its stem meter even when
    // its packet is missing.
    stemMeters_.erase(sourceId);
    if (!packet) {
        programme_.clear();
        return nullptr;
    }
    try {
        programme_.ingest(state.authority, sourceId, connection, *packet, timecode, followsStem);
    } catch (const std::bad_alloc&) {
        // Running out of memory drops the whole programme rather than keeping a partly ingested
        // packet, and the caller sees no exception.
        programme_.clear();
    }
    return nullptr;
}

} // namespace kirvo
