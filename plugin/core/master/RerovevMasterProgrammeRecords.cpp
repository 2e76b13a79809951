/*
 * Decides whether a checkpoint is consistent enough to be encoded or installed. The scalar fields
 * are tested first, then each archived segment against the ordinal range it may fill, then the
 * coordinate and heal state, and last the embedded tail, which has to be decoded. One set of
 * totals runs through all segments, so the row and span limits apply to their sum. Several checks
 * guard the arithmetic after them, so their order matters.
 */
#include "master/RerovevMasterProgrammeRecords.h"

#include "programme/ProgrammeTransportJournal.h"

#include <cmath>

namespace kirvo {
namespace {

using Records = RerovevMasterProgrammeRecords;

bool finiteNotNegative(double value) noexcept {
    return std::isfinite(value) && !(value < 0.0);  // −0 passes
}

bool idLength(const std::string& id) noexcept {
    return !id.empty() && id.size() <= Records::kMaxIdBytes;
}

// One name for the ordering key of each row kind, so that heldRowsValid can serve all four; a
// mapping is ordered by its last ordinal.
std::uint64_t ownOrdinal(const HopRow& row) noexcept { return row.ordinal; }
std::uint64_t ownOrdinal(const NormalMappingRow& row) noexcept { return row.lastOrdinal; }
std::uint64_t ownOrdinal(const LossSlot& row) noexcept { return row.ordinal; }
std::uint64_t ownOrdinal(const BoundaryRow& row) noexcept { return row.ordinal; }

/// The held rows (from `trimmed` on) rise strictly and stay below `span`; adds them to `total`,
/// which must stay within `limit`.
template <typename RowT>
bool heldRowsValid(const std::vector<RowT>& rows, std::uint64_t trimmed, std::uint64_t span, std::uint64_t& total,
                   std::uint64_t limit) noexcept {
    // Ordinal 0 is a valid first row, so `previous` alone could not tell "none yet" from "0 seen".
    bool first = true;
    std::uint64_t previous = 0;
    for (std::size_t k = static_cast<std::size_t>(trimmed); k < rows.size(); ++k) {
        const std::uint64_t ordinal = ownOrdinal(rows[k]);
        // Row ordinals count from the segment's base: with base 1,000 and limit 1,500 the span is
        // 500, and ordinals 0 to 499 pass.
        if (ordinal >= span) return false;
        if (!first && ordinal <= previous) return false;
        previous = ordinal;
        first = false;
    }
    // Needs `trimmed` to be at most the row count, which segmentValid checks beforehand; otherwise
    // this subtraction would wrap.
    total += rows.size() - static_cast<std::size_t>(trimmed);
    return total <= limit;
}

bool labelsValid(const std::vector<std::string>& labels) noexcept {
    if (labels.empty() || labels.size() > Records::kMaxLabels) return false;
    for (const std::string& label : labels) {
        if (label.empty() || label.size() > Records::kMaxLabelBytes) return false;
    }
    return true;
}

// Held rows and spans counted so far; validCheckpoint passes the same object to every segment.
struct RowTotals {
    std::uint64_t hops = 0;
    std::uint64_t mappings = 0;
    std::uint64_t losses = 0;
    std::uint64_t boundaries = 0;
    std::uint64_t spans = 0;
};

bool segmentValid(const Records::ArchivedSegment& segment, std::uint64_t limit, RowTotals& totals) noexcept {
    if (segment.generation < 1) return false;
    if (!limits::isSupportedSampleRate(segment.sampleRate)) return false;
    if (segment.labels.empty() || segment.labels.size() > Records::kMaxLabels) return false;
    // Keeps `limit - segment.base` below from wrapping, and makes the bases rise strictly from one
    // segment to the next.
    if (segment.base >= limit) return false;
    if (segment.hopTrimmed > segment.hops.size() || segment.mappingTrimmed > segment.mappings.size() ||
        segment.lossTrimmed > segment.losses.size() || segment.boundaryTrimmed > segment.boundaries.size()) {
        return false;
    }
    if (!labelsValid(segment.labels)) return false;
    if (segment.spans.size() > Records::kMaxSpansPerSegment) return false;
    // The list was just held to the per-segment limit, so this sum cannot overflow before it is
    // compared.
    totals.spans += segment.spans.size();
    if (totals.spans > Records::kMaxSpansTotal) return false;
    if (!validTransportSpans(segment.spans)) return false;
    const std::uint64_t span = limit - segment.base;
    return heldRowsValid(segment.hops, segment.hopTrimmed, span, totals.hops, Records::kMaxHopRows) &&
           heldRowsValid(segment.mappings, segment.mappingTrimmed, span, totals.mappings, Records::kMaxMappingRows) &&
           heldRowsValid(segment.losses, segment.lossTrimmed, span, totals.losses, Records::kMaxLossRows) &&
           heldRowsValid(segment.boundaries, segment.boundaryTrimmed, span, totals.boundaries,
                         Records::kMaxBoundaryRows);
}

} // namespace

bool RerovevMasterProgrammeRecords::validCheckpoint(const Checkpoint& c,
                                                    std::unique_ptr<owner::StoppedProgrammeSegment>* decodedTail) noexcept {
    if (!c.measured && !c.healClockEdited) return false;
    if (!idLength(c.sourceId)) return false;
    if (!idLength(c.roomId)) return false;
    if (c.sessionSerial == 0 || c.sessionSerial == UINT64_MAX) return false;
    if (!finiteNotNegative(c.archivedSeconds) || !finiteNotNegative(c.seconds)) return false;
    if (c.archive.empty() || c.archive.size() > kMaxArchivedSegments || c.historyRevision == 0) return false;
    if (c.hasTimeline && (c.savedTimeline.rows.size() > RerovevMasterTimelineRecords::kMaxRows ||
                          c.savedTimeline.total < c.savedTimeline.rows.size())) {
        return false;
    }

    RowTotals totals;
    for (std::size_t k = 0; k < c.archive.size(); ++k) {
        // A segment ends where the next one begins: with bases 0 and 500 and an `ordinalBase` of
        // 800, the limits are 500 and 800.
        const std::uint64_t limit = k + 1 < c.archive.size() ? c.archive[k + 1].base : c.ordinalBase;
        if (!segmentValid(c.archive[k], limit, totals)) return false;
    }

    if (!std::isfinite(c.coordinateOffset) || !finiteNotNegative(c.coordinateTolerance)) return false;
    // Unknown coordinates must carry their neutral values, so a stale offset or drift flag is
    // refused.
    if (!c.coordinatesKnown && (c.coordinateOffset != 0.0 || c.coordinateTolerance != 0.0 || c.coordinatesDrift)) {
        return false;
    }
    if (c.hasHealWindow && !validProgrammeHealWindow(c.healWindow)) return false;

    // An edited clock history lives only in the tail, so the edit flag without a tail is a
    // contradiction. On this path `decodedTail` is not touched.
    if (c.tail.empty()) return !c.healClockEdited;
    return validCheckpointTail(c, decodedTail);
}

} // namespace kirvo
