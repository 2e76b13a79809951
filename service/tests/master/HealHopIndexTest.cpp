/*
 * Checks the mapping between raw hop numbers and positions among the kept hops, built by handing
 * raw hops in rising order to keep(). A hop below tailStart counts only if it lies in a kept run,
 * while from tailStart on each hop counts, so both directions change rule at that border. The last
 * test checks the state a new ActiveHeal starts from.
 */
#include "master/RerovevMasterProgramme.h"

#include <gtest/gtest.h>

#include <vector>

namespace kirvo {
namespace {

using Index = RerovevMasterProgramme::HealHopIndex;

// Raw hops 0..19 planned; kept: 2..5, 9, 12..15; dropped: 0..1, 6..8, 10..11, 16..19. Hops from 20 on
// arrived after the plan.
Index plannedIndex() {
    Index index;
    index.tailStart = 20;
    for (std::uint64_t raw : {2, 3, 4, 5, 9, 12, 13, 14, 15}) index.keep(raw);
    return index;
}

TEST(HealHopIndex, KeepingConsecutiveHopsBuildsOneRunPerKeptStretch) {
    const Index index = plannedIndex();
    // A run holds its first raw hop, the end past its last one and the number of hops kept before
    // it: the third covers 12 to 15 and follows 4 + 1 = 5 kept hops.
    const std::vector<Index::Run> runs{{2, 6, 0}, {9, 10, 4}, {12, 16, 5}};
    EXPECT_EQ(index.runs, runs);
    EXPECT_EQ(index.tailSelected, 9u);
}

TEST(HealHopIndex, SelectedBeforeCountsKeptHopsAndCountsEveryHopFromTheTail) {
    const Index index = plannedIndex();
    struct Case {
        std::uint64_t raw, selected;
    };
    // The hop asked for is not counted itself, so raw 3 gives 1, for hop 2 alone. From the tail on
    // the result is 9 plus the distance from 20: raw 1000 gives 9 + 980 = 989.
    for (const Case& c :
         {Case{0, 0}, Case{2, 0}, Case{3, 1}, Case{5, 3},                              // first run
          Case{6, 4}, Case{8, 4},                                                      // inside a dropped stretch
          Case{9, 4}, Case{10, 5}, Case{12, 5}, Case{15, 8}, Case{16, 9}, Case{19, 9}, // dropped before the tail
          Case{20, 9}, Case{21, 10}, Case{1000, 989}}) {
        EXPECT_EQ(index.selectedBefore(c.raw), c.selected) << c.raw;
    }
    EXPECT_EQ(index.selectedBefore(index.tailStart), index.tailSelected);
}

TEST(HealHopIndex, KeptToRawToKeptRoundTrips) {
    const Index index = plannedIndex();
    const std::vector<std::uint64_t> raws{2, 3, 4, 5, 9, 12, 13, 14, 15, 20, 21, 22};
    for (std::uint64_t k = 0; k < raws.size(); ++k) {
        EXPECT_EQ(index.rawIndexOfSelected(k), raws[k]) << k;
        EXPECT_EQ(index.selectedBefore(index.rawIndexOfSelected(k)), k) << k;
    }
}

TEST(HealHopIndex, AnIndexWithoutKeptHopsMapsTheTailOnly) {
    Index index;
    index.tailStart = 7;
    EXPECT_EQ(index.selectedBefore(3), 0u);
    EXPECT_EQ(index.selectedBefore(9), 2u);
    EXPECT_EQ(index.rawIndexOfSelected(0), 7u);
}

TEST(ActiveHeal, StartsWithANewSelectionAndNothingDropped) {
    const RerovevMasterProgramme::ActiveHeal heal;
    EXPECT_EQ(heal.selection.revision(), 1u);
    EXPECT_TRUE(heal.selection.retainIsAll());
    EXPECT_EQ(heal.selection.maxRanges(), 4096u);
    EXPECT_EQ(heal.droppedSamples, 0);
    EXPECT_TRUE(heal.index.runs.empty());
}

} // namespace
} // namespace kirvo
