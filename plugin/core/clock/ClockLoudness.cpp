/*
 * Converts between mean power and loudness and applies relative gates to loudness histograms. Both
 * histogram walks expect bins filled through loudnessBin and loudnessPower, with a power sum and
 * count that cover the same blocks. They take the gate from that overall mean, start at its bin
 * and let each bin's own mean decide whether it passes. Nothing is kept between calls.
 */
#include "clock/ClockLoudness.h"

#include <algorithm>
#include <cmath>

namespace kirvo::owner {

double fusedLoudness(double power) noexcept {
    if (!(power > 1e-15)) return -144.0;
    return std::fma(std::log10(power), 10.0, -0.691);
}

std::int32_t loudnessBin(double lufs) noexcept {
    const double scaled = std::trunc((lufs + 70.0) * 100.0);
    // Also catches NaN; both limits are tested before the cast, which is undefined for values
    // outside the integer range.
    if (!(scaled > 0.0)) return 0;
    if (scaled >= kLoudnessBins - 1) return kLoudnessBins - 1;
    return static_cast<std::int32_t>(scaled);
}

double loudnessPower(double lufs) noexcept { return std::pow(10.0, (lufs + 0.691) / 10.0); }

namespace {

// Start bin for a gate G: clamp(trunc((70 + G) × 100), 0, 7,999).
std::int32_t gateBin(double gate) noexcept {
    const double scaled = std::trunc((70.0 + gate) * 100.0);
    if (!(scaled > 0.0)) return 0;
    if (scaled >= kLoudnessBins - 1) return kLoudnessBins - 1;
    return static_cast<std::int32_t>(scaled);
}

bool binPasses(const LoudnessBin& bin, double gate) noexcept {
    // The count test comes first to avoid dividing by zero.
    return bin.count != 0 && fusedLoudness(bin.powerSum / bin.count) > gate;
}

} // namespace

GatedMean relativeGatedBins(const LoudnessBins& bins, double powerSum, std::uint64_t count,
                            double relativeGateLu) noexcept {
    GatedMean out;
    if (count == 0) return out;
    const double mean = powerSum / static_cast<double>(count);
    const double gate = fusedLoudness(mean) + relativeGateLu;  // −154 for a silent mean at −10 LU
    for (std::int32_t b = gateBin(gate); b < kLoudnessBins; ++b) {
        // The start bin can straddle the gate, so it is tested too.
        if (!binPasses(bins[b], gate)) continue;
        out.count += bins[b].count;
        out.powerSum += bins[b].powerSum;
    }
    return out;
}

LoudnessRange loudnessRangeFromBins(const LoudnessBins& bins, double powerSum,
                                    std::uint64_t count) noexcept {
    LoudnessRange out;
    if (count == 0) return out;
    const double mean = powerSum / static_cast<double>(count);
    const double gate = fusedLoudness(mean) - 20.0;  // −164 for a silent mean
    const std::int32_t first = gateBin(gate);
    std::uint64_t passing = 0;
    for (std::int32_t b = first; b < kLoudnessBins; ++b)
        if (binPasses(bins[b], gate)) passing += bins[b].count;
    out.gatedCount = passing;
    if (passing <= 1) return out;

    auto percentile = [&](double p) {
        // Nearest rank, counted from 1: with 101 passing blocks, 0.10 gives rank 11 and 0.95 gives
        // rank 96.
        const double rank = std::floor(std::fma(static_cast<double>(passing - 1), p, 0.5)) + 1.0;
        std::uint64_t running = 0;
        for (std::int32_t b = first; b < kLoudnessBins; ++b) {
            if (!binPasses(bins[b], gate)) continue;
            running += bins[b].count;
            // Answers with the bin's centre: bin 4700 gives −22.995.
            if (static_cast<double>(running) >= rank) return (b + 0.5) / 100.0 - 70.0;
        }
        // Centre of the last bin, 7999.5 / 100 − 70.
        return 9.995;
    };
    const double low = percentile(0.10);
    const double high = percentile(0.95);
    out.low = static_cast<float>(low);
    out.high = static_cast<float>(high);
    out.range = static_cast<float>(high - low);
    out.valid = true;
    return out;
}

} // namespace kirvo::owner
