#pragma once

// The worker's outcome words in the replies of the heal and clear mutations.

#include <cstdint>
#include <string_view>

namespace kirvo {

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
