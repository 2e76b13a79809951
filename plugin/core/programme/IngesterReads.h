#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kirvo {

/// Page statuses.
enum PageStatus : std::uint32_t {
    kPageOk = 0,
    kPageEmpty = 1,              ///< the ring holds no row (whatever the offset)
    kPagePastEnd = 2,            ///< offset at or past the retained rows
    kPageBadCount = 3,           ///< count outside 1..4,096 (checked before the revision)
    kPageRevisionMismatch = 4,   ///< expectedRevision is not the ingester's revision
    kPageAllocationFailure = 5,  ///< rows emptied
};

inline constexpr std::uint64_t kMaxPageRows = 4096;

/// Rows of one ring pinned to the ingester revision at which they were read.
template <typename Row>
struct Page {
    std::uint32_t status = kPageEmpty;
    std::uint64_t revision = 0;  ///< the ingester's revision when read, whatever the status
    std::vector<Row> rows;       ///< oldest first
};

/// Whether a retained hop's momentary and short-term windows are backed by retained, contiguous hops.
struct SupportEligibility {
    std::uint64_t ordinal = 0;        ///< the hop row's ordinal
    std::uint64_t epoch = 0;
    std::uint64_t sequence = 0;       ///< 1-based hop index within its epoch
    std::int32_t channels = 0;
    bool eligibleM = false;           ///< contiguousHops ≥ 4 and sequence ≥ 4
    bool eligibleS = false;           ///< contiguousHops ≥ 30 and sequence ≥ 30
    bool mFullSupport = false;        ///< copied from the hop event
    bool sFullSupport = false;
    bool inputComplete = false;       ///< channels × activeSamples = rawPowerDenominator
    std::uint32_t contiguousHops = 0; ///< 1..30: unbroken chain of direct successors ending here, capped
};

/// Summary of one ring.
struct RingState {
    std::uint64_t capacity = 0;           ///< configured capacity
    std::uint64_t retained = 0;
    std::uint64_t evicted = 0;
    bool hasOldest = false;               ///< retained > 0
    std::uint64_t oldestOrdinal = 0;      ///< 0 when empty; mappings: firstOrdinal; losses: firstDroppedOrdinal
    bool evictedAny = false;
    std::uint64_t lastEvictedOrdinal = 0;
};

/// Ingester summary reported with every worker result.
struct IngesterState {
    std::uint64_t revision = 0;
    std::uint64_t nextSequence = 0;
    std::uint64_t acceptedSlots = 0;
    RingState hops{};
    RingState mappings{};
    RingState losses{};
    RingState boundaries{};
    bool hasOldest = false;
    std::uint64_t oldestRetainedOrdinal = 0;   ///< smallest oldestOrdinal over the non-empty rings
    std::uint64_t droppedHops = 0;
    std::uint64_t droppedMappings = 0;
    std::uint64_t coalescedMappings = 0;
    double retainedProgrammeSeconds = 0.0;     ///< retained active samples / sample rate
    std::array<std::uint64_t, 7> outcomeCounts{};  ///< by consume outcome; index 0 always 0
    std::uint64_t payloadBytes = 0;
    std::uint64_t maxPayloadBytes = 0;
};

} // namespace kirvo
