/*
 * Serves readers from the stored records, either one source or a group summed on the host
 * timeline. Both reads check freshness, connection and format first, then work out the end of the
 * span, shrink the count by the reader's cursor, and cut the frames from the rolling window or,
 * with a delay, from the record's delay ring. A group read also compares its members' runs with
 * the stored epoch and reduces their clock and timecode runs to one that all share. Results are
 * built in locals and moved to the caller last, so a failed read leaves the output alone, though
 * it may already have created a delay ring or renewed an epoch.
 */
#include "room/RerovevSharedPCM.h"

#include "room/SharedPcmDetail.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kirvo {

using namespace sharedpcm;

namespace {

using Role = RerovevRoomAuthority::Role;

// Skips inactive entries with the same id and goes on looking. The pointer leads into `sources`,
// so that vector must outlive its use.
const RerovevRoomAuthority::Source* activeSource(const std::vector<RerovevRoomAuthority::Source>& sources,
                                                 const std::string& id) {
    for (const auto& source : sources)
        if (source.id == id && source.active) return &source;
    return nullptr;
}

// A record exactly 2 s old still counts, one nanosecond more does not, and a record stamped later
// than `now` is refused.
bool fresh(const RerovevSharedPCM::Record& record, std::int64_t now) {
    // Unsigned difference is exact when now >= updated, whatever the magnitudes.
    return now >= record.updated && static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(record.updated) <=
                                        static_cast<std::uint64_t>(RerovevSharedPCM::freshForNs);
}

bool validFrameCount(std::int32_t frames) {
    return frames >= 1 && frames <= RerovevSharedPCM::maxReadFrames;
}

// The group's clock (or timecode) candidate while members are read in order: the first member with
// a usable run sets it, every later one must agree; a member without one, or one that disagrees,
// leaves the group without a run.
template <typename Run>
struct Candidate {
    // Once set this stays set: later members return early in the add functions, so none can bring
    // a run back.
    bool failed = false;
    bool set = false;
    Run run{};

    // Keeps whatever run was gathered, as `result` ignores it once `failed` is set.
    void refuse() { failed = true; }
    std::vector<Run> result() const { return (!failed && set) ? std::vector<Run>{run} : std::vector<Run>{}; }
};

// The last run of `runs` ending exactly at `end`, or null.
template <typename Run>
const Run* lastRunEndingAt(const std::vector<Run>& runs, std::int64_t end) {
    // Searches from the back because runs are kept in time order, so a match normally sits at the
    // end.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        if (it->localEnd == end) return &*it;
    return nullptr;
}

// Moves the member's run from its own sample positions to the group's, where `start` corresponds
// to `read.sampleStart`, and only then compares it. Members that count samples from different
// origins can therefore still agree.
void addClock(Candidate<AnalysisClockRun>& candidate, const AnalysisSnapshot& read, std::int64_t start,
              std::int64_t end) {
    if (candidate.failed) return;
    // The run must reach the end of the read, because the group's run is declared to last until
    // `end`.
    const AnalysisClockRun* run = lastRunEndingAt(read.clockRuns, read.sampleEnd);
    // With a read starting at 22,176 and a group start of 522,176 the shift is 500,000, so a run
    // with origin 20,000 moves to origin 520,000. The overflow checks turn positions that cannot
    // be moved into a refusal.
    std::int64_t shift = 0, movedOrigin = 0, movedStart = 0;
    const bool usable = run != nullptr && read.sampleStart >= 0 && run->originSample >= 0 &&
                        run->originSample <= run->localStart && read.sampleStart <= run->localStart &&
                        run->localStart < read.sampleEnd && std::isfinite(run->seconds) &&
                        !__builtin_sub_overflow(start, read.sampleStart, &shift) &&
                        !__builtin_add_overflow(run->originSample, shift, &movedOrigin) && movedOrigin >= 0 &&
                        !__builtin_add_overflow(run->localStart, shift, &movedStart);
    if (!usable) return candidate.refuse();
    if (!candidate.set) {
        candidate.set = true;
        // The first member sets the values that the later ones must match exactly; `seconds` is
        // finite here, so the comparison below is never upset by a NaN.
        candidate.run = AnalysisClockRun{movedStart, end, movedOrigin, run->seconds, run->playing};
        return;
    }
    if (candidate.run.originSample != movedOrigin || candidate.run.seconds != run->seconds ||
        candidate.run.playing != run->playing)
        return candidate.refuse();
    // The shared run starts where the latest member's run starts. Each moved start lies before
    // `end`, so the run cannot become empty.
    candidate.run.localStart = std::max(candidate.run.localStart, movedStart);
}

// Same scheme as `addClock`, but there is no origin sample to move: members agree on the frame
// rate word and the edit origin.
void addTimecode(Candidate<AnalysisTimecodeRun>& candidate, const AnalysisSnapshot& read, std::int64_t start,
                 std::int64_t end) {
    if (candidate.failed) return;
    const AnalysisTimecodeRun* run = lastRunEndingAt(read.timecodeRuns, read.sampleEnd);
    // Bits from 11 upwards must be clear and the base rate must not be zero. The edit origin has
    // to be finite only when the word says that it is known.
    const bool usable = run != nullptr && run->localStart >= read.sampleStart && run->localStart < read.sampleEnd &&
                        (run->frameRateWord & kTimecodeBaseRateMask) != 0 && (run->frameRateWord >> 11) == 0 &&
                        ((run->frameRateWord & kTimecodeOriginKnownBit) == 0 || std::isfinite(run->editOriginSeconds));
    if (!usable) return candidate.refuse();
    // Cannot overflow: the offset is at least 0 and less than the length of the read, which equals
    // `end - start`.
    const std::int64_t movedStart = start + (run->localStart - read.sampleStart); // inside [start, end)
    if (!candidate.set) {
        candidate.set = true;
        candidate.run = AnalysisTimecodeRun{movedStart, end, run->frameRateWord, run->editOriginSeconds};
        return;
    }
    // The edit origins are compared even when the word marks them as unknown, and a NaN origin
    // equals nothing.
    if (candidate.run.frameRateWord != run->frameRateWord ||
        !(candidate.run.editOriginSeconds == run->editOriginSeconds))
        return candidate.refuse();
    candidate.run.localStart = std::max(candidate.run.localStart, movedStart);
}

} // namespace

bool RerovevSharedPCM::takeSource(const RerovevRoomAuthority& authority, const std::string& sourceId,
                                  AnalysisSnapshot& out, std::int32_t frames, TimePoint now, bool partial,
                                  std::optional<Cursor> cursor, std::int32_t delayMs) {
    // Limiting `frames` here also bounds `count` for the rest of the read, since later steps only
    // make it smaller.
    if (!validFrameCount(frames) || !validDelayMs(delayMs)) return false;
    const auto& sources = authority.sources();
    const auto* source = activeSource(sources, sourceId);
    if (source == nullptr) return false;
    const auto it = records_.find(sourceId);
    if (it == records_.end() || !fresh(it->second, now)) return false;
    Record& record = it->second;
    // A record may still stem from an earlier connection or format of the same source id; its
    // frames must not be served under the current registration.
    if (record.connection != source->connection || !matches(record, source->format)) return false;
    const AnalysisSnapshot& window = record.window.fields();

    const std::int32_t delayFrames = delayFramesFor(delayMs, window.sampleRate);
    std::int64_t oldest = window.sampleStart;
    if (delayMs > 0) {
        if (source->effectiveRole != Role::Stem) return false;
        // The ring can reach further back than the rolling window. At 48 kHz it holds 14,400 +
        // 16,384 = 30,784 frames, enough for the longest delay plus the largest read, against
        // 24,576 in the window.
        oldest = delayWindow(record).oldest();
    }
    std::int64_t end = 0;
    // The delay moves the end of the span back; nothing is readable when that end falls at or
    // before the oldest held frame.
    if (__builtin_sub_overflow(window.sampleEnd, delayFrames, &end) || end <= oldest) return false;
    const std::int64_t available = end - oldest;

    // With 700 frames available and 1,024 asked for, a partial read goes on with 700 and a full
    // one fails.
    std::int64_t count = frames;
    if (partial && available < frames) count = available;
    if (available < count) return false;
    // With `end` 50,000 and `count` 1,024, a cursor at 49,500 leaves 500 frames. A cursor at or
    // before 48,976 changes nothing: the reader gets the newest 1,024 and skips what lies between.
    // A cursor from another generation or serial is ignored, because its position belongs to a
    // different run.
    if (cursor && cursor->generation == window.generation &&
        cursor->epoch == static_cast<std::uint32_t>(record.serial) && cursor->end > end - count) {
        if (end <= cursor->end) return false; // nothing new
        count = end - cursor->end;
    }
    if (count <= 0) return false;

    AnalysisSnapshot result;
    const auto n = static_cast<std::int32_t>(count);
    if (delayMs > 0) {
        // `delayWindow` created the ring above, so the pointer is set. The range check upholds the
        // precondition of `read`.
        const DelayWindow& ring = *record.delay;
        if (end - count < ring.oldest() || end > ring.end()) return false;
        result = ring.read(window, end - count, n);
    } else if (!record.window.slice(window.actualFrames - n, n, result)) {
        return false;
    }

    std::int64_t hostEnd = 0, hostStart = 0;
    // The host position is given only when the host advanced without a break over all the returned
    // frames. It is counted back from the window's end: host end 100,000 with a delay of 4,800 and
    // 1,024 frames gives 94,176 to 95,200.
    if (record.hostKnown && record.hostFrom <= result.sampleStart &&
        !__builtin_sub_overflow(record.hostEnd, delayFrames, &hostEnd) &&
        !__builtin_sub_overflow(hostEnd, count, &hostStart)) {
        result.hostMapped = true;
        result.hostEnd = hostEnd;
        result.hostStart = hostStart;
    } else {
        result.hostMapped = false;
        result.hostStart = result.hostEnd = 0;
    }
    // Replaces the publisher's epoch by the record's serial, the value that a returning cursor is
    // compared with.
    result.continuityEpoch = static_cast<std::uint32_t>(record.serial);
    out = std::move(result);
    return true;
}

// Compares the runs with those stored at the last successful call and draws a new serial only when
// something differs, so unchanged members keep their cursors usable.
std::optional<RerovevSharedPCM::GroupEpoch> RerovevSharedPCM::groupEpoch(const RerovevRoomAuthority::Group& group,
                                                                         const std::vector<GroupMemberRun>& runs) {
    const auto stored = groupEpochs_.find(group.id);
    GroupEpoch next;
    next.groupGeneration = group.generation;
    next.runs = runs;

    // Runs are compared by index, so the same members in another order count as changed members.
    const bool comparable = stored != groupEpochs_.end() && stored->second.groupGeneration == group.generation &&
                            stored->second.runs.size() == runs.size();
    bool sameMembers = comparable;
    if (comparable) {
        const auto& old = stored->second.runs;
        if (old == runs) return stored->second;
        for (std::size_t i = 0; i < runs.size() && sameMembers; ++i)
            sameMembers = old[i].memberId == runs[i].memberId && old[i].serial == runs[i].serial;
    }
    if (sameMembers) {
        // Only host fields changed: the members must have broken their host positions together.
        const auto& old = stored->second;
        // `runs` is not empty here, as two empty lists would have compared equal above.
        const std::int64_t firstChange = runs.front().hostBreaks - old.runs.front().hostBreaks;
        // Break counts going from 2 and 5 to 3 and 6 changed together and pass. From 2 and 5 to 3
        // and 5 they did not, so the read is refused and the stored state stays, which lets a
        // later call pass once the second member has broken too.
        for (std::size_t i = 1; i < runs.size(); ++i)
            if (runs[i].hostBreaks - old.runs[i].hostBreaks != firstChange) return std::nullopt;
        const std::int32_t drawn = drawSerial_();
        next.epoch = drawn;
        next.memberEpoch = old.memberEpoch != 0 ? old.memberEpoch : drawn;
        // When only `hostFrom` moved and no break was counted, the host epoch survives although
        // the overall epoch is renewed.
        next.hostEpoch = (firstChange == 0 && old.hostEpoch != 0) ? old.hostEpoch : drawn;
    } else {
        next.epoch = next.memberEpoch = next.hostEpoch = drawSerial_();
    }
    groupEpochs_.insert_or_assign(group.id, next);
    return next;
}

bool RerovevSharedPCM::takeGroup(const RerovevRoomAuthority& authority, const std::string& groupId,
                                 AnalysisSnapshot& out, std::int32_t frames, TimePoint now, bool partial,
                                 std::optional<Cursor> cursor, GroupClock* clock, std::int32_t delayMs) {
    if (!validFrameCount(frames) || !validDelayMs(delayMs)) return false;
    const auto& groups = authority.groups();
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id == groupId; });
    if (group == groups.end() || group->onlineIds.empty()) return false;
    // Cursors and results carry only these low 32 bits, while `groupEpoch` compares the full
    // generation.
    const auto generation = static_cast<std::uint32_t>(group->generation);
    const Format format{group->sampleRate, group->labels};

    if (group->onlineIds.size() == 1) {
        const std::string& memberId = group->onlineIds.front();
        const auto it = records_.find(memberId);
        if (it == records_.end() || !fresh(it->second, now) || !matches(it->second, format)) return false;
        const Record& record = it->second;
        // The host fields are passed as 0 so that host breaks do not renew the epoch of a group
        // whose positions are the member's own.
        const auto epoch = groupEpoch(*group, {GroupMemberRun{memberId, record.serial, 0, 0}});
        if (!epoch) return false;
        std::optional<Cursor> memberCursor;
        // The reader's cursor speaks of the group's generation and epoch. Once these match it is
        // restated in the member's terms for `takeSource`; its end needs no conversion, because
        // both use the member's positions.
        if (cursor && cursor->generation == generation && cursor->epoch == static_cast<std::uint32_t>(epoch->epoch))
            memberCursor =
                Cursor{record.window.fields().generation, static_cast<std::uint32_t>(record.serial), cursor->end};
        const bool resetCrossed = record.resetCrossed;
        if (!takeSource(authority, memberId, out, frames, now, partial, memberCursor, delayMs)) return false;
        // `takeSource` stamped the member's identity; the group's must replace it or the reader's
        // next cursor would not match.
        out.generation = generation;
        out.continuityEpoch = static_cast<std::uint32_t>(epoch->epoch);
        if (clock != nullptr) *clock = GroupClock{epoch->memberEpoch, epoch->hostEpoch, resetCrossed};
        return true;
    }

    const auto& sources = authority.sources();
    std::vector<GroupMemberRun> runs;
    // The pointers stay valid through the read, since map elements do not move and nothing here
    // erases a record.
    std::vector<Record*> members;
    std::int64_t hostFirst = std::numeric_limits<std::int64_t>::min();
    std::int64_t hostLast = std::numeric_limits<std::int64_t>::max();
    for (const auto& memberId : group->onlineIds) {
        const auto it = records_.find(memberId);
        const auto* source = activeSource(sources, memberId);
        if (it == records_.end() || !fresh(it->second, now) || source == nullptr) return false;
        Record& record = it->second;
        if (record.connection != source->connection || !matches(record, format) || !record.hostKnown) return false;
        std::int64_t oldest = record.window.fields().sampleStart;
        if (delayMs > 0) {
            if (source->effectiveRole != Role::Stem) return false;
            oldest = delayWindow(record).oldest();
        }
        std::int64_t memberFirst = 0;
        // Only frames that are held and also lie after the last host break can be placed on the
        // host timeline. With sample end 30,000, oldest 10,000, `hostFrom` 12,000 and host end
        // 530,000, the member covers 18,000 frames from host position 512,000.
        const std::int64_t covered = record.window.fields().sampleEnd - std::max(oldest, record.hostFrom);
        if (__builtin_sub_overflow(record.hostEnd, covered, &memberFirst)) return false;
        // The latest start and the earliest end leave the span that all members cover.
        hostFirst = std::max(hostFirst, memberFirst);
        hostLast = std::min(hostLast, record.hostEnd);
        runs.push_back(GroupMemberRun{memberId, record.serial, record.hostFrom, record.hostBreaks});
        members.push_back(&record);
    }

    if (hostFirst >= hostLast) return false;
    const std::int32_t delayFrames = delayFramesFor(delayMs, format.sampleRate);
    std::int64_t span = 0;
    if (__builtin_sub_overflow(hostLast, hostFirst, &span) || span <= delayFrames) return false;
    // If the earliest member end is 528,000 and the delay 4,800 frames, the span ends at 523,200;
    // from 512,000 that leaves 11,200 frames.
    const std::int64_t end = hostLast - delayFrames;
    const std::int64_t available = end - hostFirst;
    std::int64_t count = frames;
    if (available < frames) {
        if (!partial) return false;
        count = available;
    }

    // Called only after the span checks, because it may store a new epoch, which makes the cursors
    // of the group's readers stale.
    const auto epoch = groupEpoch(*group, runs);
    if (!epoch) return false;
    if (cursor && cursor->generation == generation && cursor->epoch == static_cast<std::uint32_t>(epoch->epoch) &&
        cursor->end > end - count) {
        if (end <= cursor->end) return false; // nothing new
        count = end - cursor->end;
    }
    if (count <= 0) return false;

    const std::int64_t start = end - count;
    const auto n = static_cast<std::int32_t>(count);
    // The first member's read becomes the result; every later member is summed into it in place
    // (straight from its ring when there is no delay), its other fields read into one scratch snapshot.
    AnalysisSnapshot result, scratch;
    Candidate<AnalysisClockRun> clockCandidate;
    Candidate<AnalysisTimecodeRun> timecodeCandidate;
    bool everyResetCrossed = true;
    for (std::size_t m = 0; m < members.size(); ++m) {
        Record& record = *members[m];
        const AnalysisSnapshot& window = record.window.fields();
        // Converts the host start into this member's own sample position: 522,176 - 530,000 +
        // 30,000 = 22,176.
        const std::int64_t first = start - record.hostEnd + window.sampleEnd;
        AnalysisSnapshot& read = m == 0 ? result : scratch;
        if (delayMs > 0) {
            const DelayWindow& ring = *record.delay;
            if (first < ring.oldest() || first + count > ring.end()) return false;
            read = ring.read(window, first, n);
            if (m > 0) {
                // The sum runs over raw pointers, so both buffers must have the same length.
                if (result.samples.size() != read.samples.size()) return false;
                addFloats(read.samples.data(), result.samples.data(), read.samples.size());
            }
        } else {
            const std::int64_t offset = first - window.sampleStart;
            if (offset < 0 || offset > window.actualFrames) return false;
            // The channel counts are compared before `sliceAdding` runs, as it adds channels x `n`
            // values into the first member's buffer.
            const bool taken = m == 0 ? record.window.slice(static_cast<std::int32_t>(offset), n, read)
                                      : window.channels == result.channels &&
                                            record.window.sliceAdding(static_cast<std::int32_t>(offset), n, read,
                                                                      result.samples.data());
            if (!taken) return false;
        }
        // Needs the member's own positions in `read`. For the first member that is `result`
        // itself, so its positions may be overwritten only after the loop.
        addClock(clockCandidate, read, start, end);
        addTimecode(timecodeCandidate, read, start, end);
        everyResetCrossed = everyResetCrossed && record.resetCrossed;
        if (m == 0) continue;

        // A frame on which members differ becomes unknown and stays so. Lists of unequal length
        // cannot be matched by frame; once cleared, the list remains empty whatever later members
        // bring.
        if (result.transport.size() == read.transport.size()) {
            for (std::size_t f = 0; f < read.transport.size(); ++f)
                if (result.transport[f] != read.transport[f]) result.transport[f] = kTransportUnknown;
        } else {
            result.transport.clear();
        }
    }
    // Stored samples are finite, and a sum that once overflowed stays infinite or NaN: checking the
    // final sums finds every sum that was not finite along the way.
    if (!allFinite(result.samples.data(), result.samples.size())) return false;

    // From here the group's values replace the member's; fields not set below stay as the first
    // member's read gave them.
    result.clockRuns = clockCandidate.result();
    result.timecodeRuns = timecodeCandidate.result();
    result.hostRuns.clear(); // member-local positions mean nothing on the host timeline
    result.sampleStart = result.hostStart = start;
    result.sampleEnd = result.hostEnd = end;
    result.hostMapped = true;
    result.discontinuity = false;
    result.generation = generation;
    result.continuityEpoch = static_cast<std::uint32_t>(epoch->epoch);
    result.requestedFrames = result.actualFrames = n;
    out = std::move(result);
    if (clock != nullptr) *clock = GroupClock{epoch->memberEpoch, epoch->hostEpoch, everyResetCrossed};
    return true;
}

} // namespace kirvo
