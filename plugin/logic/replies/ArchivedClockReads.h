#pragma once

// The "archived-plain-rms" and "archived-history-statistics" kinds: readings of one archived
// generation's clock history, answered at once.

#include "json/JsonValue.h"
#include "logic/programme/ProgrammeLifecycle.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kirvo {

/// The identity checks of every archived clock read, with the processor mutex held: the refusal
/// word ("bad-argument" for a 0, "stale", "not-found", "clock-unavailable"), or empty with
/// `history` the generation's clock history (valid while the mutex is held).
std::string_view archivedClockLookupLocked_(const plugin::ProgrammeLifecycle& programme, const std::string& sourceId,
                                            std::uint64_t archiveEpoch, std::uint64_t generation,
                                            std::uint64_t revision, std::uint64_t selectionRevision,
                                            const owner::ClockHistory*& history);

/// The whole reply ("status" last); null when memory runs out. `lock` holds the processor mutex on
/// entry: it is released while the request is read and the reply written, and held only for the
/// archive lookups and the clock read.
JsonValue programmeArchivedPlainRmsReply(const JsonValue& request, std::unique_lock<std::mutex> lock,
                                         const plugin::ProgrammeLifecycle& programme) noexcept;
JsonValue programmeArchivedHistoryStatisticsReply(const JsonValue& request, std::unique_lock<std::mutex> lock,
                                                  const plugin::ProgrammeLifecycle& programme) noexcept;

} // namespace kirvo
