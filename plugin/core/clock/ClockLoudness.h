#pragma once

// Loudness arithmetic shared by the clock statistics: gating histograms of 8,000 bins of 0.01 LU
// from -70 LUFS (the last bin open upwards) and the loudness-range walk over them.

#include <array>
#include <cstdint>

namespace kirvo::owner {

inline constexpr std::int32_t kLoudnessBins = 8000;

struct LoudnessBin {
    std::uint32_t count = 0;
    double powerSum = 0.0;
};

using LoudnessBins = std::array<LoudnessBin, kLoudnessBins>;

/// 10·log10(p) − 0.691 as one fused multiply-add; −144 when p is not above 1e−15.
double fusedLoudness(double power) noexcept;

/// Bin of a loudness above −70 LUFS: trunc((L + 70) × 100) clamped to 0..7,999.
std::int32_t loudnessBin(double lufs) noexcept;

/// Mean power of a loudness: 10^((L + 0.691) / 10).
double loudnessPower(double lufs) noexcept;

/// Integrated loudness over momentary bins with a −10 LU relative gate.
struct GatedMean {
    std::uint64_t count = 0;
    double powerSum = 0.0;
};
GatedMean relativeGatedBins(const LoudnessBins& bins, double powerSum, std::uint64_t count,
                            double relativeGateLu) noexcept;

/// Loudness range over short-term bins (−20 LU relative gate, 10th to 95th percentile).
struct LoudnessRange {
    std::uint64_t gatedCount = 0;  ///< N: blocks in the passing bins
    bool valid = false;            ///< N > 1
    float low = 0.0f;
    float high = 0.0f;
    float range = 0.0f;
};
LoudnessRange loudnessRangeFromBins(const LoudnessBins& bins, double powerSum,
                                    std::uint64_t count) noexcept;

} // namespace kirvo::owner
