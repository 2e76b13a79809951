/*
 * Flattens an installed snapshot into the record its reply is made from, by plain copying: the
 * snapshot id comes from the key, the rest from the description and from the segment's fault, loss
 * and selection. `info` must describe the same segment, because nothing here compares them.
 */
#include "logic/requests/LiveSnapshotRecord.h"

namespace kirvo::plugin {

ProgrammeLiveSnapshotRecord liveSnapshotRecord(const ProgrammeLiveSnapshotKey& key,
                                               const owner::StoppedProgrammeSegment& segment,
                                               const ProgrammeArchiveInfo& info) noexcept {
    const IngesterState& state = info.state;
    // The segment must have a query; installCapture refuses an empty segment before it gets here.
    const Selection& selection = segment.query->selection();
    ProgrammeLiveSnapshotRecord r;
    r.snapshotId = key.snapshotId;
    r.revision = state.revision;
    r.selectionRevision = info.selectionRevision;
    r.nextOrdinal = state.nextSequence;
    r.retainedHops = state.hops.retained;
    r.hasHops = info.hasHops;
    r.captureFirst = info.captureFirst;
    r.captureLast = info.captureLast;
    r.captureWholeSeconds = static_cast<std::uint64_t>(info.captureWholeSeconds);
    r.sampleRate = info.envelope.sampleRate;
    r.transportSpans = info.transportSpans;
    r.transportIncomplete = info.transportIncomplete;
    r.livePrefix = info.livePrefix;
    r.compacted = info.compacted;
    r.faulted = segment.fault.faulted;
    r.faultOrdinal = segment.fault.rejectedSequence;
    r.unflushedLoss = segment.pendingLoss;
    r.restrictionActive = selection.healRestrictionActive();
    r.restrictionErasedRanges = selection.healRestriction().size();
    // Copied even when no restriction is active, so it has to be read together with
    // restrictionActive.
    r.restrictionWindow = selection.healWindow();
    r.evictedHops = state.hops.evicted;
    r.evictedThroughValid = state.hops.evictedAny;
    r.evictedMappings = state.mappings.evicted;
    r.evictedLosses = state.losses.evicted;
    r.evictedBoundaries = state.boundaries.evicted;
    r.droppedHops = state.droppedHops;
    r.droppedMappings = state.droppedMappings;
    r.oldestRetainedValid = state.hops.hasOldest;
    // Copied whether or not hasOldest is set, so check oldestRetainedValid before using it.
    r.oldestRetainedOrdinal = state.hops.oldestOrdinal;
    r.acceptedSlots = state.acceptedSlots;
    return r;
}

} // namespace kirvo::plugin
