#pragma once
// What the audio thread hands the feed with one block, from the host's play head and the project
// frame rate a REAPER host reports outside it.

#include <cstdint>
#include <optional>

#include "common/HostPosition.h"
#include "common/ProjectClock.h"
#include "feed/AnalysisFeed.h"

namespace kirvo::rerovev {

/// Bits of the timecode rate word above the 8-bit base.
inline constexpr std::uint32_t kRatePulldownBit = 1u << 8;
inline constexpr std::uint32_t kRateDropBit = 1u << 9;
inline constexpr std::uint32_t kRateOriginKnownBit = 1u << 10;

struct BlockTiming {
    std::optional<std::int64_t> hostSample;
    std::uint8_t transport = 0; ///< 0 unknown (no position), 1 stopped, 2 playing or recording
    std::optional<AnalysisClockBlock> clock;
    AnalysisTimecodeBlock timecode; ///< always handed over; a zero word when there is no rate
};

/// The block's timing: the play head's frame rate and edit origin, else the project's valid frame
/// rate with a known origin of 0 when the play head gave neither.
BlockTiming blockTiming(const plugin::HostPosition& position, const plugin::ProjectClockReading& project) noexcept;

} // namespace kirvo::rerovev
