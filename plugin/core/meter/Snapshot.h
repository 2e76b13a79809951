#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "levels/LevelRead.h"

namespace kirvo {

// Plain (unweighted) RMS of all channels from the 90 ms smoothers, at one read.
struct PlainRmsCapture {
    std::uint64_t epoch = 0;        // the core's epoch at the read
    std::int64_t captureEnd = 0;    // capturePosition at the read
    float db = -144.0f;             // level in dB; -144 when not recorded
    bool recorded = false;          // audio was captured and the level is finite
};

// Everything a meter shows at one read (MeterCore::snapshot). Loudness values are LUFS (LU for
// lra) and minus infinity when there is none; per-channel dB values are minus infinity for
// silence. "Interval" values cover the samples since the previous snapshot, resetInterval(),
// reset() or configure(); m, s and plainRms are current; everything else covers running audio
// since reset(). Plain value type; a record reused for the same channel count does not allocate.
struct Snapshot {
    static constexpr double kNone = -std::numeric_limits<double>::infinity();

    std::int64_t samples = 0;       // interval length in samples, running or not
    std::int64_t since = 0;         // programme position: running samples since reset()
    double seconds = 0.0;           // since / sample rate
    bool running = false;           // the core's running flag
    double m = kNone;               // momentary loudness now (all samples)
    double s = kNone;               // short-term loudness now (all samples)
    double i = kNone;               // integrated loudness
    double iG8 = kNone;             // integrated loudness with a -8 LU relative gate
    double mMax = kNone;            // largest running momentary loudness
    double sMax = kNone;            // largest running short-term loudness
    double mMaxInterval = kNone;    // largest momentary loudness of the interval
    double sMaxInterval = kNone;    // largest short-term loudness of the interval
    double lra = kNone;             // loudness range, LU
    double lraLow = kNone;          // its low percentile, LUFS
    double lraHigh = kNone;         // its high percentile, LUFS
    double leq = kNone;             // ungated loudness of the running audio
    double tpMaxDb = kNone;         // largest of tpMax, dB
    PlainRmsCapture plainRms;
    std::vector<double> tpMax;      // per channel: programme true-peak maximum, dB
    std::vector<double> peakMax;    // per channel: programme sample-peak maximum, dB
    std::vector<double> peak;       // per channel: interval sample peak, linear
    std::vector<double> tp;         // per channel: interval true peak, linear
    std::vector<double> rms;        // per channel: interval RMS of the input, linear
    std::vector<double> loudK;      // per channel: interval K-weighted loudness (unweighted), LUFS
    double corr = 0.0;              // correlation of channels 1 and 2 over the interval, -1..1
    double msL = 0.0;               // mean square of channel 1 over the interval
    double msR = 0.0;               // mean square of channel 2 (channel 1 for mono)
    double xy = 0.0;                // mean cross-product of channels 1 and 2 (msL for mono)
    bool hasLevels = false;         // lv holds a reading; set by the owner
    LevelRead lv;                   // level-meter reading, filled by the owner
};

}  // namespace kirvo
