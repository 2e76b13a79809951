/*
 * Builds the runs of kept hops in order and converts between raw and kept numbering by binary
 * search over them, with plain arithmetic from the tail on.
 */
#include "master/RerovevHealHopIndex.h"

#include <algorithm>

namespace kirvo {

void RerovevHealHopIndex::keep(std::uint64_t rawIndex) {
    if (!runs.empty() && runs.back().end == rawIndex) {
        runs.back().end += 1;
    } else {
        runs.push_back(Run{rawIndex, rawIndex + 1, tailSelected});
    }
    // Counted only after the run is stored, so a throwing push_back changes nothing.
    tailSelected += 1;
}

std::uint64_t RerovevHealHopIndex::selectedBefore(std::uint64_t rawIndex) const noexcept {
    if (rawIndex >= tailStart) return rawIndex - tailStart + tailSelected;
    // Finds the first run ending above rawIndex. With runs [0,10) and [15,20), raw 12 gives 10 and
    // raw 17 gives 12.
    const auto run = std::upper_bound(runs.begin(), runs.end(), rawIndex,
                                      [](std::uint64_t raw, const Run& r) { return raw < r.end; });
    if (run == runs.end()) return tailSelected;
    return run->selectedBase + (rawIndex < run->first ? 0 : rawIndex - run->first);
}

std::uint64_t RerovevHealHopIndex::rawIndexOfSelected(std::uint64_t kept) const noexcept {
    if (kept >= tailSelected) return kept - tailSelected + tailStart;
    const auto after = std::upper_bound(runs.begin(), runs.end(), kept,
                                        [](std::uint64_t k, const Run& r) { return k < r.selectedBase; });
    // Runs cover every kept hop before the tail; an index without them has nothing better to name.
    if (after == runs.begin()) return tailStart;
    // The last run whose base is not above kept: in that example 12 - 10 + 15 = 17.
    const Run& run = *(after - 1);
    return kept - run.selectedBase + run.first;
}

} // namespace kirvo
