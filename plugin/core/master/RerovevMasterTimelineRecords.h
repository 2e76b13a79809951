#pragma once

#include "master/RerovevHostClock.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace kirvo {

/// The stored records of the master timeline (one row per second of programme, at most 24 hours).
/// The timeline class derives from this, so `RerovevMasterTimeline::Row` and `::Saved` name these
/// same types wherever the timeline lives; the checkpoint and its codec use them directly.
struct RerovevMasterTimelineRecords {
    /// Rows a timeline holds at most (24 hours of 1 s rows).
    static constexpr std::uint64_t kMaxRows = 86400;

    /// One second of programme: ten 100 ms hops.
    struct Row {
        float sMax = -std::numeric_limits<float>::infinity();  ///< highest short-term loudness, LUFS
        float sMin = std::numeric_limits<float>::infinity();   ///< lowest short-term loudness, LUFS
        float mMax = -std::numeric_limits<float>::infinity();  ///< highest momentary loudness, LUFS
        float tp = -std::numeric_limits<float>::infinity();    ///< highest true peak, dB
        float rms = -std::numeric_limits<float>::infinity();   ///< plain RMS level, dB
        bool gap = false;       ///< the row stands for missing time
        bool partial = false;   ///< closed with fewer than 10 hops
        RerovevHostClock clock{};

        friend bool operator==(const Row&, const Row&) = default;
    };

    /// Image of a timeline: its held rows oldest first (a saved open row included).
    struct Saved {
        std::uint64_t total = 0;  ///< rows ever appended, counting a saved open row; at least rows.size()
        std::vector<Row> rows;

        friend bool operator==(const Saved&, const Saved&) = default;
    };
};

} // namespace kirvo
