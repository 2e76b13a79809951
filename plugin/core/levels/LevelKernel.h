#pragma once

// The level bank's per-sample work on groups of channels side by side. Internal to LevelBank.

namespace kirvo {

// Below this a decaying meter state snaps to 0, so silence never leaves denormals behind.
inline constexpr double kLevelStateFloor = 1e-15;

// Meter state of one channel, grouped so one channel's hot data shares cache lines.
struct LevelChannelState {
    double ppm1A = 0.0, ppm1B = 0.0, ppm2A = 0.0, ppm2B = 0.0;
    double vuIc1 = 0.0, vuIc2 = 0.0;
    double kPeak = 0.0;
    double rmsSum = 0.0, kSum = 0.0;
    double rmsRecount = 0.0, kRecount = 0.0;
    double blockPeak = 0.0;
    double vuOut = 0.0;
};

// The largest readings of one channel since the previous read.
struct LevelChannelMaxima {
    double peak = 0.0, rmsMeanSquare = 0.0, vu = 0.0, ppm1 = 0.0, ppm2 = 0.0, kMeanSquare = 0.0, kPeak = 0.0;
};

struct LevelPpm {
    double attackA, attackB, mix, fallMultiplier, calibrationGain;
};

// Everything shared by the channels of one block: the design and the positions at its start.
struct LevelBlock {
    LevelPpm ppm1, ppm2;
    double vuA1, vuA2, vuA3, vuScale, kPeakFall;
    int ringLen, rmsLen, kLen, blockLen, numBlocks;
    int ring, rmsRecount, kRecount, block, blockRing;
    int numFrames;
};

// Channels [first, first + lanes): their samples (null: silence), states, maxima, rings of
// squares (ringLen per channel) and rings of block peaks (numBlocks per channel), all indexed
// from channel 0.
struct LevelGroup {
    const float* const* samples;
    LevelChannelState* states;
    LevelChannelMaxima* maxima;
    float* squares;
    float* blockPeaks;
};

// Sse4 takes 2 lanes; Avx2 2 or 4; Avx512 2, 4 or 8.
void runLevelGroupSse4(int lanes, int first, const LevelBlock& block, const LevelGroup& group) noexcept;
void runLevelGroupAvx2(int lanes, int first, const LevelBlock& block, const LevelGroup& group) noexcept;
void runLevelGroupAvx512(int lanes, int first, const LevelBlock& block, const LevelGroup& group) noexcept;

} // namespace kirvo
