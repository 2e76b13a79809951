// The stem and group meters behind the programme services: feeding them from packet uploads and
// group reads, the readability rule, resets and pruning.

#include <new>
#include <optional>

#include "master_services/MasterProgrammeServices.h"
#include "warden/RoomState.h"

namespace kirvo {
namespace {

bool continuousRoom(const RoomState& state, const std::string& room) {
    return state.syncMode(room) == RerovevTransportSync::Mode::Continuous;
}

// The members' shared timecode when every member's host mapping covers the window's host range.
RerovevHostTimecode groupTimecode(const RoomState& state, const RerovevRoomAuthority::Group& group,
                                  const AnalysisSnapshot& window) {
    if (!window.hostMapped) return {};
    const SourceTimecode* first = nullptr;
    for (const std::string& id : group.memberIds) {
        const auto it = state.sourceTimecode.find(id);
        if (it == state.sourceTimecode.end() || !it->second.hostMapping) return {};
        const SourceHostMapping& mapping = *it->second.hostMapping;
        if (mapping.mappingStartHost > window.hostStart || mapping.hostEnd < window.hostEnd) return {};
        if (!first) {
            first = &it->second;
        } else if (it->second.text != first->text ||
                   it->second.hostTimecode().frameRateBase != first->hostTimecode().frameRateBase) {
            return {};
        }
    }
    return first ? first->hostTimecode() : RerovevHostTimecode{};
}

// Whether a group meter's plain RMS stays attested over this read; may take over the group epoch.
bool judgeGroupRead(StemMeter& m, const AnalysisSnapshot& window, const RerovevSharedPCM::GroupClock& clock) {
    if (!m.core) return !m.resetRequested;
    const bool sameGeneration = m.generation == static_cast<std::int32_t>(window.generation);
    if (!m.resetRequested) {
        if (!sameGeneration) return true;
        if (clock.memberEpoch != m.groupClock.memberEpoch) return false;
        if (window.continuityEpoch != m.continuityEpoch) {
            m.continuityEpoch = window.continuityEpoch;
            // A new host run continues the measurement without a gap.
            if (clock.hostEpoch != m.groupClock.hostEpoch) m.sampleEnd = window.sampleStart;
        }
        return true;
    }
    const bool crossed = clock.resetCrossed && sameGeneration && m.labels == window.labels &&
                         m.core->sampleRate() == window.sampleRate && m.sampleEnd >= window.sampleStart &&
                         m.sampleEnd <= window.sampleEnd;
    if (crossed) m.continuityEpoch = window.continuityEpoch;
    return crossed;
}

// A stem packet's core run, lent out of its meter. The meter may be dropped or rebuilt while the
// core runs: its result is then dropped too, as if the meter had gone right after the upload.
class StemMetering final : public ProgrammeServices::DeferredMetering {
public:
    StemMetering(std::map<std::string, StemMeter>& meters, std::string sourceId, const StemMeter& meter,
                 std::int64_t now)
        : meters_(meters), sourceId_(std::move(sourceId)), core_(meter.core), run_(meter.run), now_(now) {}

    void run() noexcept override { runMeter(*core_, *run_); }

    void publishLocked(RoomState&) override {
        const auto it = meters_.find(sourceId_);
        if (it == meters_.end() || it->second.run != run_) {
            run_->lent = false;
            return;
        }
        try {
            publishMeter(it->second, *run_, now_);
        } catch (const std::bad_alloc&) {
            meters_.erase(it);
        }
    }

private:
    std::map<std::string, StemMeter>& meters_;
    const std::string sourceId_;
    const std::shared_ptr<MeterCore> core_;
    const std::shared_ptr<StemMeterRun> run_;
    const std::int64_t now_;
};

} // namespace

std::unique_ptr<ProgrammeServices::DeferredMetering>
MasterProgrammeServices::meterStemPacket_(RoomState& state, const std::string& sourceId, const std::string& connection,
                                          const AnalysisSnapshot* packet, const RerovevHostTimecode& timecode,
                                          std::int64_t now) {
    const RerovevRoomAuthority::Source* source = nullptr;
    for (const auto& s : state.authority.sources())
        if (s.id == sourceId && s.active && s.connection == connection &&
            s.effectiveRole == RerovevRoomAuthority::Role::Stem)
            source = &s;
    if (!source) return nullptr;
    pruneStemMeters(stemMeters_, state.authority.sources());
    if (!packet) {
        stemMeters_.erase(sourceId);
        return nullptr;
    }
    try {
        StemMeter& m = stemMeters_[sourceId];
        if (!prepareMeter(m, connection, source->roomId, *packet, false, timecode,
                          continuousRoom(state, source->roomId), state.nextStemSession))
            return nullptr;
        return std::make_unique<StemMetering>(stemMeters_, sourceId, m, now);
    } catch (const std::bad_alloc&) {
        stemMeters_.erase(sourceId);
    }
    return nullptr;
}

void MasterProgrammeServices::feedGroupMeter_(RoomState& state, const std::string& sourceId, std::int32_t frames,
                                              std::int64_t now) {
    pruneGroupMeters(groupMeters_, state.authority.groups());
    const RerovevRoomAuthority::Group* group = nullptr;
    for (const auto& g : state.authority.groups()) {
        for (const std::string& member : g.memberIds)
            if (member == sourceId) group = &g;
        if (group) break;
    }
    if (!group) return;
    const std::string groupId = group->id;
    std::optional<RerovevSharedPCM::Cursor> cursor;
    if (const auto it = groupMeters_.find(groupId); it != groupMeters_.end() && !it->second.resetRequested) {
        const StemMeter& m = it->second;
        cursor = RerovevSharedPCM::Cursor{static_cast<std::uint32_t>(m.generation), m.continuityEpoch, m.sampleEnd};
        frames = 16384;
    }
    try {
        AnalysisSnapshot window;
        RerovevSharedPCM::GroupClock clock{};
        if (!state.sharedPCM.takeGroup(state.authority, groupId, window, frames, now, true, cursor, &clock, 0)) return;
        StemMeter& m = groupMeters_[groupId];
        const bool attested = judgeGroupRead(m, window, clock);
        recordMeter(m, groupId, group->roomId, window, group->memberIds.size() > 1,
                    groupTimecode(state, *group, window), continuousRoom(state, group->roomId), state.nextStemSession,
                    now);
        if (!attested) m.plainRmsAttested = false;
        m.groupClock = clock;
    } catch (const std::bad_alloc&) {
        groupMeters_.erase(groupId);
    }
}

StemMeter* MasterProgrammeServices::availableStemMeter(RoomState& state, const std::string& id, bool group) {
    if (group) {
        pruneGroupMeters(groupMeters_, state.authority.groups());
    } else {
        pruneStemMeters(stemMeters_, state.authority.sources());
    }
    auto& meters = group ? groupMeters_ : stemMeters_;
    const auto it = meters.find(id);
    if (it == meters.end()) return nullptr;
    StemMeter& m = it->second;
    const std::int64_t now = state.clock();
    if (m.resetRequested || now - m.updated > StemMeter::kReadableNs) return nullptr;
    if (!group) return &m;
    try {
        AnalysisSnapshot one;
        if (!state.sharedPCM.takeGroup(state.authority, id, one, 1, now, false, std::nullopt, nullptr, 0))
            return nullptr;
        if (static_cast<std::int32_t>(one.generation) != m.generation || one.continuityEpoch != m.continuityEpoch ||
            one.sampleEnd != m.sampleEnd)
            return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &m;
}

bool MasterProgrammeServices::availableMeterSerial(RoomState& state, const std::string& id, bool group,
                                                   std::uint64_t& serial) {
    const StemMeter* m = availableStemMeter(state, id, group);
    if (!m) return false;
    serial = m->sessionSerial;
    return true;
}

void MasterProgrammeServices::markMetersForReset(RoomState&, const std::string& roomId) {
    for (auto* meters : {&stemMeters_, &groupMeters_})
        for (auto& [id, m] : *meters)
            if (m.room == roomId) m.resetRequested = true;
}

void MasterProgrammeServices::pruneMeters(RoomState& state) {
    pruneStemMeters(stemMeters_, state.authority.sources());
    pruneGroupMeters(groupMeters_, state.authority.groups());
}

} // namespace kirvo
