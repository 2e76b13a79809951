#pragma once

// The four true-peak interpolation phases of one channel side by side: one vector operation
// per tap instead of four. Internal to the scalar channel kernel.

#include "meter/KWeighting.h"

namespace kirvo {

typedef double TruePeakPhases __attribute__((vector_size(32)));

struct TruePeakPhaseTable {
    TruePeakPhases tap[kTruePeakTaps]; // tap[j][k] = kTruePeakFir[12k + j]
};

// Built at load time, so the audio thread never runs a first-use initialisation.
extern const TruePeakPhaseTable kTruePeakPhaseTable;

} // namespace kirvo
