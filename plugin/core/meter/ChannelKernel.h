#pragma once

#include "meter/KWeighting.h"
#include "simd/SimdPath.h"

namespace kirvo {

// The per-channel part of one chunk of MeterCore::process: K-weighting, plain-RMS smoother,
// interval sums, sample and true peak. Internal to the meter core.
struct ChannelKernelState {
    double shelfZ1, shelfZ2, highPassW1, highPassW2;
    float rms;
    double intervalPeak, intervalTp, intervalSumSq, intervalKEnergy;
    double tpMax, peakMax;
};

// Per-sample outputs shared by all channels of the chunk; each channel adds into them in
// channel order, so the sums equal a channel-by-channel loop for every sample.
struct ChannelKernelOutputs {
    double* energy;    // += weight * y^2
    double* rawPower;  // += x^2 for a present channel
    double* candidate; // max of the programme true-peak candidates
    double* truePeak;  // max of the interpolated true peaks; null when not needed
};

struct ChannelKernelInput {
    const float* samples; // null: the channel is absent and reads as silence
    int frames;
    int historyPos;     // shared true-peak history position at the first sample, 0..11
    int holdoffSamples; // leading samples whose programme candidate is the sample peak
    bool running;
    double weight;
    float rmsAlpha;
    const KFilterCoefs* coefs;
    double* history; // 24 values: the last 12 inputs stored twice
};

void runChannelKernel(const ChannelKernelInput& in, ChannelKernelState& state,
                      const ChannelKernelOutputs& out) noexcept;

// The meter core's per-channel state, one entry per channel (the history: 24 per channel).
struct ChannelStateArrays {
    double *shelfZ1, *shelfZ2, *highPassW1, *highPassW2;
    float* rms;
    double *intervalPeak, *intervalTp, *intervalSumSq, *intervalKEnergy;
    double *tpMax, *peakMax;
    double* history;
    const double* weight;
};

// One chunk of every channel.
struct ChunkInput {
    const float* const* samples; // one per channel; null: absent
    int numChannels;
    int frames;
    int historyPos;
    int holdoffSamples;
    bool running;
    float rmsAlpha;
    const KFilterCoefs* coefs;
};

// Runs every channel of the chunk on the given path: the vector paths take groups of adjacent
// channels side by side, each channel with the scalar kernel's operations in its order, and add
// into the outputs in channel order; so every path gives the same bits.
void runChannels(simd::Path path, const ChunkInput& in, const ChannelStateArrays& states,
                 const ChannelKernelOutputs& out) noexcept;

} // namespace kirvo
