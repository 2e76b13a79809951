#pragma once

// The "archived-plain-rms" and "archived-history-statistics" kinds: readings of one archived
// generation's clock history, answered at once.

#include "json/JsonValue.h"
#include "logic/programme/ProgrammeLifecycle.h"

#include <mutex>

namespace kirvo {

/// The whole reply ("status" last); null when memory runs out. `lock` holds the processor mutex on
/// entry: it is released while the request is read and the reply written, and held only for the
/// archive lookups and the clock read.
JsonValue programmeArchivedPlainRmsReply(const JsonValue& request, std::unique_lock<std::mutex> lock,
                                         const plugin::ProgrammeLifecycle& programme) noexcept;
JsonValue programmeArchivedHistoryStatisticsReply(const JsonValue& request, std::unique_lock<std::mutex> lock,
                                                  const plugin::ProgrammeLifecycle& programme) noexcept;

} // namespace kirvo
