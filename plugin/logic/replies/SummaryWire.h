#pragma once

// The programme summary and heal restriction objects that several replies carry.

#include "json/JsonValue.h"
#include "owner/OwnedResult.h"
#include "programme/ProgrammeQuery.h"

namespace kirvo {

/// First bucket and width of the loudness distribution the summary carries (LUFS, LU).
inline constexpr int kSummaryDistributionLow = -70;
inline constexpr double kSummaryDistributionStep = 0.5;

/// {seconds, measuredHops, g10, g8, leq, lra, lraLow, lraHigh, mMax, sMax, tpMaxDb, rms,
/// distribution {lo, step, m, s}, multipleEpochs}; loudness without a value is null.
JsonValue programmeSummaryVar(const ProgrammeQuery::Summary& summary);

/// {active, firstFrame, endFrame, base, pulldown, drop, nativeClock, erasedRanges}.
JsonValue healRestrictionVar(const owner::HealRestrictionState& restriction);

} // namespace kirvo
