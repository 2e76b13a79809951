#pragma once

#include "programme/CapacityOptions.h"
#include "programme/SourceEnvelope.h"

#include <cstdint>

namespace kirvo {
class ProgrammeIngester;
class ProgrammeQuery;
class ProgrammeTransportJournal;
} // namespace kirvo

namespace kirvo::owner {

class ClockHistory;

/// Called on the worker thread after each pass while the owner is neither stopping, suspending nor
/// faulted. It may read what it is given (only the worker changes it while the owner runs); it must
/// not call back into the owner's lifecycle.
using ProgrammeUpdatedFn = void (*)(void* context, const ProgrammeIngester& ingester, const ProgrammeQuery& query,
                                    const ProgrammeTransportJournal& journal);
/// Called on the worker thread after every pass while a clock history exists.
using ClockUpdatedFn = void (*)(void* context, const ClockHistory& history);

/// Configuration of one programme owner. ProgrammeOwner::make checks it (limits below) and fills the
/// ring capacities from the profile when all four are 0.
struct Config {
    /// Capacity profiles: 1 is Extended24h (24 hours of hops, needs maxPayloadBytes >= 192 MiB);
    /// every other value is Standard (one hour).
    enum Profile : std::uint32_t { Standard = 0, Extended24h = 1 };

    SourceEnvelope envelope{};
    /// Row capacities (0 = the profile's) and the byte budget (defaults to 512 MiB, never filled in).
    CapacityOptions capacity{0, 0, 0, 0, kMaxPayloadBytes};
    std::uint32_t profile = Standard;
    std::uint32_t drainQuota = 256;         ///< 1..65,536 observer slots (and transport steps) per pass
    std::uint32_t cmdQuota = 8;             ///< 1..1,024 commands per pass
    std::uint32_t waitMs = 10;              ///< 1..1,000: idle wait of the worker
    std::uint32_t cmdSlots = 16;            ///< 1..1,024: command ring capacity
    std::uint32_t resultSlots = 16;         ///< 1..1,024: result ring capacity
    std::uint32_t flushDeadlineMs = 1000;   ///< 0..60,000: per flush during suspend and stop (0 = one try)
    ProgrammeUpdatedFn programmeUpdated = nullptr;
    void* programmeUpdatedContext = nullptr;
    bool clockHistory = false;              ///< keep a clock history (also implied by clockUpdated)
    ClockUpdatedFn clockUpdated = nullptr;
    void* clockUpdatedContext = nullptr;

    /// A clock history is kept when asked for or when someone listens to it.
    bool keepsClockHistory() const noexcept { return clockHistory || clockUpdated != nullptr; }
};

/// Bytes an owner uses or may use (ProgrammeOwner::memory).
struct MemoryEstimate {
    std::uint64_t ringBytes = 0;       ///< the ingester's rings as budgeted by make
    std::uint64_t residentBytes = 0;   ///< command, result and outbox storage, clock history, fixed parts
    std::uint64_t queryPeakBytes = 0;  ///< most held while every answer ring slot carries a full page
    std::uint64_t copyPeakBytes = 0;   ///< most held while a snapshot copy is made
};

} // namespace kirvo::owner
