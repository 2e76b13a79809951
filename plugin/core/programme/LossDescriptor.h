#pragma once

#include "meter/ProgrammeEvents.h"

#include <cstdint>

namespace kirvo {

/// Describes the first or the last event of a run of dropped programme events.
struct LossEndpoint {
    std::uint32_t kind = 0;             ///< 1 hop, 2 mapping (the slot type of the dropped event)
    std::uint64_t epoch = 0;
    std::uint64_t hopSequence = 0;
    std::int64_t captureBegin = 0;
    std::int64_t captureEnd = 0;
    std::int64_t programmeBegin = 0;
    std::int64_t programmeEnd = 0;
    std::int32_t channels = 0;
    bool running = false;
    bool isHopBoundary = false;
    bool isResetBoundary = false;
    std::uint32_t availability = 0;     ///< channel mask

    /// From a hop event: its sequence becomes hopSequence; running and hop-boundary set.
    static LossEndpoint fromHop(const ProgrammeHopEvent& hop) noexcept;
    /// From a mapping event: the fields of the same names.
    static LossEndpoint fromMapping(const ProgrammeMappingEvent& mapping) noexcept;

    friend bool operator==(const LossEndpoint&, const LossEndpoint&) = default;
};

/// Summary of a run of programme events that were dropped while the observer queue was full.
/// hopDropped + mappingDropped = lastDroppedOrdinal − firstDroppedOrdinal + 1.
struct LossDescriptor {
    std::uint64_t firstDroppedOrdinal = 0;
    std::uint64_t lastDroppedOrdinal = 0;
    std::uint64_t hopDropped = 0;
    std::uint64_t mappingDropped = 0;
    LossEndpoint firstEndpoint{};
    LossEndpoint lastEndpoint{};
    bool spansEpoch = false;            ///< some dropped event's epoch differs from the first one's
    bool containsResetBoundary = false; ///< some dropped event was a reset-boundary mapping

    /// Starts a descriptor with one dropped event of sequence `seq`.
    static LossDescriptor start(std::uint64_t seq, const LossEndpoint& endpoint) noexcept;
    /// Adds the next dropped event (sequence `seq`, one more than the last) to the run.
    void fold(std::uint64_t seq, const LossEndpoint& endpoint) noexcept;

    friend bool operator==(const LossDescriptor&, const LossDescriptor&) = default;
};

} // namespace kirvo
