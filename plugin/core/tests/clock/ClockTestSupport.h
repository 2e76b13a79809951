#pragma once

// Synthetic clock hops and rows for the clock-history tests.

#include "clock/ClockHistory.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace kirvo::owner::testing {

inline constexpr std::int64_t kHop = 4800;  // 100 ms at 48 kHz

/// Mean power of a loudness in LUFS.
inline double powerOf(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

/// A well-formed running hop of `epoch` at `sequence` (1-based) with the given loudness.
inline ClockHop makeHop(std::uint64_t epoch, std::uint64_t sequence, double momentaryLufs = -23.0,
                        double shortTermLufs = -23.0) {
    ClockHop hop;
    hop.epoch = epoch;
    hop.sequence = sequence;
    hop.captureBegin = static_cast<std::int64_t>(sequence - 1) * kHop;
    hop.captureEnd = hop.captureBegin + kHop;
    hop.channels = 2;
    hop.activeSamples = static_cast<std::int32_t>(kHop);
    hop.heldSamples = 0;
    hop.mPower = powerOf(momentaryLufs);
    hop.sPower = powerOf(shortTermLufs);
    hop.mFullSupport = sequence >= 4;
    hop.sFullSupport = sequence >= 30;
    hop.tpMax = 0.5;
    hop.hasTp = true;
    hop.hasRun = true;
    hop.running = true;
    hop.rmsDb = -20.0f;
    hop.hasRms = true;
    return hop;
}

/// An attested row that replays by sequence.
inline ClockRow makeRow(std::uint64_t epoch, std::uint64_t sequence, std::uint64_t displayCounter,
                        double lufs = -23.0) {
    ClockRow row;
    static_cast<ClockHop&>(row) = makeHop(epoch, sequence, lufs, lufs);
    row.mFullSupport = row.sFullSupport = true;
    row.attested = true;
    row.stable = true;
    row.displayCounter = displayCounter;
    return row;
}

/// The same row placed on the host timeline at `seconds`.
inline ClockRow makeTimelineRow(std::uint64_t epoch, std::uint64_t sequence, std::uint64_t displayCounter,
                                double seconds, double lufs = -23.0) {
    ClockRow row = makeRow(epoch, sequence, displayCounter, lufs);
    row.timelineBound = true;
    row.hasRawSpan = true;
    row.rawSampleBegin = row.captureBegin;
    row.rawSampleCount = static_cast<std::int32_t>(kHop);
    row.positionKnown = true;
    row.timelineSecondsValid = true;
    row.timelineSeconds = seconds;
    return row;
}

/// Timeline seconds that fall in the middle of cell `cell` of a grid whose origin is `origin`.
inline double midCell(double origin, std::int64_t cell) {
    return cell == 0 ? origin : origin + (static_cast<double>(cell) + 0.5) * static_cast<double>(0.1f);
}

inline std::unique_ptr<ClockHistory> makeHistory(std::uint32_t rows = 4096, bool rawStatistics = true) {
    return std::make_unique<ClockHistory>(rows, rawStatistics);
}

/// Feeds hops `first`..`last` of `epoch` through the sink.
inline void feed(ClockHistory& history, std::uint64_t epoch, std::uint64_t first, std::uint64_t last,
                 double lufs = -23.0) {
    for (std::uint64_t s = first; s <= last; ++s) {
        const ClockHop hop = makeHop(epoch, s, lufs, lufs);
        ClockHistory::sink(&history, hop);
    }
}

inline void drainAll(ClockHistory& history) {
    while (history.drain(512) != 0) {
    }
}

} // namespace kirvo::owner::testing
