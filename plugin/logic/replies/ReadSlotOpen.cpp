/*
 * Claims the one shared read slot and submits the command that will fill it, and derives from the
 * held snapshot the basis pin such a command carries. The caller holds the processor mutex across
 * both, so the snapshot tested is the one pinned.
 */
#include "logic/replies/ReadSlotOpen.h"

#include "logic/replies/ProgrammeWords.h"

namespace kirvo {

std::string_view openReadSlotLocked(plugin::ProgrammeLifecycle& p, plugin::ProgrammeTimelineReadSlot slot,
                                    owner::Command command) {
    // Reaping comes first, so the busy test sees the slot as reaping leaves it.
    p.reapTimelineReadLocked_();
    if (p.readSlot().active) return programme_status::kBusy;
    if (!p.liveSnapshotKeyMatchesLocked_(slot.prefixKey) || slot.selectionPin != slot.prefixKey.prefixSelectionRevision)
        return programme_status::kStale;
    // Slot and command share one id. It is drawn after the refusals above, so a busy or stale
    // request uses none up.
    command.requestId = slot.commandId = p.nextReadCommandId();
    slot.active = true;
    slot.answered = false;
    slot.retired = false;
    slot.submittedAtNs = p.nowNs();
    p.readSlot() = std::move(slot);
    // The argument has been moved from, so the key is read from the stored slot.
    const plugin::ProgrammeLiveSnapshotKey& key = p.readSlot().prefixKey;
    const std::uint32_t submitted =
        p.programmeSubmitPinnedLocked_(command, key.sourceId, key.archiveEpoch, key.liveGeneration);
    if (submitted == owner::kSubmitQueued) return {};
    // Nothing was queued, so the slot is cleared; left active, it would make later reads busy.
    p.readSlot() = plugin::ProgrammeTimelineReadSlot{};
    return submitted == owner::kSubmitBusy ? programme_status::kBusy : programme_status::kNotRunning;
}

ProgrammeQuery::TimelineBasisPin heldBasisPinLocked(const plugin::ProgrammeLifecycle& p) {
    ProgrammeQuery::TimelineBasisPin pin;
    const plugin::ProgrammeLiveSnapshot* held = p.heldLiveSnapshot();
    plugin::ProgrammeArchiveInfo info;
    std::string error;
    if (held == nullptr || !plugin::ProgrammeLifecycle::programmeSegmentInfo(held->segment, info, error)) return pin;
    pin.valid = true;
    pin.hasHops = info.hasHops;
    pin.firstCapture = info.captureFirst;
    pin.oldestValid = info.state.hops.hasOldest;
    pin.oldestOrdinal = info.state.hops.oldestOrdinal;
    pin.hopsEvicted = info.state.hops.evicted;
    return pin;
}

} // namespace kirvo
