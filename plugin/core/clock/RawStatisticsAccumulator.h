#pragma once

#include "clock/ClockLoudness.h"
#include "clock/ClockTypes.h"

#include <cstdint>

namespace kirvo::owner {

/// Raw loudness statistics of the unedited clock stream, hop by hop, since a base sequence.
///
/// append() answers: 0 appended, 2 hop of an older epoch (ignored), 3 hop without run state,
/// 4 discontinuity or a new epoch not starting at sequence 1, 5 invalid hop, 6 overflow.
/// Statuses 3 to 6 are sticky: every later hop of the epoch answers the same (or 4) until a hop of a
/// later epoch with run state and sequence 1 resets the accumulator. snapshot() answers the sticky
/// status, 1 before any hop, or 0 with the result.
class RawStatisticsAccumulator {
public:
    using Bin = LoudnessBin;
    using Result = RawStatisticsResult;

    std::int32_t append(const ClockHop& hop) noexcept;
    std::int32_t snapshot(Result& result) const noexcept;

    /// Starts a fresh accumulation after the current hop: clears bins, sums, counts and the true
    /// peak, keeps epoch and coordinates, and sets baseSequence to the current sequence.
    void restartHere() noexcept;

    /// True when a hop was appended, nothing is refused and the last hop is exactly this point.
    bool standsAt(std::uint64_t epoch, std::uint64_t sequence, std::int64_t captureEnd) const noexcept;

    // Stored state (read and written field by field by the segment codec).
    LoudnessBins momentaryBins{};
    LoudnessBins shortTermBins{};
    std::uint64_t epoch = 0;
    std::uint64_t sequence = 0;
    std::int64_t captureEnd = 0;
    bool hasCoordinates = false;
    bool truePeakComplete = true;
    std::int32_t status = 0;
    double momentaryPowerSum = 0.0;
    double shortTermPowerSum = 0.0;
    double truePeakMax = 0.0;
    std::uint64_t momentaryCount = 0;
    std::uint64_t shortTermCount = 0;
    std::uint64_t baseSequence = 0;
    float maxMomentaryDb = kClockFloorDb;
    float maxShortTermDb = kClockFloorDb;

private:
    void clearMeasurement_() noexcept;
};

} // namespace kirvo::owner
