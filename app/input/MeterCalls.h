#pragma once

// The meter core calls the Zadudiv receiver makes, as a table so that tests can record them
// (resets, discontinuity marks, running flags, block sizes) and forward to the real core. The
// defaults are the kmc_* functions. Called under the input's coreLock on the receiver queue:
// a replacement must not block or call back into the input.

#include "kmc/kmc.h"

#include <functional>

namespace kirvo {

struct MeterCalls {
    std::function<kmc*(int captureChannels, const char* captureLabels, const int* measurementIndices,
                       int measurementChannels, const char* measurementLabels, double sampleRate)>
        createWithCapture = kmc_create_with_capture;
    std::function<void(kmc*)> destroy = kmc_destroy;
    std::function<void(kmc*, int levelsOn, int aes17, double rmsWindowMs)> setLevels = kmc_set_levels;
    std::function<void(kmc*, int running)> setRunning = kmc_set_running;
    std::function<void(kmc*)> reset = kmc_reset;
    std::function<void(kmc*)> markDiscontinuity = kmc_mark_discontinuity;
    std::function<void(kmc*, const float* const* channels, int channelCount, int frames)> process = kmc_process;
};

} // namespace kirvo
