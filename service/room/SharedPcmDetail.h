// Internal helpers of the PCM relay: window copies without frames, run clipping and joining, and
// delays in frames. Not part of the relay's public interface.
#pragma once

#include "wire/AnalysisSnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kirvo::sharedpcm {

/// Every field of `window` except the per-frame lists (samples, transport, clock and timecode
/// runs) assigned to `to`, whose lists keep their contents and storage for the caller to fill.
inline void assignWithoutFrames(AnalysisSnapshot& to, const AnalysisSnapshot& window) {
    to.generation = window.generation;
    to.sampleRate = window.sampleRate;
    to.labels = window.labels;
    to.channels = window.channels;
    to.requestedFrames = window.requestedFrames;
    to.actualFrames = window.actualFrames;
    to.sampleStart = window.sampleStart;
    to.sampleEnd = window.sampleEnd;
    to.totalDroppedFrames = window.totalDroppedFrames;
    to.discontinuity = window.discontinuity;
    to.continuityEpoch = window.continuityEpoch;
    to.ready = window.ready;
    to.hostMapped = window.hostMapped;
    to.hostStart = window.hostStart;
    to.hostEnd = window.hostEnd;
    to.lastHostKnown = window.lastHostKnown;
    to.lastHostSample = window.lastHostSample;
    to.hostRuns = window.hostRuns;
    to.availability = window.availability;
}

/// Every field of `window` except the per-frame lists, which the caller fills for the frames it takes.
inline AnalysisSnapshot copyWithoutFrames(const AnalysisSnapshot& window) {
    AnalysisSnapshot r;
    assignWithoutFrames(r, window);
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
void clipRunsInto(std::vector<Run>& out, const std::vector<Run>& runs, std::int64_t from, std::int64_t to) {
    out.clear();
    appendClipped(out, runs, from, to);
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

/// Four floats at a time (the compiler's vector extension, SSE2 at least on x86-64): the relay's
/// sums and checks run over hundreds of thousands of samples while the service mutex is held.
using Floats4 = float __attribute__((vector_size(16)));

/// to[i] += from[i] for i < n.
inline void addFloats(const float* from, float* to, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats4 a, b;
        std::memcpy(&a, from + i, sizeof a);
        std::memcpy(&b, to + i, sizeof b);
        b += a;
        std::memcpy(to + i, &b, sizeof b);
    }
    for (; i < n; ++i) to[i] += from[i];
}

/// True when every value is finite: x - x is 0 for a finite x and NaN otherwise, and a NaN stays.
inline bool allFinite(const float* values, std::size_t n) {
    Floats4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats4 v;
        std::memcpy(&v, values + i, sizeof v);
        acc += v - v;
    }
    float tail = 0.0f;
    for (; i < n; ++i) tail += values[i] - values[i];
    return acc[0] == 0.0f && acc[1] == 0.0f && acc[2] == 0.0f && acc[3] == 0.0f && tail == 0.0f;
}

/// A delay in ms as frames at `sampleRate`, rounded half away from zero.
inline std::int32_t delayFramesFor(std::int32_t delayMs, double sampleRate) {
    return static_cast<std::int32_t>(std::llround(static_cast<double>(delayMs) * sampleRate / 1000.0));
}

/// A delay the reads accept: 0..300 ms in steps of 5 ms.
inline bool validDelayMs(std::int32_t delayMs) {
    return delayMs >= 0 && delayMs <= 300 && delayMs % 5 == 0;
}

} // namespace kirvo::sharedpcm
