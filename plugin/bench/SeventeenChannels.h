#pragma once

// A full-width snapshot for the plug-in's benchmarks: 17 channels, every per-channel array filled.

#include "meter/Snapshot.h"

namespace kirvo::bench {

inline Snapshot seventeenChannels() {
    Snapshot s;
    s.samples = 960, s.since = 480000, s.seconds = 10.0, s.running = true;
    s.m = -23.123456789, s.s = -22.98765, s.i = -23.0001, s.mMax = -18.5, s.sMax = -19.25, s.lra = 6.125;
    s.tpMaxDb = -0.987654321, s.corr = 0.5;
    for (int c = 0; c < 17; ++c) {
        s.peak.push_back(0.123456789 * (c + 1) / 17), s.tp.push_back(0.1334567 * (c + 1) / 17);
        s.rms.push_back(0.0712345 * (c + 1) / 17), s.peakMax.push_back(-3.25 - c), s.tpMax.push_back(-3.0 - c);
    }
    return s;
}

} // namespace kirvo::bench
