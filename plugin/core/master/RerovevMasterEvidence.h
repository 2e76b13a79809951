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
};

} // namespace kirvo
