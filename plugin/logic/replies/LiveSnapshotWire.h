#pragma once

// The "live-snapshot" reply: the page's handle of the held live prefix.

#include "json/JsonValue.h"
#include "programme/ProgrammeHealWindow.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kirvo {

/// What the reply shows of the held live snapshot. "truncated", "complete" and
/// "producerTailComplete" are not stored: they follow from the rest, so they cannot disagree.
struct ProgrammeLiveSnapshotRecord {
    std::uint64_t snapshotId = 0;
    std::uint64_t revision = 0;
    std::uint64_t selectionRevision = 0;
    std::uint64_t nextOrdinal = 0;
    std::uint64_t retainedHops = 0;
    bool hasHops = false;
    std::int64_t captureFirst = 0;
    std::int64_t captureLast = 0;
    std::uint64_t captureWholeSeconds = 0;
    double sampleRate = 0.0;
    std::uint64_t transportSpans = 0;
    bool transportIncomplete = false;
    bool livePrefix = false;
    bool compacted = false;
    bool faulted = false;
    std::uint64_t faultOrdinal = 0;
    bool unflushedLoss = false;
    bool restrictionActive = false;
    std::uint64_t restrictionErasedRanges = 0;
    ProgrammeHealWindow restrictionWindow;
    std::uint64_t evictedHops = 0;
    bool evictedThroughValid = false;
    std::uint64_t evictedMappings = 0;
    std::uint64_t evictedLosses = 0;
    std::uint64_t evictedBoundaries = 0;
    std::uint64_t droppedHops = 0;
    std::uint64_t droppedMappings = 0;
    bool oldestRetainedValid = false;
    std::uint64_t oldestRetainedOrdinal = 0;
    std::uint64_t acceptedSlots = 0;
};

/// Whether the copy lost anything: an eviction, a drop, an incomplete transport journal, a fault
/// or a loss not yet written.
bool liveSnapshotTruncated(const ProgrammeLiveSnapshotRecord& record) noexcept;

/// The reply (41 keys, "restriction" last with 8). Identity and pins come from the request.
JsonValue liveSnapshotOpenWire(std::string_view requestId, std::string_view sourceId, std::uint64_t archiveEpoch,
                               std::uint64_t liveGeneration, std::uint64_t ingesterFloor, std::uint64_t selectionExact,
                               const ProgrammeLiveSnapshotRecord& snapshot);

} // namespace kirvo
