#pragma once

#include <cstdint>
#include <vector>

namespace kirvo {

/// Maps the raw index of a hop (its position among all hops of the live ingester, evicted ones
/// included) to the number of hops a heal keeps before it, and back. Hops before `tailStart` are
/// described by runs of consecutive kept raw indexes; every hop from `tailStart` on arrived after
/// the heal was planned and counts as kept. The master programme's heal in force owns one.
struct RerovevHealHopIndex {
    /// Consecutive kept raw indexes first..end−1.
    struct Run {
        std::uint64_t first = 0;        ///< first raw index of the run
        std::uint64_t end = 0;          ///< one past its last raw index
        std::uint64_t selectedBase = 0; ///< kept hops before `first`

        friend bool operator==(const Run&, const Run&) = default;
    };

    std::vector<Run> runs;          ///< sorted, disjoint
    std::uint64_t tailStart = 0;    ///< raw hop count of the ingester copy the heal was planned on
    std::uint64_t tailSelected = 0; ///< kept hops before tailStart

    /// Records raw hop `rawIndex` as kept; indexes come in rising order, each below `tailStart`.
    /// Extends the newest run when it ends right there. Throws std::bad_alloc when a run cannot be
    /// appended; the index is then unchanged.
    void keep(std::uint64_t rawIndex);

    /// Kept hops before raw hop `rawIndex`. A raw index inside a dropped stretch gives the count
    /// before the stretch; from `tailStart` on the count grows one by one from `tailSelected`.
    std::uint64_t selectedBefore(std::uint64_t rawIndex) const noexcept;

    /// The inverse: the raw index of the kept hop numbered `kept` (0 for the first kept hop), so
    /// that selectedBefore(rawIndexOfSelected(k)) = k.
    std::uint64_t rawIndexOfSelected(std::uint64_t kept) const noexcept;

    friend bool operator==(const RerovevHealHopIndex&, const RerovevHealHopIndex&) = default;
};

} // namespace kirvo
