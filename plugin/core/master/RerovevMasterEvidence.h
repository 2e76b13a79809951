#pragma once

#include "meter/ProgrammeEvents.h"
#include "programme/ProgrammeQuery.h"

#include <array>
#include <cstdint>

namespace kirvo {

/// The master programme's running loudness evidence: the Evidence record that every hop feeds as it
/// arrives, plus the contiguity state that decides which hops count for momentary and short-term
/// values. Only `evidence` is stored in a checkpoint image; the contiguity state starts over after a
/// restore. About 330 kB: keep it on the heap (inside its programme or checkpoint).
struct RerovevMasterEvidence {
    /// Hops kept for the contiguity rule (a short-term window is 30 hops, plus the newest).
    static constexpr std::size_t kRecentHops = 31;

    ProgrammeQuery::Evidence evidence{};
    /// Ring of the newest hops added; the newest lies at (added − 1) mod kRecentHops.
    std::array<ProgrammeHopEvent, kRecentHops> recentHops{};
    std::uint64_t added = 0;      ///< hops added since the evidence was reset
    std::uint64_t run = 0;        ///< contiguous hops at the end of what was added, 0..31
    bool hasEpoch = false;        ///< firstEpoch is valid
    std::uint64_t firstEpoch = 0; ///< epoch of the first hop added

    /// Back to the empty evidence: every finalised loudness value minus infinity, everything else 0.
    void reset() noexcept;

    /// Breaks the run: the next hop added starts a new one. The evidence itself stays.
    void clearContiguity() noexcept {
        added = 0;
        run = 0;
    }

    /// Feeds one hop measured at `rate` Hz (ignored unless the rate is above 0) into the sums and
    /// counters of `evidence`. `run` counts the contiguous hops at the end (same epoch, next
    /// sequence, capture and programme positions continuing), at most 31. The momentary histogram
    /// takes the hop from sequence 4 after a run of 4, the short-term one from sequence 30 after a
    /// run of 30; the maxima count a hop only when the run reaches back over the hop's whole window
    /// (or to the stream's start). A hop of another epoch than the first sets `multipleEpochs`.
    /// The finalised values are left alone: call `evidence.finalize()` after a batch. Never allocates.
    void add(const ProgrammeHopEvent& hop, double rate) noexcept;
};

} // namespace kirvo
