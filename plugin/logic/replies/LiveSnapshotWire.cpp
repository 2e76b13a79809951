/*
 * Builds the reply that describes a held live snapshot and derives from the record whether that
 * snapshot is whole. The caller supplies the identity and pins, the record supplies the rest, and
 * nothing is kept between calls. The completeness test feeds two opposite flags in the reply, so a
 * new kind of loss needs to be added only there.
 */
#include "logic/replies/LiveSnapshotWire.h"

#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/ReplyValues.h"

namespace kirvo {

bool liveSnapshotTruncated(const ProgrammeLiveSnapshotRecord& r) noexcept {
    // One sign of loss is enough: droppedMappings 1 with all else clear gives true, and a default
    // record gives false. The compacted flag is not consulted, so a snapshot that was only
    // compacted still counts as complete.
    return r.evictedHops != 0 || r.evictedMappings != 0 || r.evictedLosses != 0 || r.evictedBoundaries != 0 ||
           r.droppedHops != 0 || r.droppedMappings != 0 || r.transportIncomplete || r.faulted || r.unflushedLoss;
}

JsonValue liveSnapshotOpenWire(std::string_view requestId, std::string_view sourceId, std::uint64_t archiveEpoch,
                               std::uint64_t liveGeneration, std::uint64_t ingesterFloor, std::uint64_t selectionExact,
                               const ProgrammeLiveSnapshotRecord& s) {
    // Evaluated once and used for both "truncated" and "complete", which keeps them exact
    // opposites.
    const bool truncated = liveSnapshotTruncated(s);
    // The window is written even when restrictionActive is false, so its frames mean something to
    // the reader only together with "active".
    const ProgrammeHealWindow& w = s.restrictionWindow;
    // The order here is the key order of the object literal. "captureFrontierExact" and
    // "producerTailComplete" are constants, false whatever the record says. Ordinals such as
    // faultOrdinal and oldestRetainedOrdinal are sent unconditionally, so a "0" has to be read
    // with "faulted" or "oldestRetainedValid".
    return JsonValue(JsonValue::Object{
        {"kind", "live-snapshot"},
        {"requestId", requestId},
        {"scope", programme_scope::kLivePrefix},
        {"status", programme_status::kOk},
        {"sourceId", sourceId},
        {"archiveEpoch", decimal(archiveEpoch)},
        {"liveGeneration", decimal(liveGeneration)},
        {"ingesterFloor", decimal(ingesterFloor)},
        {"selectionExact", decimal(selectionExact)},
        {"snapshotId", decimal(s.snapshotId)},
        {"revision", decimal(s.revision)},
        {"selectionRevision", decimal(s.selectionRevision)},
        {"nextOrdinal", decimal(s.nextOrdinal)},
        {"retainedHops", decimal(s.retainedHops)},
        {"hasHops", s.hasHops},
        {"captureFirst", signedDecimal(s.captureFirst)},
        {"captureLast", signedDecimal(s.captureLast)},
        {"captureWholeSeconds", decimal(s.captureWholeSeconds)},
        {"captureFrontierExact", false},
        {"sampleRate", s.sampleRate},
        {"transportSpans", decimal(s.transportSpans)},
        {"transportIncomplete", s.transportIncomplete},
        {"livePrefix", s.livePrefix},
        {"compacted", s.compacted},
        {"faulted", s.faulted},
        {"faultOrdinal", decimal(s.faultOrdinal)},
        {"unflushedLoss", s.unflushedLoss},
        {"evictedHops", decimal(s.evictedHops)},
        {"evictedThroughValid", s.evictedThroughValid},
        {"evictedMappings", decimal(s.evictedMappings)},
        {"evictedLosses", decimal(s.evictedLosses)},
        {"evictedBoundaries", decimal(s.evictedBoundaries)},
        {"droppedHops", decimal(s.droppedHops)},
        {"droppedMappings", decimal(s.droppedMappings)},
        {"oldestRetainedValid", s.oldestRetainedValid},
        {"oldestRetainedOrdinal", decimal(s.oldestRetainedOrdinal)},
        {"acceptedSlots", decimal(s.acceptedSlots)},
        {"truncated", truncated},
        {"complete", !truncated},
        // A live prefix never claims the producer's own tail.
        {"producerTailComplete", false},
        {"restriction",
         JsonValue::Object{
             {"active", s.restrictionActive},
             {"firstFrame", decimal(w.firstFrame)},
             {"endFrame", decimal(w.endFrame)},
             {"base", std::uint64_t{w.base}},
             {"pulldown", w.pulldown},
             {"drop", w.drop},
             {"nativeClock", w.nativeClock},
             {"erasedRanges", decimal(s.restrictionErasedRanges)},
         }},
    });
}

} // namespace kirvo
