#pragma once

#include "meter/ProgrammeEvents.h"
#include "programme/LossDescriptor.h"

#include <cstdint>

namespace kirvo {

// Stored programme rows. Every row's ordinal is the sequence of the slot that produced it, so the
// ordinals of all four kinds come from one space.

/// One accepted hop.
struct HopRow {
    std::uint64_t ordinal = 0;
    ProgrammeHopEvent event{};
};

/// A run of one or more contiguous normal mappings merged into one row.
struct NormalMappingRow {
    std::uint64_t firstOrdinal = 0;     ///< ordinal of the first mapping merged into the row
    std::uint64_t lastOrdinal = 0;      ///< ordinal of the last one
    std::uint64_t eventCount = 0;
    std::uint64_t firstHopSequence = 0; ///< 0 until a hop-boundary mapping is merged
    std::uint64_t lastHopSequence = 0;
    std::uint64_t hopBoundaryCount = 0;
    std::uint64_t epoch = 0;
    std::int32_t channels = 0;
    std::int64_t captureBegin = 0;      ///< the whole run's span, end exclusive
    std::int64_t captureEnd = 0;
    std::int64_t programmeBegin = 0;
    std::int64_t programmeEnd = 0;
    bool running = false;
    std::uint32_t availability = 0;
};

/// One accepted loss slot; ordinal = the descriptor's lastDroppedOrdinal.
struct LossSlot {
    std::uint64_t ordinal = 0;
    LossDescriptor descriptor{};
};

/// Boundary kinds.
inline constexpr std::uint32_t kBoundaryReset = 1;      ///< a reset boundary ended the epoch
inline constexpr std::uint32_t kBoundaryIrregular = 2;  ///< a mapping ended the epoch irregularly

/// One mapping that ended an epoch.
struct BoundaryRow {
    std::uint64_t ordinal = 0;
    std::uint32_t kind = 0;             ///< kBoundaryReset or kBoundaryIrregular
    ProgrammeMappingEvent event{};
};

/// Ordinal recorded as `lastEvictedOrdinal` when the row is evicted.
constexpr std::uint64_t rowLastOrdinal(const HopRow& r) noexcept { return r.ordinal; }
constexpr std::uint64_t rowLastOrdinal(const NormalMappingRow& r) noexcept { return r.lastOrdinal; }
constexpr std::uint64_t rowLastOrdinal(const LossSlot& r) noexcept { return r.ordinal; }
constexpr std::uint64_t rowLastOrdinal(const BoundaryRow& r) noexcept { return r.ordinal; }

/// Ordinal reported as a ring's `oldestOrdinal` when the row is the oldest retained one.
constexpr std::uint64_t rowFirstOrdinal(const HopRow& r) noexcept { return r.ordinal; }
constexpr std::uint64_t rowFirstOrdinal(const NormalMappingRow& r) noexcept { return r.firstOrdinal; }
constexpr std::uint64_t rowFirstOrdinal(const LossSlot& r) noexcept { return r.descriptor.firstDroppedOrdinal; }
constexpr std::uint64_t rowFirstOrdinal(const BoundaryRow& r) noexcept { return r.ordinal; }

} // namespace kirvo
