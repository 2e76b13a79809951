// Internal helpers of the PCM relay: window copies without frames, run clipping and joining, and
// delays in frames. Not part of the relay's public interface.
#pragma once

#include "wire/AnalysisSnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kirvo::sharedpcm {

/// Every field of `window` except the per-frame lists (samples, transport, clock and timecode
/// runs), which the caller fills for the frames it takes.
inline AnalysisSnapshot copyWithoutFrames(const AnalysisSnapshot& window) {
    AnalysisSnapshot r;
    r.generation = window.generation;
    r.sampleRate = window.sampleRate;
    r.labels = window.labels;
    r.channels = window.channels;
    r.requestedFrames = window.requestedFrames;
    r.actualFrames = window.actualFrames;
    r.sampleStart = window.sampleStart;
    r.sampleEnd = window.sampleEnd;
    r.totalDroppedFrames = window.totalDroppedFrames;
    r.discontinuity = window.discontinuity;
    r.continuityEpoch = window.continuityEpoch;
    r.ready = window.ready;
    r.hostMapped = window.hostMapped;
    r.hostStart = window.hostStart;
    r.hostEnd = window.hostEnd;
    r.lastHostKnown = window.lastHostKnown;
    r.lastHostSample = window.lastHostSample;
    r.hostRuns = window.hostRuns;
    r.availability = window.availability;
    return r;
}

/// Runs clipped to [from, to); runs left empty are dropped.
template <typename Run>
void appendClipped(std::vector<Run>& out, const std::vector<Run>& runs, std::int64_t from, std::int64_t to) {
    for (const Run& run : runs) {
        Run clipped = run;
        clipped.localStart = std::max(run.localStart, from);
        clipped.localEnd = std::min(run.localEnd, to);
        if (clipped.localStart < clipped.localEnd) out.push_back(clipped);
    }
}

template <typename Run>
std::vector<Run> clipRuns(const std::vector<Run>& runs, std::int64_t from, std::int64_t to) {
    std::vector<Run> out;
    appendClipped(out, runs, from, to);
    return out;
}

template <typename Run>
std::vector<Run> joinRuns(const std::vector<Run>& oldRuns, const std::vector<Run>& newRuns, std::int64_t keepFrom,
                          std::int64_t oldEnd, std::int64_t newEnd) {
    std::vector<Run> out;
    appendClipped(out, oldRuns, keepFrom, oldEnd);
    appendClipped(out, newRuns, oldEnd, newEnd);
    return out;
}

/// A delay in ms as frames at `sampleRate`, rounded half away from zero.
inline std::int32_t delayFramesFor(std::int32_t delayMs, double sampleRate) {
    return static_cast<std::int32_t>(std::llround(static_cast<double>(delayMs) * sampleRate / 1000.0));
}

/// A delay the reads accept: 0..300 ms in steps of 5 ms.
inline bool validDelayMs(std::int32_t delayMs) { return delayMs >= 0 && delayMs <= 300 && delayMs % 5 == 0; }

}  // namespace kirvo::sharedpcm
