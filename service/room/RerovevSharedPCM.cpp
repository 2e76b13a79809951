/*
 * Keeps one window of recent audio for each publishing source, together with the markers that show
 * where a run was broken. `publish` checks a packet against the source's registered format, then
 * appends it to the window, starts a new window with it, or refuses it. `resetRoom` drops a room's
 * windows and leaves a floor for each, so that `publish` can turn away packets of the dropped run
 * that bring nothing new. `prune` follows the registry's revision and discards what belongs to
 * departed sources, groups and rooms. `append` and `slice` work on plain snapshots and leave the
 * stored records alone.
 */
#include "room/RerovevSharedPCM.h"

#include "room/SharedPcmDetail.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kirvo {

using namespace sharedpcm;

// The mask clears the sign bit, so the counter starts at 0 or above whatever the seed is.
RerovevSharedPCM::RerovevSharedPCM(std::uint32_t serialSeed)
    : nextSerial_(static_cast<std::int32_t>(serialSeed & 0x7FFFFFFFu)) {}

// Advances before returning, so the seed itself is not the first serial. Values run from 1 to the
// int32 maximum and then return to 1; 0 and negative numbers are not drawn. A seed of 0 gives 1
// first, and so does a seed of 0x7FFFFFFF.
std::int32_t RerovevSharedPCM::drawSerial_() {
    nextSerial_ = nextSerial_ == std::numeric_limits<std::int32_t>::max() ? 1 : nextSerial_ + 1;
    return nextSerial_;
}

// Wraps to 1 rather than 0, because `roomResetSerial` reports 0 for a room with no stored reset.
std::uint64_t RerovevSharedPCM::followingResetSerial(std::uint64_t serial) {
    return serial == std::numeric_limits<std::uint64_t>::max() ? 1 : serial + 1;
}

// The pointer leads into `records_`, so it must not be used after a `prune` or `resetRoom` that
// erases the entry.
const RerovevSharedPCM::Record* RerovevSharedPCM::record(const std::string& sourceId) const {
    const auto it = records_.find(sourceId);
    return it == records_.end() ? nullptr : &it->second;
}

const RerovevSharedPCM::ResetFloor* RerovevSharedPCM::resetFloor(const std::string& sourceId) const {
    const auto it = resetFloors_.find(sourceId);
    return it == resetFloors_.end() ? nullptr : &it->second;
}

const RerovevSharedPCM::GroupEpoch* RerovevSharedPCM::storedGroupEpoch(const std::string& groupId) const {
    const auto it = groupEpochs_.find(groupId);
    return it == groupEpochs_.end() ? nullptr : &it->second;
}

// The sign is tested before the cast, since a negative channel count would turn into a huge
// unsigned number.
bool RerovevSharedPCM::matchesSnapshot(const AnalysisSnapshot& snapshot, const Format& format) {
    return snapshot.channels >= 0 && static_cast<std::size_t>(snapshot.channels) == format.labels.size() &&
           snapshot.labels == format.labels && snapshot.sampleRate == format.sampleRate;
}

bool RerovevSharedPCM::matches(const Record& record, const Format& format) {
    return matchesSnapshot(record.window.fields(), format);
}

// The delay window is created on first request as a copy of the current window. From then on
// `publish` writes each accepted packet to both, until it drops the delay window.
RerovevSharedPCM::DelayWindow& RerovevSharedPCM::delayWindow(Record& record) {
    if (!record.delay) record.delay = std::make_unique<DelayWindow>(record.window.copy());
    return *record.delay;
}

std::vector<AnalysisClockRun> RerovevSharedPCM::joinedRuns(const std::vector<AnalysisClockRun>& oldRuns,
                                                           const std::vector<AnalysisClockRun>& newRuns,
                                                           std::int64_t keepFrom, std::int64_t oldEnd,
                                                           std::int64_t newEnd) {
    return joinRuns(oldRuns, newRuns, keepFrom, oldEnd, newEnd);
}

std::vector<AnalysisTimecodeRun> RerovevSharedPCM::joinedRuns(const std::vector<AnalysisTimecodeRun>& oldRuns,
                                                              const std::vector<AnalysisTimecodeRun>& newRuns,
                                                              std::int64_t keepFrom, std::int64_t oldEnd,
                                                              std::int64_t newEnd) {
    return joinRuns(oldRuns, newRuns, keepFrom, oldEnd, newEnd);
}

AnalysisSnapshot RerovevSharedPCM::append(const AnalysisSnapshot& oldWindow, const AnalysisSnapshot& packet) {
    // Counts only the frames beyond the old end. With an old end of 1000 and a packet covering 900
    // to 1156, 156 frames are new and the 100 overlapping ones are taken from the old window.
    const std::int64_t added = packet.sampleEnd - oldWindow.sampleEnd;
    // Without new frames, with a gap between the two, or with another channel count there is
    // nothing to join, so the packet is returned alone.
    if (added < 1 || added > packet.actualFrames || packet.channels != oldWindow.channels) return packet;
    const auto length = static_cast<std::int32_t>(std::min<std::int64_t>(oldWindow.actualFrames + added, windowFrames));
    const auto addedFrames = static_cast<std::int32_t>(added);
    // The number of old frames that still fit. Once the window is full, each append pushes out as
    // many of the oldest frames as it brings in.
    const std::int32_t kept = length - addedFrames;

    AnalysisSnapshot result = copyWithoutFrames(packet);
    result.requestedFrames = result.actualFrames = length;
    result.sampleStart = packet.sampleEnd - length;
    result.sampleEnd = packet.sampleEnd;

    const auto channels = static_cast<std::size_t>(std::max(packet.channels, 0));
    // Samples are planar: all frames of one channel, then all of the next. A channel therefore
    // starts at its index times the frame count, which differs between the old window, the packet
    // and the result.
    result.samples.resize(channels * static_cast<std::size_t>(length));
    for (std::size_t c = 0; c < channels; ++c) {
        const float* oldChannel = oldWindow.samples.data() + c * static_cast<std::size_t>(oldWindow.actualFrames);
        const float* newChannel = packet.samples.data() + c * static_cast<std::size_t>(packet.actualFrames);
        float* out = result.samples.data() + c * static_cast<std::size_t>(length);
        std::copy_n(oldChannel + (oldWindow.actualFrames - kept), kept, out);
        std::copy_n(newChannel + (packet.actualFrames - addedFrames), addedFrames, out + kept);
    }

    // Everything starts as unknown, so a side whose transport list does not have one entry per
    // frame leaves its part of the result marked unknown.
    result.transport.assign(static_cast<std::size_t>(length), kTransportUnknown);
    if (oldWindow.transport.size() == static_cast<std::size_t>(oldWindow.actualFrames))
        std::copy_n(oldWindow.transport.end() - kept, kept, result.transport.begin());
    if (packet.transport.size() == static_cast<std::size_t>(packet.actualFrames))
        std::copy_n(packet.transport.end() - addedFrames, addedFrames, result.transport.begin() + kept);

    result.clockRuns =
        joinRuns(oldWindow.clockRuns, packet.clockRuns, result.sampleStart, oldWindow.sampleEnd, packet.sampleEnd);
    result.timecodeRuns = joinRuns(oldWindow.timecodeRuns, packet.timecodeRuns, result.sampleStart, oldWindow.sampleEnd,
                                   packet.sampleEnd);
    // The mapped range must span the whole joined window, so its start is counted back from the
    // packet's host end. If that falls below the int64 range, the result is left unmapped.
    if (packet.hostMapped &&
        __builtin_sub_overflow(packet.hostEnd, static_cast<std::int64_t>(length), &result.hostStart)) {
        result.hostMapped = false;
        result.hostStart = result.hostEnd = 0;
    }
    return result;
}

bool RerovevSharedPCM::slice(const AnalysisSnapshot& window, std::int32_t offset, std::int32_t count,
                             AnalysisSnapshot& out) {
    // The sum is formed in 64 bits, so a large offset and count cannot overflow and slip past the
    // bound.
    if (offset < 0 || count < 1 || static_cast<std::int64_t>(offset) + count > window.actualFrames) return false;
    const auto channels = static_cast<std::size_t>(std::max(window.channels, 0));
    if (window.samples.size() != channels * static_cast<std::size_t>(window.actualFrames)) return false;

    AnalysisSnapshot result = copyWithoutFrames(window);
    result.requestedFrames = result.actualFrames = count;
    // Example: a window starting at 5000, cut with offset 100 and count 50, gives positions 5100
    // to 5150, end exclusive. The host range shifts by the same offset.
    result.sampleStart = window.sampleStart + offset;
    result.sampleEnd = result.sampleStart + count;
    result.clockRuns = clipRuns(window.clockRuns, result.sampleStart, result.sampleEnd);
    result.timecodeRuns = clipRuns(window.timecodeRuns, result.sampleStart, result.sampleEnd);
    if (window.hostMapped) {
        result.hostStart = window.hostStart + offset;
        result.hostEnd = result.hostStart + count;
    }
    result.samples.resize(channels * static_cast<std::size_t>(count));
    for (std::size_t c = 0; c < channels; ++c)
        std::copy_n(window.samples.data() + c * static_cast<std::size_t>(window.actualFrames) + offset, count,
                    result.samples.data() + c * static_cast<std::size_t>(count));
    if (window.transport.size() == static_cast<std::size_t>(window.actualFrames))
        result.transport.assign(window.transport.begin() + offset, window.transport.begin() + offset + count);
    // Assigned only after all reading is done, so `out` is untouched on failure and may even be
    // the same object as `window`.
    out = std::move(result);
    return true;
}

// Stricter than `publish`: the packet must start exactly at the window's end, whereas `publish`
// also continues with an overlapping one. The stored record must also have been a stem when it was
// last written.
bool RerovevSharedPCM::followsStem(const std::string& sourceId, const std::string& connection,
                                   const AnalysisSnapshot& packet) const {
    const auto it = records_.find(sourceId);
    if (it == records_.end()) return false;
    const Record& r = it->second;
    const AnalysisSnapshot& w = r.window.fields();
    return r.stem && r.connection == connection && w.sampleEnd == packet.sampleStart &&
           w.generation == packet.generation && w.continuityEpoch == packet.continuityEpoch &&
           w.sampleRate == packet.sampleRate && w.labels == packet.labels;
}

namespace {

// The packet shape every stored window relies on.
bool acceptableShape(const AnalysisSnapshot& p, const RerovevRoomAuthority::Format& format) {
    constexpr std::int64_t maxPosition = std::numeric_limits<std::int64_t>::max();
    if (!p.ready || p.discontinuity || static_cast<std::int32_t>(p.generation) < 1) return false;
    if (p.actualFrames < 1 || p.actualFrames > RerovevSharedPCM::maxPacketFrames || p.requestedFrames != p.actualFrames)
        return false;
    if (p.channels < 0 || static_cast<std::size_t>(p.channels) != format.labels.size()) return false;
    // The negated comparison also refuses a NaN rate, which is unequal to everything.
    if (p.labels != format.labels || !(p.sampleRate == format.sampleRate)) return false;
    if (p.availability.size() != format.labels.size()) return false;
    if (!std::all_of(p.availability.begin(), p.availability.end(), [](std::uint8_t a) { return a == 1; })) return false;
    // The copying code computes channel offsets from the frame count without further checks, so
    // the sample count has to be exact.
    if (p.samples.size() != static_cast<std::size_t>(p.channels) * static_cast<std::size_t>(p.actualFrames))
        return false;
    if (!allFinite(p.samples.data(), p.samples.size())) return false;
    // The first test keeps the addition in the second from overflowing. The host range below is
    // guarded in the same way, but only when the packet is mapped.
    if (p.sampleStart > maxPosition - p.actualFrames || p.sampleEnd != p.sampleStart + p.actualFrames) return false;
    if (p.hostMapped && (p.hostStart > maxPosition - p.actualFrames || p.hostEnd != p.hostStart + p.actualFrames))
        return false;
    return true;
}

} // namespace

// Moves the time forward only. This affects later packets, because `publish` does not continue a
// window with a `now` earlier than `updated`.
void RerovevSharedPCM::markFresh(const std::string& sourceId, const std::string& connection, TimePoint now) {
    const auto record = records_.find(sourceId);
    if (record != records_.end() && record->second.connection == connection && now > record->second.updated)
        record->second.updated = now;
}

bool RerovevSharedPCM::publish(const RerovevRoomAuthority& authority, const std::string& sourceId,
                               const std::string& connection, AnalysisSnapshot packet, TimePoint now) {
    const auto& sources = authority.sources();
    // Requires the id, the connection and the active flag together, so a packet from a replaced
    // connection is refused before it can touch the record.
    const auto source = std::find_if(sources.begin(), sources.end(), [&](const auto& s) {
        return s.id == sourceId && s.connection == connection && s.active;
    });
    if (source == sources.end() || !acceptableShape(packet, source->format)) return false;
    const bool isStem = source->effectiveRole == RerovevRoomAuthority::Role::Stem;

    // A floor left by a room reset is consumed by the first packet that passes it (or does not
    // belong to the dropped run); a packet wholly at or before it is refused.
    bool crossing = false;
    if (const auto floor = resetFloors_.find(sourceId); floor != resetFloors_.end()) {
        const ResetFloor& f = floor->second;
        // The floor applies only to the run that was dropped. A new connection, generation or
        // epoch may start at lower positions and must not be held back by it.
        const bool matched = f.connection == connection && f.generation == packet.generation &&
                             f.continuityEpoch == packet.continuityEpoch;
        // With a floor at 48000, a packet ending at 48000 is refused and the floor stays. One
        // covering 47900 to 48400 passes, is marked as crossing and uses the floor up.
        if (matched && f.sampleEnd >= packet.sampleEnd) return false;
        crossing = matched && packet.sampleStart <= f.sampleEnd;
        resetFloors_.erase(floor);
    }

    const auto existing = records_.find(sourceId);
    if (existing == records_.end() || existing->second.connection != connection) {
        // This may be an entry left by an earlier connection rather than a new one, so the fields
        // are overwritten and the old delay window is dropped.
        Record& fresh = records_[sourceId];
        fresh.connection = connection;
        fresh.updated = now;
        fresh.serial = drawSerial_();
        fresh.hostKnown = packet.hostMapped;
        fresh.hostFrom = packet.sampleStart;
        fresh.hostEnd = packet.hostEnd;
        // The first mapped packet counts as one break, so 0 means that no host mapping has been
        // seen on this record.
        fresh.hostBreaks = packet.hostMapped ? 1 : 0;
        fresh.stem = isStem;
        fresh.delay.reset();
        fresh.resetCrossed = crossing;
        // Comes last because the assignments above still read the packet that is moved away here.
        fresh.window.assign(std::move(packet));
        return true;
    }

    // Everything is decided before the record changes, which it does in place: a continuing
    // packet writes only its new frames.
    Record& record = existing->second;
    const AnalysisSnapshot& oldWindow = record.window.fields();
    const std::int64_t oldEnd = oldWindow.sampleEnd;
    const bool sameGeneration = oldWindow.generation == packet.generation;
    // Positions are compared only within one generation; a new generation may begin again at lower
    // ones.
    if (sameGeneration && oldEnd >= packet.sampleEnd) return false; // a repeat or a step back

    std::int64_t delta = 0, continuedHostEnd = 0;
    // The host timeline is continuous when it advanced by exactly as much as the sample positions.
    // With an old end of 1000 at host 5000, a packet ending at 1256 must have host end 5256. The
    // builtins turn an overflow into "not continuous".
    const bool hostContinuous = packet.hostMapped && record.hostKnown && sameGeneration && oldEnd >= 0 &&
                                !__builtin_sub_overflow(packet.sampleEnd, oldEnd, &delta) && delta > 0 &&
                                !__builtin_add_overflow(record.hostEnd, delta, &continuedHostEnd) &&
                                continuedHostEnd == packet.hostEnd;
    // An unmapped packet adds no break itself, but it clears `hostKnown`, so the next mapped
    // packet is counted as one.
    const std::int64_t hostBreaks = record.hostBreaks + ((packet.hostMapped && !hostContinuous) ? 1 : 0);

    // Appending needs the same channel layout; a packet of another layout starts a new run.
    const bool sameLayout = oldWindow.channels == packet.channels && oldWindow.labels == packet.labels &&
                            oldWindow.sampleRate == packet.sampleRate;
    const bool sameEpoch = oldWindow.continuityEpoch == packet.continuityEpoch;
    // Overlapping and adjacent packets continue the window, while a gap does not. With an old end
    // of 1000, a packet starting at 1000 or earlier is joined and one starting at 1001 begins a
    // new run.
    const bool continues = now >= record.updated && sameGeneration && sameEpoch && sameLayout &&
                           oldEnd >= packet.sampleStart && oldEnd < packet.sampleEnd;
    // The mark stays with a window for as long as it continues, and a new run takes over only the
    // packet's own result.
    const bool resetCrossed = continues ? (crossing || record.resetCrossed) : crossing;
    // Remembers where the unbroken host mapping began, which decides below whether the whole
    // window can be mapped.
    const std::int64_t hostFrom = continues && hostContinuous ? record.hostFrom : packet.sampleStart;
    // A continuing window starts at or before the old end; a new run starts at the packet.
    const bool keepSerial = sameGeneration && sameEpoch && sameLayout && (continues || oldEnd >= packet.sampleStart);

    // Must come before the packet is moved into the main window, because both windows take the
    // same frames. A source that became master or changed its format loses its delay window here.
    if (isStem && matches(record, source->format) && record.delay)
        record.delay->write(packet, continues);
    else
        record.delay.reset();

    // Copied now because the packet is moved from in the next step, while these values are still
    // needed afterwards.
    const bool hostMapped = packet.hostMapped;
    const std::int64_t packetHostEnd = packet.hostEnd;
    if (continues)
        record.window.append(std::move(packet));
    else
        record.window.assign(std::move(packet));
    if (continues) {
        const AnalysisSnapshot& w = record.window.fields();
        // A joined window is mapped only if the unbroken mapping reaches back to its first frame.
        // After a break inside the window it stays unmapped until the frames before the break have
        // been pushed out.
        if (hostMapped && hostFrom <= w.sampleStart)
            record.window.setHost(true, packetHostEnd - w.actualFrames, packetHostEnd);
        else
            record.window.setHost(false, 0, 0);
    }

    record.connection = connection;
    record.updated = now;
    // The serial survives as long as the new window still touches the old end in the same
    // generation, epoch and layout. A gap therefore shows up to readers as a new serial.
    if (!keepSerial) record.serial = drawSerial_();
    record.hostKnown = hostMapped;
    record.hostFrom = hostFrom;
    record.hostEnd = packetHostEnd;
    record.hostBreaks = hostBreaks;
    record.stem = isStem;
    record.resetCrossed = resetCrossed;
    return true;
}

void RerovevSharedPCM::prune(const RerovevRoomAuthority& authority) {
    // Equal revisions mean equal views, so there is nothing to discard and the scans below are
    // skipped.
    if (prunedAt_ == authority.revision()) return;
    prunedAt_ = authority.revision();
    const auto& sources = authority.sources();
    const auto activeOn = [&](const std::string& id, const std::string& connection) {
        return std::any_of(sources.begin(), sources.end(),
                           [&](const auto& s) { return s.active && s.id == id && s.connection == connection; });
    };
    // The connection is compared as well, so a source that reattached under the same id does not
    // inherit the window or the floor of its former connection.
    std::erase_if(records_, [&](const auto& entry) { return !activeOn(entry.first, entry.second.connection); });
    std::erase_if(resetFloors_, [&](const auto& entry) { return !activeOn(entry.first, entry.second.connection); });

    const auto& groups = authority.groups();
    std::erase_if(groupEpochs_, [&](const auto& entry) {
        return std::none_of(groups.begin(), groups.end(), [&](const auto& g) { return g.id == entry.first; });
    });
    // When the last active source leaves a room, its count is forgotten. The room then reads as 0
    // again, and its next reset gives 1.
    std::erase_if(roomResetSerials_, [&](const auto& entry) {
        return std::none_of(sources.begin(), sources.end(),
                            [&](const auto& s) { return s.active && s.roomId == entry.first; });
    });
}

// Accepts a source id or a group id and tries the sources first. Inactive sources and groups
// without online members do not select a room; the result is then empty, which callers take as
// "not found".
std::string RerovevSharedPCM::selectedRoom(const RerovevRoomAuthority& authority, const std::string& id) {
    for (const auto& source : authority.sources())
        if (source.active && source.id == id) return source.roomId;
    for (const auto& group : authority.groups())
        if (group.id == id && !group.onlineIds.empty()) return group.roomId;
    return {};
}

bool RerovevSharedPCM::resetRoom(const RerovevRoomAuthority& authority, const std::string& id) {
    const std::string room = selectedRoom(authority, id);
    if (room.empty()) return false;
    // Inactive sources are included, so a record that `prune` has not removed yet is dropped along
    // with the others.
    for (const auto& source : authority.sources()) {
        if (source.roomId != room) continue;
        const auto it = records_.find(source.id);
        if (it == records_.end()) continue;
        const AnalysisSnapshot& w = it->second.window.fields();
        // The floor is taken from the window, so it has to be stored before the record is erased.
        resetFloors_.insert_or_assign(source.id,
                                      ResetFloor{it->second.connection, w.generation, w.continuityEpoch, w.sampleEnd});
        records_.erase(it);
    }
    // The stored epochs of the room's groups go too, since they belong to the audio just dropped.
    for (const auto& group : authority.groups())
        if (group.roomId == room) groupEpochs_.erase(group.id);
    // A room without an entry starts from 0, so its first reset yields 1. The serial advances even
    // when no source had a record, so each successful call is visible to readers.
    auto& serial = roomResetSerials_[room];
    serial = followingResetSerial(serial);
    return true;
}

bool RerovevSharedPCM::roomResetSerial(const RerovevRoomAuthority& authority, const std::string& id,
                                       std::uint64_t& out) const {
    // If no room is selected the call fails and `out` keeps its value, which differs from a known
    // room without a stored reset, where it becomes 0.
    const std::string room = selectedRoom(authority, id);
    if (room.empty()) return false;
    const auto it = roomResetSerials_.find(room);
    out = it == roomResetSerials_.end() ? 0 : it->second;
    return true;
}

} // namespace kirvo
