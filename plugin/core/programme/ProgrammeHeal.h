#pragma once

#include "programme/ProgrammeHealWindow.h"
#include "programme/ProgrammeQuery.h"
#include "programme/Selection.h"

#include <cstdint>
#include <string>

namespace kirvo {

class ProgrammeIngester;
class ProgrammeTransportJournal;

/// The programme identity a heal plan is bound to.
struct ProgrammeHealPlanPins {
    std::string sourceId;
    std::uint64_t producerGeneration = 0;
    std::uint64_t ingesterRevision = 0;   ///< the ingester's revision
    std::uint64_t selectionRevision = 0;
};

/// A heal computed without changing anything; committed by restoring `checkpoint`.
/// Holds a whole Evidence (about 320 kB): keep plans on the heap.
struct ProgrammeHealPlan {
    Selection::Checkpoint checkpoint{};      ///< the healed selection
    std::uint64_t existingKeptHops = 0;      ///< retained hops the current selection keeps
    std::uint64_t newKeptHops = 0;           ///< retained hops the healed selection keeps
    std::uint64_t newDroppedHops = 0;        ///< hops kept now that the heal drops
    ProgrammeQuery::Evidence evidence{};     ///< of the healed selection
    ProgrammeQuery::Summary summary{};       ///< the evidence's leading fields
};

/// Results of planProgrammeHeal.
enum ProgrammeHealPlanStatus : std::uint32_t {
    kHealOk = 0,
    kHealStaleIdentity = 1,      ///< pins do not match the source, ingester revision or selection revision
    kHealInvalidRate = 2,        ///< sample rate not finite or outside 8,000..192,000
    kHealInvalidWindow = 3,      ///< the window, or a hop's capture range, is not valid
    kHealNoHistory = 4,          ///< no hop is retained
    kHealTransportIncomplete = 5,///< the journal has evicted spans or a gap
    kHealMissingClock = 6,       ///< a hop is not covered by contiguous spans with host position and edit origin
    kHealChangedFormat = 7,      ///< a span's frame rate differs from a timecode window's
    kHealClockWrapAmbiguous = 8, ///< a hop maps at or beyond 24 hours of timecode
    kHealPartialHop = 9,         ///< not produced by the planner
    kHealPageReadFailed = 10,
    kHealCapacityExhausted = 11, ///< the healed selection needs more ranges than allowed
    kHealRevisionExhausted = 12, ///< a revision or ordinal reached 2^64 − 1
    kHealAllocationFailed = 13,
    kHealQueryFailed = 14,
    kHealNoOverlap = 15,         ///< not produced by the planner (native-clock window outside the clock history)
};

/// "Ok", "StaleIdentity", … ; "Unknown" above 15.
const char* programmeHealPlanStatusToString(std::uint32_t status) noexcept;

/// Hop classes of classifyProgrammeHealHop.
enum ProgrammeHealHopClass : std::uint8_t {
    kHealHopInside = 0,
    kHealHopOutside = 1,
    kHealHopPartial = 2,
    kHealHopClockMissing = 3,
    kHealHopRateChanged = 4,
    kHealHopTimecodeWrap = 5,
    kHealHopInvalid = 6,
};

/// Maps the capture range [captureBegin, captureEnd) through the journal's spans onto the window's
/// frame grid and says where it lies. `sampleRate` in Hz; `coordinateOffset` (seconds between the
/// host's native clock and its transport position) is used by native-clock windows only but must be
/// finite. Class 6 for an empty or negative range, a bad rate, an invalid window or offset.
std::uint8_t classifyProgrammeHealHop(const ProgrammeTransportJournal& journal, std::int64_t captureBegin,
                                      std::int64_t captureEnd, double sampleRate, const ProgrammeHealWindow& window,
                                      double coordinateOffset) noexcept;

/// Computes the selection that drops every retained hop not captured entirely inside `window`, with
/// the heal restriction set, and measures it. Writes `out` only on kHealOk. A plan that changes
/// anything carries a revision above the pinned one; re-planning an identical heal keeps it.
std::uint32_t planProgrammeHeal(const ProgrammeIngester& ingester, const ProgrammeTransportJournal& journal,
                                const Selection& selection, const ProgrammeHealPlanPins& pins,
                                const ProgrammeHealWindow& window, ProgrammeHealPlan& out,
                                double coordinateOffset) noexcept;

} // namespace kirvo
