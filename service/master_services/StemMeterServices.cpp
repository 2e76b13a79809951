// The stem and group meters behind the programme services: feeding them from packet uploads and
// group reads, the readability rule, resets and pruning.

#include <new>
#include <optional>

#include "master_services/MasterProgrammeServices.h"
#include "warden/HoldTiming.h"
#include "warden/RoomState.h"

namespace kirvo {
namespace {

// The group that `sourceId` is a member of, or null.
const RerovevRoomAuthority::Group* memberGroup(const RerovevRoomAuthority& authority, const std::string& sourceId) {
    for (const auto& g : authority.groups())
        for (const std::string& member : g.memberIds)
            if (member == sourceId) return &g;
    return nullptr;
}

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

struct MasterProgrammeServices::GroupRun {
    std::string groupId;
    std::int64_t now = 0;
    AnalysisSnapshot window; ///< the lent run points at it: a prepared run never moves
    RerovevSharedPCM::GroupClock clock{};
    bool attested = true;
    std::shared_ptr<MeterCore> core;
    std::shared_ptr<StemMeterRun> run;
};

/// A stem packet's metering off the mutex: its stem core run (when it has one), then, in its turn
/// of the group, the group window's read and core run. Published together; the turn ends then, or
/// when the work is dropped unpublished (after waiting for it, so that the order holds).
class MasterProgrammeServices::GroupMetering final : public ProgrammeServices::DeferredMetering {
public:
    GroupMetering(MasterProgrammeServices& services, RoomState& state, std::unique_ptr<DeferredMetering> stem,
                  std::string sourceId, std::int32_t frames)
        : services_(services), state_(state), stem_(std::move(stem)), sourceId_(std::move(sourceId)), frames_(frames) {}
    ~GroupMetering() override {
        if (!turn_) return;
        services_.groupTurns_.wait(group_.groupId, ticket_);
        services_.groupTurns_.done(group_.groupId, ticket_);
    }

    /** Under the mutex: takes the group's next turn; false (and no group part) without one. */
    bool takeTurn(const std::string& groupId) {
        try {
            group_.groupId = groupId;
            ticket_ = services_.groupTurns_.take(groupId);
            turn_ = true;
        } catch (const std::bad_alloc&) {
            turn_ = false;
        }
        return turn_;
    }

    void run() noexcept override {
        if (stem_) stem_->run();
        if (!turn_) return;
        services_.groupTurns_.wait(group_.groupId, ticket_);
        {
            const HoldSite hold("B (group prepare)");
            std::lock_guard lock(state_.authorityMutex);
            group_.now = state_.clock();
            lent_ = services_.prepareGroupRun_(state_, sourceId_, frames_, group_);
        }
        if (!lent_) return;
        if (services_.beforeGroupRun) services_.beforeGroupRun();
        runMeter(*group_.core, *group_.run);
    }

    void publishLocked(RoomState& state) override {
        if (stem_) stem_->publishLocked(state);
        if (!turn_) return;
        if (lent_) services_.publishGroupRun_(group_);
        lent_ = false;
        // Not yet this upload's turn (published without its run): the destructor waits for it.
        if (services_.groupTurns_.done(group_.groupId, ticket_)) turn_ = false;
    }

private:
    MasterProgrammeServices& services_;
    RoomState& state_;
    const std::unique_ptr<DeferredMetering> stem_;
    const std::string sourceId_;
    const std::int32_t frames_;
    GroupRun group_;
    std::uint64_t ticket_ = 0;
    bool turn_ = false;
    bool lent_ = false;
};

std::unique_ptr<ProgrammeServices::DeferredMetering>
MasterProgrammeServices::meterPacketDeferred(RoomState& state, const std::string& sourceId,
                                             const std::string& connection, bool master, bool followsStem,
                                             const AnalysisSnapshot* packet, const RerovevHostTimecode& timecode) {
    if (master) {
        meterMasterPacket_(state, sourceId, connection, followsStem, packet, timecode);
        return nullptr;
    }
    std::unique_ptr<DeferredMetering> stem =
        meterStemPacket_(state, sourceId, connection, packet, timecode, state.clock());
    const RerovevRoomAuthority::Group* group = packet ? memberGroup(state.authority, sourceId) : nullptr;
    if (!group) return stem;
    std::unique_ptr<GroupMetering> metering;
    try {
        metering = std::make_unique<GroupMetering>(*this, state, std::move(stem), sourceId, packet->actualFrames);
    } catch (const std::bad_alloc&) {
        return stem; // not moved: the allocation failed first; only this window's group part is lost
    }
    metering->takeTurn(group->id);
    return metering;
}

bool MasterProgrammeServices::prepareGroupRun_(RoomState& state, const std::string& sourceId, std::int32_t frames,
                                               GroupRun& g) {
    pruneGroupMeters(groupMeters_, state.authority.groups());
    const RerovevRoomAuthority::Group* group = memberGroup(state.authority, sourceId);
    if (!group || (!g.groupId.empty() && group->id != g.groupId)) return false;
    g.groupId = group->id;
    std::optional<RerovevSharedPCM::Cursor> cursor;
    if (const auto it = groupMeters_.find(g.groupId); it != groupMeters_.end() && !it->second.resetRequested) {
        const StemMeter& m = it->second;
        cursor = RerovevSharedPCM::Cursor{static_cast<std::uint32_t>(m.generation), m.continuityEpoch, m.sampleEnd};
        frames = 16384;
    }
    try {
        if (!state.sharedPCM.takeGroup(state.authority, g.groupId, g.window, frames, g.now, true, cursor, &g.clock, 0))
            return false;
        StemMeter& m = groupMeters_[g.groupId];
        g.attested = judgeGroupRead(m, g.window, g.clock);
        if (prepareMeter(m, g.groupId, group->roomId, g.window, group->memberIds.size() > 1,
                         groupTimecode(state, *group, g.window), continuousRoom(state, group->roomId),
                         state.nextStemSession)) {
            g.core = m.core;
            g.run = m.run;
            return true;
        }
        if (!g.attested) m.plainRmsAttested = false;
        m.groupClock = g.clock;
    } catch (const std::bad_alloc&) {
        groupMeters_.erase(g.groupId);
    }
    return false;
}

void MasterProgrammeServices::publishGroupRun_(GroupRun& g) {
    const auto it = groupMeters_.find(g.groupId);
    if (it == groupMeters_.end() || it->second.run != g.run) {
        g.run->lent = false;
        return;
    }
    StemMeter& m = it->second;
    try {
        publishMeter(m, *g.run, g.now);
    } catch (const std::bad_alloc&) {
        groupMeters_.erase(it);
        return;
    }
    if (!g.attested) m.plainRmsAttested = false;
    m.groupClock = g.clock;
}

void MasterProgrammeServices::feedGroupMeter_(RoomState& state, const std::string& sourceId, std::int32_t frames,
                                              std::int64_t now) {
    GroupRun g;
    g.now = now;
    if (!prepareGroupRun_(state, sourceId, frames, g)) return;
    runMeter(*g.core, *g.run);
    publishGroupRun_(g);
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
