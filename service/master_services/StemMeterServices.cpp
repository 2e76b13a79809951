// The stem and group meters behind the programme services: feeding them from packet uploads and
// group reads, the readability rule, resets and pruning.

#include <new>
#include <optional>

#include "master_services/LentMetering.h"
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
    // An empty timecode is the answer whenever the members cannot vouch for a common one,
    // beginning with a window that has no host range.
    if (!window.hostMapped) return {};
    const SourceTimecode* first = nullptr;
    for (const std::string& id : group.memberIds) {
        const auto it = state.sourceTimecode.find(id);
        // One member without a timecode or a host mapping is enough to leave the whole group
        // without.
        if (it == state.sourceTimecode.end() || !it->second.hostMapping) return {};
        const SourceHostMapping& mapping = *it->second.hostMapping;
        // The mapping must span the whole window: 100 to 200 covers 120 to 180 but not 150 to 210.
        if (mapping.mappingStartHost > window.hostStart || mapping.hostEnd < window.hostEnd) return {};
        // The first member sets the reference; the others must match its text and frame rate base.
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
    // Must run before recordMeter and before groupClock is replaced, because it compares the
    // meter's previous state with the new window. A meter without a core has no measurement to
    // contradict, so only a pending reset speaks against it.
    if (!m.core) return !m.resetRequested;
    const bool sameGeneration = m.generation == static_cast<std::int32_t>(window.generation);
    if (!m.resetRequested) {
        if (!sameGeneration) return true;
        // Within one generation, a changed member epoch ends the attestation.
        if (clock.memberEpoch != m.groupClock.memberEpoch) return false;
        if (window.continuityEpoch != m.continuityEpoch) {
            // Taken over here so that the meter already carries the window's epoch when
            // recordMeter runs.
            m.continuityEpoch = window.continuityEpoch;
            // A new host run continues the measurement without a gap.
            if (clock.hostEpoch != m.groupClock.hostEpoch) m.sampleEnd = window.sampleStart;
        }
        return true;
    }
    // A pending reset keeps the attestation only if this read crossed the reset with generation,
    // labels and rate unchanged, and the meter's end lies inside the window. For a window from
    // 1,000 to 2,000 an end of 1,500 qualifies, 900 or 2,100 does not.
    const bool crossed = clock.resetCrossed && sameGeneration && m.labels == window.labels &&
                         m.core->sampleRate() == window.sampleRate && m.sampleEnd >= window.sampleStart &&
                         m.sampleEnd <= window.sampleEnd;
    if (crossed) m.continuityEpoch = window.continuityEpoch;
    return crossed;
}

// Whether a group read continues its meter exactly: same room, generation, epochs, rate and labels,
// starting at the meter's end and adding frames. Then the group rules change nothing and the meter
// is neither rebuilt nor marked with a gap, so only the core's run remains to be done.
bool continuesExactly(const StemMeter& m, const std::string& room, const AnalysisSnapshot& window,
                      const RerovevSharedPCM::GroupClock& clock) {
    // The window must add at least one frame, and a meter already lent out does not qualify. The
    // host epoch is not compared, as judgeGroupRead looks at it only when the continuity epoch
    // differs.
    return m.core && !m.resetRequested && !(m.run && m.run->lent) && m.room == room &&
           m.generation == static_cast<std::int32_t>(window.generation) &&
           m.continuityEpoch == window.continuityEpoch && clock.memberEpoch == m.groupClock.memberEpoch &&
           m.core->sampleRate() == window.sampleRate && m.labels == window.labels &&
           window.sampleStart == m.sampleEnd && window.sampleEnd > m.sampleEnd;
}

} // namespace

// Prepares a stem's meter for an uploaded packet and hands back the measuring still to be done.
// Null means there is nothing to run: no matching source, no packet, a refusal by prepareMeter or
// no memory.
std::unique_ptr<LentMetering> MasterProgrammeServices::meterStemPacket_(RoomState& state, const std::string& sourceId,
                                                                        const std::string& connection,
                                                                        const AnalysisSnapshot* packet,
                                                                        const RerovevHostTimecode& timecode,
                                                                        std::int64_t now) {
    const RerovevRoomAuthority::Source* source = nullptr;
    // The source has to be active as a stem on this very connection, so an upload over another
    // connection cannot feed its meter.
    for (const auto& s : state.authority.sources())
        if (s.id == sourceId && s.active && s.connection == connection &&
            s.effectiveRole == RerovevRoomAuthority::Role::Stem)
            source = &s;
    if (!source) return nullptr;
    pruneStemMeters_(state);
    // No packet ends the measurement; the next one starts with a new meter.
    if (!packet) {
        stemMeters_.erase(sourceId);
        return nullptr;
    }
    try {
        StemMeter& m = stemMeters_[sourceId];
        if (!prepareMeter(m, connection, source->roomId, *packet, false, timecode,
                          continuousRoom(state, source->roomId), state.nextStemSession))
            return nullptr;
        return std::make_unique<LentMetering>(stemMeters_, sourceId, m, now);
    } catch (const std::bad_alloc&) {
        // Preparation may have stopped halfway, so the meter is dropped instead of being kept in a
        // mixed state.
        stemMeters_.erase(sourceId);
    }
    return nullptr;
}

// Feeds the first group that lists the source as a member; a source outside all groups gives null.
std::unique_ptr<LentMetering> MasterProgrammeServices::feedGroupMeter_(RoomState& state, const std::string& sourceId,
                                                                       std::int32_t frames, std::int64_t now) {
    pruneGroupMeters(groupMeters_, state.authority.groups());
    for (const auto& g : state.authority.groups())
        for (const std::string& member : g.memberIds)
            if (member == sourceId) return feedGroup_(state, g, frames, now);
    return nullptr;
}

// Makes up for a feed that feedGroup_ put off while the group's window was lent. Without such an
// entry it does nothing.
std::unique_ptr<LentMetering> MasterProgrammeServices::catchUpGroupMeter_(RoomState& state, const std::string& groupId,
                                                                          bool lend) {
    const auto behind = groupFeedsBehind_.find(groupId);
    if (behind == groupFeedsBehind_.end()) return nullptr;
    // Copied out first, since the erase below invalidates the iterator. The entry goes before
    // feeding because feedGroup_ may put the feed off again.
    const std::int32_t frames = behind->second;
    groupFeedsBehind_.erase(behind);
    pruneGroupMeters(groupMeters_, state.authority.groups());
    for (const auto& g : state.authority.groups())
        if (g.id == groupId) return feedGroup_(state, g, frames, state.clock(), lend);
    return nullptr;
}

// Reads the group's new frames and takes one of two ways. An exact continuation may be lent out,
// its measuring left to the returned object; anything else is measured here by recordMeter and
// returns null.
std::unique_ptr<LentMetering> MasterProgrammeServices::feedGroup_(RoomState& state,
                                                                  const RerovevRoomAuthority::Group& group,
                                                                  std::int32_t frames, std::int64_t now, bool lend) {
    const std::string groupId = group.id;
    const auto found = groupMeters_.find(groupId);
    // One loan per meter at a time. A later put-off overwrites the earlier frame count, which
    // loses nothing for a continuing meter, as its next read starts at its own end.
    if (found != groupMeters_.end() && found->second.run && found->second.run->lent) {
        // The lent window's upload feeds the group again once it published, these frames with it.
        groupFeedsBehind_[groupId] = frames;
        return nullptr;
    }
    groupFeedsBehind_.erase(groupId);
    std::optional<RerovevSharedPCM::Cursor> cursor;
    // A meter in good standing resumes where it stopped, with a fixed frame count in place of the
    // caller's. A new meter, or one awaiting a reset, reads without a cursor and with the count
    // passed in.
    if (found != groupMeters_.end() && !found->second.resetRequested) {
        const StemMeter& m = found->second;
        cursor = RerovevSharedPCM::Cursor{static_cast<std::uint32_t>(m.generation), m.continuityEpoch, m.sampleEnd};
        frames = 16384;
    }
    try {
        auto window = std::make_unique<AnalysisSnapshot>();
        RerovevSharedPCM::GroupClock clock{};
        // A failed read leaves an existing meter as it was and creates none, since the map entry
        // is made further down.
        if (!state.sharedPCM.takeGroup(state.authority, groupId, *window, frames, now, true, cursor, &clock, 0))
            return nullptr;
        const bool severalMembers = group.memberIds.size() > 1;
        const RerovevHostTimecode timecode = groupTimecode(state, group, *window);
        const bool continuous = continuousRoom(state, group.roomId);
        if (lend && found != groupMeters_.end() && continuesExactly(found->second, group.roomId, *window, clock)) {
            StemMeter& m = found->second;
            if (!prepareMeter(m, groupId, group.roomId, *window, severalMembers, timecode, continuous,
                              state.nextStemSession))
                return nullptr;
            // The window moves into the loan because the measuring still needs its samples after
            // this function returns.
            return std::make_unique<LentMetering>(groupMeters_, groupId, m, now, std::move(window), clock);
        }
        StemMeter& m = groupMeters_[groupId];
        // The verdict is formed on the old state and applied after recordMeter, so it holds over
        // whatever that call leaves in the flag.
        const bool attested = judgeGroupRead(m, *window, clock);
        recordMeter(m, groupId, group.roomId, *window, severalMembers, timecode, continuous, state.nextStemSession,
                    now);
        if (!attested) m.plainRmsAttested = false;
        // Stored last: the next read is judged against the clock of this one.
        m.groupClock = clock;
    } catch (const std::bad_alloc&) {
        groupMeters_.erase(groupId);
    }
    return nullptr;
}

// Decides whether a meter may be read now and returns null if not. The pointer leads into the map,
// so it is good only until the meter is erased and should be used at once.
StemMeter* MasterProgrammeServices::availableStemMeter(RoomState& state, const std::string& id, bool group) {
    if (group) {
        pruneGroupMeters(groupMeters_, state.authority.groups());
    } else {
        pruneStemMeters_(state);
    }
    auto& meters = group ? groupMeters_ : stemMeters_;
    const auto it = meters.find(id);
    if (it == meters.end()) return nullptr;
    StemMeter& m = it->second;
    const std::int64_t now = state.clock();
    // A meter with a pending reset still holds the old measurement, and one not updated for
    // kReadableNs no longer speaks for the present.
    if (m.resetRequested || now - m.updated > StemMeter::kReadableNs) return nullptr;
    if (!group) return &m;
    try {
        AnalysisSnapshot one;
        // Reads a single frame without a cursor, just to learn where the group stands now.
        if (!state.sharedPCM.takeGroup(state.authority, id, one, 1, now, false, std::nullopt, nullptr, 0))
            return nullptr;
        // A lent window continued the meter exactly, and its upload feeds whatever the group did
        // since: until that publishes, the meter answers as it was before the window.
        if (m.run && m.run->lent) return &m;
        // The meter must have reached exactly that point: with the group at sample 4,800, a meter
        // ending at 4,320 is not readable.
        if (static_cast<std::int32_t>(one.generation) != m.generation || one.continuityEpoch != m.continuityEpoch ||
            one.sampleEnd != m.sampleEnd)
            return nullptr;
    } catch (const std::bad_alloc&) {
        // Without memory for the check the meter counts as unreadable, but it is kept.
        return nullptr;
    }
    return &m;
}

// `serial` is left untouched when the result is false.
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

void MasterProgrammeServices::pruneStemMeters_(RoomState& state) {
    // Sources need pruning only after the authority has changed, so an equal revision skips the
    // work. Groups have no such shortcut and are pruned on each call.
    if (stemMetersPrunedAt_ == state.authority.revision()) return;
    pruneStemMeters(stemMeters_, state.authority.sources());
    stemMetersPrunedAt_ = state.authority.revision();
}

void MasterProgrammeServices::pruneMeters(RoomState& state) {
    pruneStemMeters_(state);
    pruneGroupMeters(groupMeters_, state.authority.groups());
    // Runs after the group meters were pruned, so that frame counts put off for a vanished meter
    // go with it.
    std::erase_if(groupFeedsBehind_, [this](const auto& entry) { return groupMeters_.count(entry.first) == 0; });
}

} // namespace kirvo
