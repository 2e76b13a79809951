#pragma once

// Hops and spans for the master programme's model tests: hops of one producer at 48 kHz whose
// capture and programme positions follow their sequence, so consecutive sequences are contiguous.

#include "master/RerovevMasterTimeline.h"
#include "meter/ProgrammeEvents.h"
#include "programme/ProgrammeTransportTypes.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kirvo::master_model_testing {

inline constexpr double kRate = 48000.0;
inline constexpr std::int64_t kHop = 4800;
inline constexpr std::int32_t kGeneration = 1;

/// Mean power of a block of `lufs`.
inline double powerOf(double lufs) {
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}

/// Hop `sequence` of `epoch`: momentary and short-term loudness `lufs` wherever the support is
/// full, true peak 0.5 (−6.02 dB), raw power 0.25 on 2 complete channels.
inline ProgrammeHopEvent hop(std::uint64_t epoch, std::uint64_t sequence, double lufs = -23.0) {
    ProgrammeHopEvent h{};
    h.epoch = epoch;
    h.sequence = sequence;
    h.captureBegin = static_cast<std::int64_t>(sequence - 1) * kHop;
    h.captureEnd = h.captureBegin + kHop;
    h.programmeBegin = h.captureBegin;
    h.programmeEnd = h.captureEnd;
    h.channels = 2;
    h.activeSamples = static_cast<std::int32_t>(kHop);
    h.mFullSupport = sequence >= 4;
    h.sFullSupport = sequence >= 30;
    h.mEnergyEnd = powerOf(lufs) * 4.0 * kHop;
    h.sEnergyEnd = powerOf(lufs) * 30.0 * kHop;
    h.maxMEnergy = h.mEnergyEnd;
    h.maxSEnergy = h.sEnergyEnd;
    h.kEnergySum = powerOf(lufs) * kHop;
    h.rawPowerSum = 0.25 * 2 * kHop;
    h.rawPowerDenominator = 2 * kHop;
    h.tpMax = 0.5;
    return h;
}

/// A playing span with a host sample, opened by continuity `boundary`.
inline ProgrammeTransportSpan span(std::int64_t begin, std::int64_t end, std::int64_t hostBegin,
                                   std::uint8_t boundary = kTransportContinuous) {
    ProgrammeTransportSpan s{};
    s.captureBegin = begin;
    s.captureEnd = end;
    s.hostSampleBegin = hostBegin;
    s.boundary = boundary;
    s.frameRateBase = 25;
    s.hasEditOrigin = true;
    s.editOriginSeconds = 3600.0;
    s.hasHostSample = true;
    s.playing = true;
    return s;
}

/// Every row after `after` (from the oldest without it), read page by page, the open row last.
inline std::vector<std::pair<std::uint64_t, RerovevMasterTimeline::Row>>
rowsAfter(const RerovevMasterTimeline& timeline, std::optional<std::uint64_t> after = std::nullopt) {
    std::vector<std::pair<std::uint64_t, RerovevMasterTimeline::Row>> rows;
    for (;;) {
        RerovevMasterTimeline::Page page;
        if (!timeline.page(after, RerovevMasterTimeline::kMaxPageRows, page) || page.rows.empty()) break;
        rows.insert(rows.end(), page.rows.begin(), page.rows.end());
        after = page.rows.back().first;
    }
    return rows;
}

} // namespace kirvo::master_model_testing
