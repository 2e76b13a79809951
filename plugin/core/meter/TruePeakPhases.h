#pragma once

// The four true-peak interpolation phases of one channel side by side: one vector operation
// per tap instead of four. Internal to the meter core's kernels; the helpers have internal
// linkage so that each kernel path compiles them with its own instructions.

#include "meter/KWeighting.h"

#include <cmath>

namespace kirvo {

typedef double TruePeakPhases __attribute__((vector_size(32)));

struct TruePeakPhaseTable {
    TruePeakPhases tap[kTruePeakTaps]; // tap[j][k] = kTruePeakFir[12k + j]
};

// Built at load time, so the audio thread never runs a first-use initialisation.
extern const TruePeakPhaseTable kTruePeakPhaseTable;

namespace {

// The largest of the four interpolated magnitudes at the newest sample and the sample's own
// magnitude a. `newest` points at the newest of 12 contiguous inputs (older ones below it).
// Wide: the four phases in one 32-byte vector; else in two 16-byte halves, which processors
// without 32-byte registers keep in registers. Each phase sums its taps in the same order.
template <bool Wide>
__attribute__((always_inline)) inline double interpolatedPeak(const TruePeakPhaseTable& table, const double* newest,
                                                              double a) {
    double t;
    if constexpr (Wide) {
        TruePeakPhases acc = table.tap[0] * newest[0];
#pragma GCC unroll 12
        for (int j = 1; j < kTruePeakTaps; ++j) acc = acc + table.tap[j] * newest[-j];
        t = std::fabs(acc[0]);
        for (int k = 1; k < kTruePeakPhases; ++k) {
            const double v = std::fabs(acc[k]);
            t = v > t ? v : t;
        }
    } else {
        typedef double Half __attribute__((vector_size(16)));
        const Half* taps = reinterpret_cast<const Half*>(table.tap);
        Half low = taps[0] * newest[0];
        Half high = taps[1] * newest[0];
#pragma GCC unroll 12
        for (int j = 1; j < kTruePeakTaps; ++j) {
            low = low + taps[2 * j] * newest[-j];
            high = high + taps[2 * j + 1] * newest[-j];
        }
        const double phases[kTruePeakPhases] = {low[0], low[1], high[0], high[1]};
        t = std::fabs(phases[0]);
        for (int k = 1; k < kTruePeakPhases; ++k) {
            const double v = std::fabs(phases[k]);
            t = v > t ? v : t;
        }
    }
    return a > t ? a : t;
}

} // namespace
} // namespace kirvo
