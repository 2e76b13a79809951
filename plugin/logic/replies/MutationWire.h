#pragma once

// The summary and heal-restriction objects, and the worker's outcome words, of the live programme
// replies (session summaries and the heal and clear mutations).

#include "json/JsonValue.h"
#include "owner/OwnedResult.h"
#include "programme/ProgrammeQuery.h"

#include <cstdint>
#include <string_view>

namespace kirvo {

/// The programme summary: loudness values finite or null, 160 + 160 distribution counts.
JsonValue programmeSummaryWire(const ProgrammeQuery::Summary& summary);
/// The selection's heal restriction as the worker reported it; "erasedRanges" is a count.
JsonValue healRestrictionWire(const owner::HealRestrictionState& restriction);

/// "executed", "cancelled", "closed", "faulted", "stale-revision"; else "unknown".
std::string_view workerExecWord(std::int32_t status) noexcept;
/// A selection edit's answer: "ok", "empty-range", "capacity-exhausted", "revision-exhausted",
/// "allocation-failed"; else "unknown".
std::string_view selectionEditWord(std::uint32_t status) noexcept;
/// A heal plan's verdict: "Ok", "StaleIdentity", … "NoOverlap"; else "Unknown".
std::string_view healPlanWord(std::uint32_t status) noexcept;
/// Restoring the healed selection: "ok", "invalid", "capacity-exhausted", "allocation-failed";
/// else "unknown".
std::string_view healRestoreWord(std::int32_t status) noexcept;

} // namespace kirvo
